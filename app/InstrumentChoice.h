#pragma once

#include "app/Instruments.h"
#include "app/SimulatedInstruments.h"

#include <QString>

#include <memory>
#include <optional>

class CameraSdk;
class QCommandLineParser;
class SimulatedBoard;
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

    // What the program's options chose.
    struct Choice
    {
        Camera camera;
        // The I/O board simulator on a pseudo-terminal, its device the default port.
        bool simulatedBoard = false;
    };
    // The options that choose the instruments (--camera, and --simulated-board where the
    // system has pseudo-terminals).
    static void addOptions(QCommandLineParser &parser);
    // Nullopt, with the reason, for a choice this build cannot make.
    static std::optional<Choice> fromOptions(const QCommandLineParser &parser, QString *error);

    InstrumentChoice(TimeSource &time, const Camera &camera);
    ~InstrumentChoice();

    // Starts the board simulator when the choice asks for it; false, with the reason,
    // when it cannot be started.
    bool startBoard(const Choice &choice, QString *error);
    // The simulated board's device, for the valve controller's port box; nullopt without.
    std::optional<QString> boardPort() const;

    Instruments instruments();

    // The simulated stage, for the joystick window and its move rate; null with a real one.
    SimulatedMicroscope *simulatedStage();

private:
    SimulatedInstruments m_simulated;
    std::unique_ptr<CameraSdk> m_camera;
    // Outlives the workbench, so the valve window closes the line before the simulator
    // goes.
    std::unique_ptr<SimulatedBoard> m_board;
};
