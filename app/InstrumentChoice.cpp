/*
 * Turns the command line into a choice of camera and board, then makes the instruments that choice
 * asks for. The static functions register the options and parse them into a Choice without making
 * any instrument. An object is then built from the camera part, startBoard() is given the whole
 * Choice, and boardPort() has a device path once a board has started. Two build conditions shape
 * the code: without TIMELAPSE_HAVE_GENICAM a GenICam request is refused while parsing, and off
 * Unix a request for the board fails.
 */
#include "app/InstrumentChoice.h"

#include "camera/CameraSdk.h"
#include "microscope/SimulatedMicroscope.h"
#ifdef TIMELAPSE_HAVE_GENICAM
#include "camera/GenICamCamera.h"
#endif
#ifdef Q_OS_UNIX
#include "valves/SimulatedBoard.h"
#endif

#include <QCommandLineParser>

namespace {

const QString GenICamPrefix = QStringLiteral("genicam:");
const QString CameraName = QStringLiteral("camera");
const QString BoardName = QStringLiteral("simulated-board");

} // namespace

// Defined here, where the board's type is whole.
#ifndef Q_OS_UNIX
class SimulatedBoard
{};
#endif

void InstrumentChoice::addOptions(QCommandLineParser &parser)
{
#ifdef Q_OS_UNIX
    parser.addOption(QCommandLineOption(
        BoardName,
        QStringLiteral("Run the valve controller's I/O board simulator on a pseudo-terminal and "
                       "make its device the default serial port; the board's lines are "
                       "printed on standard output.")));
#endif
    parser.addOption(QCommandLineOption(
        CameraName,
        QStringLiteral("The camera: simulated (the default), or genicam for the first GenICam "
                       "camera found, genicam:ID for the one named ID%1.")
            .arg(genicamBuilt() ? QString() : QStringLiteral(" (not in this build)")),
        QStringLiteral("KIND"), QStringLiteral("simulated")));
}

std::optional<InstrumentChoice::Choice> InstrumentChoice::fromOptions(
    const QCommandLineParser &parser, QString *error)
{
    const std::optional<Camera> camera = parseCamera(parser.value(CameraName), error);
    if (!camera)
        return std::nullopt;
    Choice choice;
    choice.camera = *camera;
#ifdef Q_OS_UNIX
    // Asked under the same condition that registers the option, since Qt warns about a name the
    // parser does not know. An absent --camera needs no such care: its default value, simulated,
    // is what gets parsed.
    choice.simulatedBoard = parser.isSet(BoardName);
#endif
    return choice;
}

bool InstrumentChoice::startBoard(const Choice &choice, QString *error)
{
    if (!choice.simulatedBoard)
        return true;
#ifdef Q_OS_UNIX
    auto board = std::make_unique<SimulatedBoard>();
    QString why;
    if (!board->start(SimulatedBoard::defaultProgram(), &why)) {
        if (error)
            *error = QStringLiteral("board simulator: ") + why;
        return false;
    }
    // The board is kept only once it has started, so a failed start leaves m_board, and with it
    // boardPort(), as it was.
    m_board = std::move(board);
    return true;
#else
    if (error)
        *error = QStringLiteral("this system has no board simulator");
    return false;
#endif
}

std::optional<QString> InstrumentChoice::boardPort() const
{
#ifdef Q_OS_UNIX
    if (m_board)
        return m_board->devicePath();
#endif
    return std::nullopt;
}

std::optional<InstrumentChoice::Camera> InstrumentChoice::parseCamera(const QString &text,
                                                                      QString *error)
{
    Camera camera;
    if (text == QLatin1String("simulated"))
        return camera;
    if (text != QLatin1String("genicam") && !text.startsWith(GenICamPrefix)) {
        if (error)
            *error = QStringLiteral("--camera takes simulated, genicam or genicam:ID, not ")
                     + text;
        return std::nullopt;
    }
    if (!genicamBuilt()) {
        if (error)
            *error = QStringLiteral("this build has no GenICam camera (Aravis was not found "
                                    "when it was built)");
        return std::nullopt;
    }
    camera.kind = Camera::Kind::GenICam;
    // The prefix has 8 characters: genicam:ABC leaves ABC, while plain genicam has only 7, so
    // mid() starts past its end and gives the empty id.
    camera.id = text.mid(GenICamPrefix.size());
    return camera;
}

bool InstrumentChoice::genicamBuilt()
{
#ifdef TIMELAPSE_HAVE_GENICAM
    return true;
#else
    return false;
#endif
}

InstrumentChoice::InstrumentChoice(TimeSource &time, const Camera &camera)
    : m_simulated(time, false)
{
#ifdef TIMELAPSE_HAVE_GENICAM
    if (camera.kind == Camera::Kind::GenICam) {
        GenICamCamera::enableFakeCameras(camera.id);
        m_camera = std::make_unique<GenICamCamera>(camera.id);
    }
#else
    // With no GenICam support m_camera stays null, and instruments() hands out the simulated
    // camera.
    Q_UNUSED(camera);
#endif
    // The simulated stage behaves like a real one: moves take time at the drive's speed
    // and stop a little off target, within what each drive declares.
    m_simulated.scope().setMoveRate(20000.0);
    m_simulated.scope().setStopOffset(0.1);
    // Set after the general offset, so that 0.02 is what stands for the Z drive.
    m_simulated.scope().setStopOffset(Scope::Device::ZDrive, 0.02);
}

// Defaulted here because unique_ptr must see CameraSdk and SimulatedBoard whole to delete them,
// and the header only declares them.
InstrumentChoice::~InstrumentChoice() = default;

// Replaces just the camera pointer; the microscope factory and the serial links stay those of the
// simulated set. The pointer does not own its camera, so this object must outlive whoever uses the
// result.
Instruments InstrumentChoice::instruments()
{
    Instruments out = m_simulated.instruments();
    if (m_camera)
        out.camera = m_camera.get();
    return out;
}

SimulatedMicroscope *InstrumentChoice::simulatedStage()
{
    // The microscope stays simulated whichever camera looks through it.
    return &m_simulated.scope();
}
