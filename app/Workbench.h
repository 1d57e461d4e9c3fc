#pragma once

#include "common/CallLog.h"
#include "common/LastResult.h"
#include "common/ProgramPaths.h"
#include "experiment/ExperimentState.h"
#include "experiment/InstrumentWindows.h"
#include "microscope/Microscope.h"
#include "valves/SerialLink.h"

#include <memory>

class AcquisitionPass;
class CameraWindow;
class MainWindow;
class MicroscopeWindow;
class SaveDialog;
class SimulatedCamera;
class SimulatedMicroscope;
class TimeSource;
class ValveWindow;

struct WorkbenchOptions
{
    ProgramPaths paths;
    // The default text of the valve controller's port number box.
    QString defaultPort = QStringLiteral("3");
    // Keep what the simulated instruments were asked, for tests to read back.
    bool recordCalls = false;
};

// The one place that owns the instruments and the four windows. The main window is
// made at once; every other window on its first use, with its instruments handed in,
// and only once. Tests build it on a manual clock and read back from the simulators.
class Workbench final : public InstrumentWindows
{
public:
    Workbench(TimeSource &time, SaveDialog &dialog, WorkbenchOptions options);
    ~Workbench() override;

    MainWindow &mainWindow();
    MicroscopeWindow &microscopeWindow() override;
    CameraWindow &cameraWindow() override;
    ValveWindow &valveWindow() override;

    bool hasMicroscopeWindow() const { return m_microscopeWindow != nullptr; }
    bool hasCameraWindow() const { return m_cameraWindow != nullptr; }
    bool hasValveWindow() const { return m_valveWindow != nullptr; }

    SimulatedMicroscope &scope() { return *m_scope; }
    SimulatedCamera &camera() { return *m_camera; }
    CallLog &calls() { return m_calls; }
    ExperimentState &state() { return m_state; }
    LastResult &lastResult() { return m_lastResult; }
    const ProgramPaths &paths() const { return m_options.paths; }

    // For tests of the failure paths: microscope objects cannot be created.
    void setMicroscopeCreationFails(bool fails) { m_microscopeCreationFails = fails; }
    // The serial line the valve controller gets when it is created.
    void setSerialLinkFactory(SerialLinkFactory factory) { m_serialLinks = std::move(factory); }

private:
    std::shared_ptr<Microscope> createMicroscope(QString *error);

    TimeSource &m_time;
    SaveDialog &m_dialog;
    WorkbenchOptions m_options;
    CallLog m_calls;
    LastResult m_lastResult;
    ExperimentState m_state;
    std::shared_ptr<SimulatedMicroscope> m_scope;
    std::unique_ptr<SimulatedCamera> m_camera;
    SerialLinkFactory m_serialLinks;
    bool m_microscopeCreationFails = false;

    std::unique_ptr<AcquisitionPass> m_pass;

    // Declared last: the windows go before the instruments they use.
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<MicroscopeWindow> m_microscopeWindow;
    std::unique_ptr<CameraWindow> m_cameraWindow;
    std::unique_ptr<ValveWindow> m_valveWindow;
};
