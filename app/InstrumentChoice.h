#pragma once

#include "app/Instruments.h"
#include "app/SimulatedInstruments.h"

#include <QString>

#include <memory>
#include <optional>

class CameraSdk;
class SimulatedMicroscope;
class TimeSource;

// The instruments the program runs on, as its options chose them: the simulated set, with
// a GenICam camera in place of the simulated one on request. This is where a real
// instrument plugs in: its choice is parsed here and its object made here, and the rest
// of the program only sees the Instruments it is handed. It owns what it made.
class InstrumentChoice
{
public:
    struct Camera
    {
        enum class Kind { Simulated, GenICam };
        Kind kind = Kind::Simulated;
        // The GenICam camera's id; empty for the first one found.
        QString id;
    };

    // "simulated", "genicam" or "genicam:ID"; nullopt, with the reason, for anything else
    // or for a camera this build cannot drive.
    static std::optional<Camera> parseCamera(const QString &text, QString *error);
    static bool genicamBuilt();

    InstrumentChoice(TimeSource &time, const Camera &camera);
    ~InstrumentChoice();

    Instruments instruments();

    // The simulated stage, for the joystick window and its move rate; null with a real one.
    SimulatedMicroscope *simulatedStage();

private:
    SimulatedInstruments m_simulated;
    std::unique_ptr<CameraSdk> m_camera;
};
