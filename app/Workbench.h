#pragma once

#include "app/InstrumentPorts.h"
#include "app/Instruments.h"
#include "app/RunWatcher.h"
#include "common/LastResult.h"
#include "common/ProgramPaths.h"
#include "experiment/Experiment.h"
#include "experiment/ExperimentClock.h"
#include "experiment/ExperimentPorts.h"
#include "experiment/ExperimentSettings.h"
#include "experiment/ExperimentState.h"

#include <functional>
#include <memory>

class CameraControl;
class CameraWindow;
class MainWindow;
class MicroscopeController;
class MicroscopeWindow;
class OpenDialog;
class Question;
class RunMonitor;
class SaveDialog;
class TimeSource;
class ValveStation;
class ValveWindow;

struct WorkbenchOptions
{
    ProgramPaths paths;
    // The default text of the valve controller's port number box.
    QString defaultPort = QStringLiteral("3");
    // The operator's yes-or-no questions; null gives the platform's question box.
    Question *question = nullptr;
    // The file-open dialog; null gives the platform's.
    OpenDialog *openDialog = nullptr;
    // Starts the watcher's process; null starts it detached.
    RunWatcher::Start startWatcher;
};

// The one place that owns the experiment with its settings and its clock, the
// instruments' controllers and the windows that view them. The experiment and its clock
// are made at once, before any window; each controller on its first use, and each
// window on its first show, only once: a window closed is hidden, and shown again as it
// was. The experiment reaches the instruments through small adapters over the
// controllers, so a run, a resume or "Focus now" needs no window.
class Workbench : public ExperimentInstruments
{
public:
    Workbench(TimeSource &time, SaveDialog &dialog, WorkbenchOptions options,
              Instruments instruments);
    ~Workbench() override;

    MainWindow &mainWindow();
    MicroscopeWindow &microscopeWindow();
    CameraWindow &cameraWindow();
    ValveWindow &valveWindow();
    RunMonitor &runMonitor();

    // The controllers, each made (and started up) on its first use, without its window.
    MicroscopeController &microscopeController();
    CameraControl &cameraControl();
    ValveStation &valveStation();

    // The experiment's ports, each making its controller on first use; none makes a
    // window, but for a medium switch that reaches the board, which sets the valve
    // window's line boxes.
    StagePort &stagePort() override;
    CameraPort &cameraPort() override;
    MediumValves &mediumValves() override;
    CameraPort *openCameraPort() override;
    MediumValves *openMediumValves() override;

    bool hasMainWindow() const { return m_mainWindow != nullptr; }
    bool hasMicroscopeWindow() const { return m_microscopeWindow != nullptr; }
    bool hasCameraWindow() const { return m_cameraWindow != nullptr; }
    bool hasValveWindow() const { return m_valveWindow != nullptr; }
    bool hasRunMonitor() const { return m_runMonitor != nullptr; }

    // Shows the stage's joystick window: the microscope window's "Stage joystick"
    // button, there only with a simulated stage.
    void setStageJoystick(std::function<void()> show) { m_showJoystick = std::move(show); }

    // Called when the operator has closed the main window: the program ends.
    void setOnMainWindowClosed(std::function<void()> handler)
    {
        m_onMainWindowClosed = std::move(handler);
    }

    // The experiment, the main window's settings it reads, and the scheduler's clock.
    Experiment &experiment() { return m_experiment; }
    ExperimentSettings &experimentSettings() { return m_settings; }
    ExperimentClock &clock() { return m_clock; }
    // Start as the main window's Start does, with the settings as they stand; the clock
    // follows.
    void startExperiment(const Experiment::AskBasePath &askBasePath,
                         const Experiment::Ask &askGoOn = {});
    // At program start: the last experiment resumed when it did not end and ask says so.
    bool offerResume(const Experiment::Ask &ask);

    ExperimentState &state() { return m_state; }
    LastResult &lastResult() { return m_lastResult; }
    const ProgramPaths &paths() const { return m_options.paths; }

    // "Focus now": the autofocus at the stage's current place, told in the microscope's
    // status list.
    void focusNow();

private:
    TimeSource &m_time;
    SaveDialog &m_dialog;
    WorkbenchOptions m_options;
    Instruments m_instruments;
    std::unique_ptr<Question> m_platformQuestion;
    std::unique_ptr<OpenDialog> m_platformOpenDialog;
    LastResult m_lastResult;
    ExperimentState m_state;
    std::function<void()> m_onMainWindowClosed;
    std::function<void()> m_showJoystick;

    // The controllers outlive their windows, which go first.
    std::unique_ptr<MicroscopeController> m_microscope;
    std::unique_ptr<CameraControl> m_camera;
    std::unique_ptr<ValveStation> m_valves;
    StageAdapter m_stagePort;
    std::unique_ptr<CameraAdapter> m_cameraPort;
    std::unique_ptr<ValveAdapter> m_valvePort;

    ExperimentSettings m_settings;
    Experiment m_experiment;
    ExperimentClock m_clock;
    RunWatcher m_watcher;

    // Declared last: the windows go before the instruments they use.
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<MicroscopeWindow> m_microscopeWindow;
    std::unique_ptr<CameraWindow> m_cameraWindow;
    std::unique_ptr<ValveWindow> m_valveWindow;
    // The run monitor's own open dialog when none is given: it lives as long as the
    // monitor, whatever other windows do with theirs.
    std::unique_ptr<OpenDialog> m_monitorOpenDialog;
    std::unique_ptr<RunMonitor> m_runMonitor;
};
