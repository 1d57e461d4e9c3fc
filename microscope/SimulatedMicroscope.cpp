#include "microscope/SimulatedMicroscope.h"

#include "common/CallLog.h"
#include "common/NumberText.h"
#include "common/TimeSource.h"

#include <algorithm>
#include <climits>
#include <cmath>

using Scope::deviceName;
using Device = Scope::Device;

namespace {

bool isDrive(Device d)
{
    return d == Device::XDrive || d == Device::YDrive || d == Device::ZDrive;
}

bool isTurret(Device d)
{
    return d == Device::Nosepiece || d == Device::FilterBlockCassette1
           || d == Device::LightPathDrive;
}

bool isShutter(Device d)
{
    return d == Device::DiaShutter || d == Device::EpiShutter || d == Device::AuxShutter;
}

// Speed numbers -1 to 9 select rates that double from one to the next.
double rateFactor(double speed)
{
    return std::pow(2.0, std::clamp(speed, -1.0, 9.0) - 1.0);
}

// The longest a move takes, whatever its distance and speed: a far target (1e308, or
// two ends whose distance overflows) arrives after this, so a program that waits for
// the stage never waits without end.
constexpr double LongestMoveSeconds = 60.0;

} // namespace

SimulatedMicroscope::SimulatedMicroscope(TimeSource &time, CallLog &log)
    : m_time(time)
    , m_log(log)
    , m_sampleSinceMs(time.elapsedMs())
{}

QString SimulatedMicroscope::unit(Device drive) const
{
    if (drive == Device::ZDrive || drive == Device::PiezoZDrive)
        return QStringLiteral("\u00b5m");
    return {};
}

bool SimulatedMicroscope::call(const QString &member, const QString &args)
{
    m_log.record(args.isEmpty() ? member : member + args);
    if (m_failing.contains(member)) {
        m_lastError = member + QStringLiteral(": the device did not answer");
        return false;
    }
    m_lastError.clear();
    return true;
}

SimulatedMicroscope::Axis &SimulatedMicroscope::axis(Device drive)
{
    return m_axes[drive];
}

const SimulatedMicroscope::Axis *SimulatedMicroscope::findAxis(Device drive) const
{
    auto it = m_axes.constFind(drive);
    return it == m_axes.constEnd() ? nullptr : &it.value();
}

std::optional<int> SimulatedMicroscope::isMounted(Device device)
{
    if (!call(deviceName(device) + QStringLiteral(".IsMounted")))
        return std::nullopt;
    return m_unmounted.contains(device) ? 0 : 1;
}

double SimulatedMicroscope::drivePosition(Device drive) const
{
    const Axis *a = findAxis(drive);
    if (!a)
        return 0.0;
    const double unitsPerSecond = m_moveRate * rateFactor(a->speed);
    if (!(unitsPerSecond > 0.0) || std::isinf(unitsPerSecond))
        return a->to;
    const double distance = a->to - a->from; // infinite when the ends overflow it
    const double seconds = double(m_time.elapsedMs() - a->startMs) / 1000.0;
    if (seconds >= LongestMoveSeconds)
        return a->to;
    const double travelled = seconds * unitsPerSecond;
    if (travelled >= std::fabs(distance))
        return a->to;
    if (std::fabs(distance) / unitsPerSecond <= LongestMoveSeconds)
        return a->from + std::copysign(travelled, distance);
    // Too far for the speed: the move covers its distance in the longest time instead,
    // interpolated so that no intermediate value overflows.
    return std::lerp(a->from, a->to, seconds / LongestMoveSeconds);
}

std::optional<QString> SimulatedMicroscope::position(Device device)
{
    if (!call(deviceName(device) + QStringLiteral(".position")))
        return std::nullopt;
    if (m_positionText.contains(device))
        return m_positionText.value(device);
    if (isDrive(device))
        return NumberText::general(drivePosition(device));
    if (isTurret(device))
        return QString::number(slot(device));
    return QStringLiteral("0");
}

bool SimulatedMicroscope::setPosition(Device device, double value)
{
    if (!call(deviceName(device) + QStringLiteral(".position="), NumberText::general(value)))
        return false;
    if (!std::isfinite(value)) {
        m_lastError = deviceName(device) + QStringLiteral(".position=: not a finite number");
        return false;
    }
    if (isDrive(device)) {
        Axis &a = axis(device);
        a.from = drivePosition(device);
        const double stop = value + m_stopOffset;
        a.to = std::isfinite(stop) ? stop : value;
        a.startMs = m_time.elapsedMs();
    } else if (isTurret(device)) {
        m_slot[device] = int(std::clamp(std::trunc(value), double(INT_MIN), double(INT_MAX)));
    }
    return true;
}

bool SimulatedMicroscope::setSlot(Device device, std::int16_t slot)
{
    if (!call(deviceName(device) + QStringLiteral(".position="), QString::number(slot)))
        return false;
    m_slot[device] = slot;
    return true;
}

bool SimulatedMicroscope::setSpeed(Device device, double speed)
{
    if (!call(deviceName(device) + QStringLiteral(".speed="), NumberText::general(speed)))
        return false;
    if (!std::isfinite(speed)) {
        m_lastError = deviceName(device) + QStringLiteral(".speed=: not a finite number");
        return false;
    }
    Axis &a = axis(device);
    // A speed change takes effect for the next move; the running one keeps its rate.
    const double here = drivePosition(device);
    a.from = here;
    a.startMs = m_time.elapsedMs();
    a.speed = speed;
    return true;
}

std::optional<QString> SimulatedMicroscope::speed(Device device)
{
    if (!call(deviceName(device) + QStringLiteral(".speed")))
        return std::nullopt;
    const Axis *a = findAxis(device);
    return NumberText::general(a ? a->speed : 1.0);
}

bool SimulatedMicroscope::open(Device shutter)
{
    if (!call(deviceName(shutter) + QStringLiteral(".Open")))
        return false;
    m_open.insert(shutter);
    return true;
}

bool SimulatedMicroscope::close(Device shutter)
{
    if (!call(deviceName(shutter) + QStringLiteral(".Close")))
        return false;
    m_open.remove(shutter);
    return true;
}

std::optional<int> SimulatedMicroscope::isOpened(Device shutter)
{
    if (!call(deviceName(shutter) + QStringLiteral(".IsOpened")))
        return std::nullopt;
    return isShutter(shutter) && m_open.contains(shutter) ? 1 : 0;
}

std::optional<QString> SimulatedMicroscope::value(Device lamp)
{
    if (!call(deviceName(lamp) + QStringLiteral(".value")))
        return std::nullopt;
    return NumberText::general(m_lampVolts);
}

std::optional<double> SimulatedMicroscope::micrometresPerUnit(Device drive) const
{
    switch (drive) {
    case Device::XDrive:
    case Device::YDrive:
    case Device::ZDrive:
    case Device::PiezoZDrive:
        return m_declaredScale;
    default:
        return std::nullopt;
    }
}

void SimulatedMicroscope::setMounted(Device device, bool mounted)
{
    if (mounted)
        m_unmounted.remove(device);
    else
        m_unmounted.insert(device);
}

void SimulatedMicroscope::setAllMounted(bool mounted)
{
    for (int d = int(Device::XDrive); d <= int(Device::LightPathDrive); ++d)
        setMounted(Device(d), mounted);
}

void SimulatedMicroscope::setFailing(const QString &member, bool failing)
{
    if (failing)
        m_failing.insert(member);
    else
        m_failing.remove(member);
}

void SimulatedMicroscope::setShutterOpen(Device shutter, bool open)
{
    if (open)
        m_open.insert(shutter);
    else
        m_open.remove(shutter);
}

void SimulatedMicroscope::setDrivePositionDirect(Device drive, double value)
{
    Axis &a = axis(drive);
    a.from = a.to = value;
    a.startMs = m_time.elapsedMs();
}

double SimulatedMicroscope::focalPlane(double x, double y, qint64 elapsedMs) const
{
    return m_focalPlane.at(x, y, elapsedMs - m_sampleSinceMs);
}

double SimulatedMicroscope::defocus() const
{
    return drivePosition(Device::ZDrive)
           - focalPlane(drivePosition(Device::XDrive), drivePosition(Device::YDrive),
                        m_time.elapsedMs());
}
