#include "app/Workbench.h"

#include "camera/CameraWindow.h"
#include "camera/SimulatedCamera.h"
#include "common/SaveDialog.h"
#include "experiment/AcquisitionPass.h"
#include "common/TimeSource.h"
#include "experiment/MainWindow.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/SimulatedMicroscope.h"
#include "valves/QtSerialLink.h"
#include "valves/ValveWindow.h"

#include <QCoreApplication>

Workbench::Workbench(TimeSource &time, SaveDialog &dialog, WorkbenchOptions options)
    : m_time(time)
    , m_dialog(dialog)
    , m_options(std::move(options))
    , m_scope(std::make_shared<SimulatedMicroscope>(time, m_calls))
    , m_camera(std::make_unique<SimulatedCamera>(time, m_calls, m_scope.get()))
{
    m_calls.setRecording(m_options.recordCalls);
}

Workbench::~Workbench()
{
    m_pass.reset();
    m_valveWindow.reset();
    m_cameraWindow.reset();
    m_microscopeWindow.reset();
    m_mainWindow.reset();
}

std::shared_ptr<Microscope> Workbench::createMicroscope(QString *error)
{
    m_calls.record(QStringLiteral("CreateObject"));
    if (m_microscopeCreationFails) {
        if (error)
            *error = QStringLiteral("the microscope automation object is not available");
        return nullptr;
    }
    // Both windows' objects drive the same instrument.
    return m_scope;
}

MainWindow &Workbench::mainWindow()
{
    if (!m_mainWindow) {
        m_mainWindow = std::make_unique<MainWindow>(m_state, *this, m_time, m_dialog,
                                                    m_options.paths, m_lastResult);
    }
    return *m_mainWindow;
}

MicroscopeWindow &Workbench::microscopeWindow()
{
    if (!m_microscopeWindow) {
        m_microscopeWindow = std::make_unique<MicroscopeWindow>(
            [this](QString *error) { return createMicroscope(error); }, m_time);
        // The pass reports into the main window's message list.
        m_pass = std::make_unique<AcquisitionPass>(
            *this, *m_camera, m_time, m_state, m_lastResult, m_options.paths,
            [this](const QString &line) { mainWindow().addInfo(line); });
        m_microscopeWindow->setGoToPositionsHandler([this] { m_pass->run(); });
    }
    return *m_microscopeWindow;
}

CameraWindow &Workbench::cameraWindow()
{
    if (!m_cameraWindow) {
        m_cameraWindow = std::make_unique<CameraWindow>(
            *m_camera, [this](QString *error) { return createMicroscope(error); }, m_time,
            m_dialog, m_options.paths, m_lastResult);
        // A camera shut down from its window ends the whole program at once: exit, not
        // quit, which would first let the events already queued run.
        QObject::connect(m_cameraWindow.get(), &CameraWindow::programEndRequested,
                         QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    }
    return *m_cameraWindow;
}

ValveWindow &Workbench::valveWindow()
{
    if (!m_valveWindow) {
        std::unique_ptr<SerialLink> link =
            m_serialLinks ? m_serialLinks() : std::make_unique<QtSerialLink>();
        m_valveWindow = std::make_unique<ValveWindow>(std::move(link),
                                                      m_time, m_options.defaultPort);
    }
    return *m_valveWindow;
}
