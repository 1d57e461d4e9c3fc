#pragma once

#include "app/Instruments.h"
#include "app/Workbench.h"
#include "common/CallLog.h"

#include <memory>

class SimulatedCamera;
class SimulatedMicroscope;
class TimeSource;

// The simulated microscope, camera and (for tests) serial line, wired together: the
// camera sees the microscope's shutters and stage. It records what the instruments
// were asked when told to, and holds the hooks tests use on them.
class SimulatedInstruments
{
public:
    SimulatedInstruments(TimeSource &time, bool recordCalls);
    ~SimulatedInstruments();

    Instruments instruments();

    SimulatedMicroscope &scope() { return *m_scope; }
    SimulatedCamera &camera() { return *m_camera; }
    CallLog &calls() { return m_calls; }

    // Microscope objects cannot be created.
    void setMicroscopeCreationFails(bool fails) { m_microscopeCreationFails = fails; }
    // The serial line the valve controller gets when it is created.
    void setSerialLinkFactory(SerialLinkFactory factory) { m_serialLinks = std::move(factory); }

private:
    std::shared_ptr<Microscope> createMicroscope(QString *error);

    CallLog m_calls;
    std::shared_ptr<SimulatedMicroscope> m_scope;
    std::unique_ptr<SimulatedCamera> m_camera;
    bool m_microscopeCreationFails = false;
    SerialLinkFactory m_serialLinks;
};

// The whole program on its simulated instruments: what the program runs on by default
// and what tests drive.
class SimulatedWorkbench : public SimulatedInstruments, public Workbench
{
public:
    SimulatedWorkbench(TimeSource &time, SaveDialog &dialog, WorkbenchOptions options,
                       bool recordCalls = false)
        : SimulatedInstruments(time, recordCalls)
        , Workbench(time, dialog, std::move(options), instruments())
    {}
};
