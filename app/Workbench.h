#pragma once

#include "app/Instruments.h"
#include "common/LastResult.h"
#include "common/ProgramPaths.h"
#include "experiment/ExperimentState.h"
#include "experiment/ExperimentPorts.h"

#include <memory>

class CameraWindow;
class MainWindow;
class MicroscopeWindow;
class OpenDialog;
class Question;
class RunMonitor;
class SaveDialog;
class TimeSource;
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
};

// The one place that owns the four windows and hands them their instruments. The main
// window is made at once; every other window on its first use, and only once.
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

    // The experiment's ports, each creating its window on first use.
    StagePort &stagePort() override;
    CameraPort &cameraPort() override;
    MediumValves &mediumValves() override;
    CameraPort *openCameraPort() override;
    MediumValves *openMediumValves() override;

    bool hasMicroscopeWindow() const { return m_microscopeWindow != nullptr; }
    bool hasCameraWindow() const { return m_cameraWindow != nullptr; }
    bool hasValveWindow() const { return m_valveWindow != nullptr; }
    bool hasRunMonitor() const { return m_runMonitor != nullptr; }

    ExperimentState &state() { return m_state; }
    LastResult &lastResult() { return m_lastResult; }
    const ProgramPaths &paths() const { return m_options.paths; }

private:
    TimeSource &m_time;
    SaveDialog &m_dialog;
    WorkbenchOptions m_options;
    Instruments m_instruments;
    std::unique_ptr<Question> m_platformQuestion;
    std::unique_ptr<OpenDialog> m_platformOpenDialog;
    LastResult m_lastResult;
    ExperimentState m_state;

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
