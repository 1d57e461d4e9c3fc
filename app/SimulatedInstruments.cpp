/*
 * Joins a simulated microscope and a simulated camera around one call log and hands them out as an
 * Instruments value. The camera gets a function that reads the microscope, so its light follows
 * the shutters and drives. The functions inside the returned value hold this object's address, so
 * it must outlive them.
 */
#include "app/SimulatedInstruments.h"

#include "camera/SimulatedCamera.h"
#include "microscope/SimulatedMicroscope.h"

namespace {

// The camera sees the light the microscope lets through: its shutters, where its
// stage stands and how far from the focal plane.
LightSource lightOf(std::shared_ptr<const SimulatedMicroscope> scope)
{
    // The lambda holds a share of the scope, which keeps it alive as long as the light source. The
    // state is read at each call, not once here.
    return [scope = std::move(scope)] {
        LightState light;
        light.diaOpen = scope->shutterOpen(Scope::Device::DiaShutter);
        light.epiOpen = scope->shutterOpen(Scope::Device::EpiShutter);
        light.stageX = scope->drivePosition(Scope::Device::XDrive);
        light.stageY = scope->drivePosition(Scope::Device::YDrive);
        light.defocus = scope->defocus();
        return light;
    };
}

} // namespace

SimulatedInstruments::SimulatedInstruments(TimeSource &time, bool recordCalls)
    : m_scope(std::make_shared<SimulatedMicroscope>(time, m_calls))
    , m_camera(std::make_unique<SimulatedCamera>(time, m_calls, lightOf(m_scope)))
{
    m_calls.setRecording(recordCalls);
}

SimulatedInstruments::~SimulatedInstruments() = default;

Instruments SimulatedInstruments::instruments()
{
    Instruments out;
    out.createMicroscope = [this](QString *error) { return createMicroscope(error); };
    out.camera = m_camera.get();
    out.serialLinks = [this]() -> std::unique_ptr<SerialLink> {
        // The factory is looked up at call time, so one set after instruments() was called still
        // counts.
        return m_serialLinks ? m_serialLinks() : nullptr;
    };
    return out;
}

std::shared_ptr<Microscope> SimulatedInstruments::createMicroscope(QString *error)
{
    // Recorded before the failure test, so a refused request is logged too when recording is on.
    m_calls.record(QStringLiteral("CreateObject"));
    if (m_microscopeCreationFails) {
        if (error)
            *error = QStringLiteral("the microscope automation object is not available");
        return nullptr;
    }
    // Both windows' objects drive the same instrument.
    return m_scope;
}
