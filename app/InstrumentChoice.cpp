/*
 * Turns the camera option's text into a Camera value and builds the instruments from it: the
 * simulated set and, when a build with TIMELAPSE_HAVE_GENICAM is asked for one, a GenICam camera
 * beside it. parseCamera turns a GenICam request away in a build without that support, because the
 * constructor there ignores its camera argument and would run on the simulated one unannounced.
 * What instruments() returns points into this object, so the object must outlive its users.
 */
#include "app/InstrumentChoice.h"

#include "camera/CameraSdk.h"
#include "microscope/SimulatedMicroscope.h"
#ifdef TIMELAPSE_HAVE_GENICAM
#include "camera/GenICamCamera.h"
#endif

namespace {

const QString GenICamPrefix = QStringLiteral("genicam:");

} // namespace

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
    // The prefix is 8 characters long, so "genicam:cam1" gives "cam1". Plain "genicam" has 7, and
    // mid() past the end gives an empty string, the same id as "genicam:" gives.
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
    Q_UNUSED(camera);
#endif
    // The simulated stage behaves like a real one: moves take time at the drive's speed
    // and stop a little off target.
    m_simulated.scope().setMoveRate(20000.0);
    m_simulated.scope().setStopOffset(0.1);
}

InstrumentChoice::~InstrumentChoice() = default;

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
