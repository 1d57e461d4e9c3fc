/*
 * Builds the program's controllers, windows and ports on demand and joins them to one experiment,
 * its state and its clock. Each accessor makes its object on the first call and returns the same
 * one after that, making what it depends on along the way: a window brings its controller, a port
 * brings the control or station it wraps. The experiment reaches the instruments through the port
 * functions of this class. Callbacks set here capture this, so they hold only while the workbench
 * lives. Starting or resuming a run goes through here so that the clock is armed after it.
 */
#include "app/Workbench.h"

#include "camera/CameraControl.h"
#include "camera/CameraSdk.h"
#include "camera/CameraWindow.h"
#include "common/PlatformOpenDialog.h"
#include "common/PlatformQuestion.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/FocusStep.h"
#include "experiment/MainWindow.h"
#include "experiment/RunDataset.h"
#include "experiment/RunMonitor.h"
#include "microscope/MicroscopeController.h"
#include "microscope/MicroscopeWindow.h"
#include "valves/QtSerialLink.h"
#include "valves/ValveStation.h"
#include "valves/ValveWindow.h"

#include <QCoreApplication>

// The stage port gets a function instead of a controller, so making the port starts no microscope;
// the first call through it does if nothing else has.
Workbench::Workbench(TimeSource &time, SaveDialog &dialog, WorkbenchOptions options,
                     Instruments instruments)
    : m_time(time)
    , m_dialog(dialog)
    , m_options(std::move(options))
    , m_instruments(std::move(instruments))
    , m_stagePort([this]() -> MicroscopeController & { return microscopeController(); })
    , m_experiment(m_state, m_settings, *this, time, m_lastResult, m_options.paths)
    , m_clock(m_experiment)
    , m_watcher(m_options.paths.home, m_options.startWatcher)
{
    Q_ASSERT(m_instruments.createMicroscope && m_instruments.camera);
    m_settings.setWatch(WatchSettings::load(m_options.paths.home));
    // The base path and watch settings are read when a run begins, not now, so each run is watched
    // with the values of that moment.
    m_experiment.setOnRunBegun([this] {
        for (const QString &line : m_watcher.begin(m_state.expBasePath, m_settings.watch()))
            m_settings.addInfo(line);
    });
    // A run that has ended is described as datasets of its images, on the spot: no pass
    // runs any more, and the time is a few milliseconds for every thousand images. Only
    // what went wrong is told: the run's last line stays the one that ended it.
    m_experiment.setDatasetWriter(
        [](const QString &basePath) { return RunDataset::write(basePath).lines; });
    m_clock.start();
}

Workbench::~Workbench()
{
    // Taken down from users to used: monitor and windows first, then the camera and valve
    // adapters, then the controllers. The adapters hold references to the control and the station,
    // which would dangle if those went first. Spelling it out keeps the order independent of how
    // the members are declared.
    m_runMonitor.reset();
    m_valveWindow.reset();
    m_cameraWindow.reset();
    m_microscopeWindow.reset();
    m_mainWindow.reset();
    m_valvePort.reset();
    m_cameraPort.reset();
    m_valves.reset();
    m_camera.reset();
    m_microscope.reset();
}

MainWindow &Workbench::mainWindow()
{
    if (!m_mainWindow) {
        // Opening an instrument from the main window is what may build its window, and with it the
        // controller.
        auto show = [this](MainWindow::Instrument which) {
            QWidget *w = nullptr;
            switch (which) {
            case MainWindow::Instrument::Microscope:
                w = &microscopeWindow();
                break;
            case MainWindow::Instrument::Camera:
                w = &cameraWindow();
                break;
            case MainWindow::Instrument::Valves:
                w = &valveWindow();
                break;
            }
            w->show();
            w->raise();
        };
        Question *question = m_options.question;
        // A question given in the options is used as it is and stays the caller's; otherwise a
        // platform one is made, kept in a member because the main window is given a reference to
        // it.
        if (!question) {
            m_platformQuestion = std::make_unique<PlatformQuestion>();
            question = m_platformQuestion.get();
        }
        m_mainWindow = std::make_unique<MainWindow>(m_state, m_settings, m_experiment, m_clock,
                                                    show, m_dialog, *question, m_options.paths);
        m_mainWindow->setRunMonitorHandler([this] {
            RunMonitor &monitor = runMonitor();
            monitor.show();
            monitor.raise();
        });
        m_mainWindow->setStartClickedHandler([this] {
            // Looks at the member instead of calling runMonitor(), so that a Start click does not
            // create a monitor nobody opened.
            if (m_runMonitor)
                m_runMonitor->startClicked();
        });
        // The program ends with its main window, whatever else is open.
        QObject::connect(m_mainWindow.get(), &MainWindow::closed, [this] {
            // The raw members are used for the same reason: a window never made is null here and
            // skipped, where an accessor would build it just to hide it. The casts give the list
            // one element type.
            for (QWidget *w : {static_cast<QWidget *>(m_microscopeWindow.get()),
                               static_cast<QWidget *>(m_cameraWindow.get()),
                               static_cast<QWidget *>(m_valveWindow.get()),
                               static_cast<QWidget *>(m_runMonitor.get())}) {
                if (w)
                    w->hide();
            }
            if (m_onMainWindowClosed)
                m_onMainWindowClosed();
        });
    }
    return *m_mainWindow;
}

MicroscopeController &Workbench::microscopeController()
{
    if (!m_microscope) {
        m_microscope = std::make_unique<MicroscopeController>(m_instruments.createMicroscope);
        // The guard is set before startUp(), so it is in place for whatever the start-up does. The
        // member is already filled by then too, and a call back into this function gets the same
        // controller instead of making a second.
        m_microscope->setRunGuard(
            [this] { return PositionsInRun{m_state.expRunning == 1, m_experiment.isPaused()}; },
            [this](const QString &line) { m_experiment.addNote(line); });
        m_microscope->startUp();
    }
    return *m_microscope;
}

CameraControl &Workbench::cameraControl()
{
    if (!m_camera) {
        m_camera = std::make_unique<CameraControl>(*m_instruments.camera,
                                                   m_instruments.createMicroscope, m_time,
                                                   m_options.paths, m_lastResult);
        // As with the microscope, the control learns how to tell that a run is going before it is
        // started.
        m_camera->setRunGoing([this] { return m_state.expRunning == 1; });
        m_camera->start();
    }
    return *m_camera;
}

ValveStation &Workbench::valveStation()
{
    if (!m_valves) {
        std::unique_ptr<SerialLink> link =
            m_instruments.serialLinks ? m_instruments.serialLinks() : nullptr;
        // Covers both an empty factory and one that returned null: either way the platform's
        // serial port is used.
        if (!link)
            link = std::make_unique<QtSerialLink>();
        m_valves = std::make_unique<ValveStation>(std::move(link), m_time, m_options.defaultPort);
        // Lets the station ask for its window when it needs one. valveWindow() calls back into
        // valveStation(), which by then finds m_valves filled, so the two do not build each other
        // in a circle.
        m_valves->setPanelMaker([this] { valveWindow(); });
    }
    return *m_valves;
}

MicroscopeWindow &Workbench::microscopeWindow()
{
    if (!m_microscopeWindow) {
        OpenDialog *openDialog = m_options.openDialog;
        // Chosen like the main window's question. The run monitor keeps a platform dialog of its
        // own, since either window may be made without the other.
        if (!openDialog) {
            m_platformOpenDialog = std::make_unique<PlatformOpenDialog>();
            openDialog = m_platformOpenDialog.get();
        }
        m_microscopeWindow = std::make_unique<MicroscopeWindow>(
            microscopeController(), m_time, m_dialog, *openDialog, m_options.paths.home);
        if (m_showJoystick)
            m_microscopeWindow->setJoystickHandler(m_showJoystick);
        m_microscopeWindow->setFocusNowHandler([this] { focusNow(); });
        // The pass reports into the main window's message list. The clock drops a tick
        // that falls due during it, and is armed again after.
        m_microscopeWindow->setGoToPositionsHandler([this] {
            m_experiment.runPass();
            m_clock.arm();
        });
    }
    return *m_microscopeWindow;
}

CameraWindow &Workbench::cameraWindow()
{
    if (!m_cameraWindow) {
        m_cameraWindow = std::make_unique<CameraWindow>(cameraControl(), m_dialog);
        // A camera shut down from its window ends the whole program at once: exit, not
        // quit, which would first let the events already queued run.
        QObject::connect(m_cameraWindow.get(), &CameraWindow::programEndRequested,
                         QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    }
    return *m_cameraWindow;
}

ValveWindow &Workbench::valveWindow()
{
    if (!m_valveWindow)
        m_valveWindow = std::make_unique<ValveWindow>(valveStation());
    return *m_valveWindow;
}

StagePort &Workbench::stagePort()
{
    return m_stagePort;
}

// Makes the camera control as well if there is none yet, which also starts it. Use
// openCameraPort() where asking must not have that effect.
CameraPort &Workbench::cameraPort()
{
    if (!m_cameraPort)
        m_cameraPort = std::make_unique<CameraAdapter>(cameraControl());
    return *m_cameraPort;
}

MediumValves &Workbench::mediumValves()
{
    if (!m_valvePort)
        m_valvePort = std::make_unique<ValveAdapter>(valveStation());
    return *m_valvePort;
}

// Null until the camera control exists. It tests m_camera and not the port, so a camera opened
// through its window counts even if no port was asked for yet.
CameraPort *Workbench::openCameraPort()
{
    return m_camera ? &cameraPort() : nullptr;
}

// The same rule for the valves: the station must already exist, and asking does not create it.
MediumValves *Workbench::openMediumValves()
{
    return m_valves ? &mediumValves() : nullptr;
}

void Workbench::focusNow()
{
    // Clicked while a pass waits for the stage: the focus would move Z under the pass.
    if (m_experiment.passRunning()) {
        microscopeController().addStatus(
            QStringLiteral("Error: a pass is under way; focus once it is done"));
        return;
    }
    FocusStep::focusNow(stagePort(), cameraPort(), m_time,
                        [this](const QString &line) { microscopeController().addStatus(line); });
}

void Workbench::startExperiment(const Experiment::AskBasePath &askBasePath,
                                const Experiment::Ask &askGoOn)
{
    m_experiment.start(m_settings.startTexts(), askBasePath, askGoOn);
    // Armed after every start, whatever came of it, whereas offerResume() arms only when a run was
    // resumed.
    m_clock.arm();
}

bool Workbench::offerResume(const Experiment::Ask &ask)
{
    // False leaves the clock as it was, since no run was taken up.
    if (!m_experiment.offerResume(ask))
        return false;
    m_clock.arm();
    return true;
}

RunMonitor &Workbench::runMonitor()
{
    if (!m_runMonitor) {
        OpenDialog *openDialog = m_options.openDialog;
        if (!openDialog) {
            m_monitorOpenDialog = std::make_unique<PlatformOpenDialog>();
            openDialog = m_monitorOpenDialog.get();
        }
        // The monitor is given the shared state by reference, so it needs no camera, stage or
        // valves to be made for it.
        m_runMonitor = std::make_unique<RunMonitor>(m_state, *openDialog, m_options.paths);
    }
    return *m_runMonitor;
}
