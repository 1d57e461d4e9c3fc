/*
 * Simulates a motorised microscope whose moves take time on the clock it is given. Device calls go
 * first through call(), which logs them and fails those set to fail. setPosition() then notes only
 * where a move starts, where it ends and when it began; no timer runs, and moved() works out the
 * place from the clock whenever it is asked. Jamming and stop offsets act when a move is set,
 * creep while it runs, hunting and dither on reading. defocus() compares the focus drive with the
 * sample's focal plane under the present stage place.
 */
#include "microscope/SimulatedMicroscope.h"

#include "common/CallLog.h"
#include "common/NumberText.h"
#include "common/TimeSource.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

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
    // Speed 1 is the plain rate: -1 gives a quarter of it, 3 four times and 9 256 times. Speeds
    // beyond the range count as its nearest end.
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
    // Logged before the failure test, so a call that fails is in the log too.
    m_log.record(args.isEmpty() ? member : member + args);
    // The member is looked up without its arguments, so a failing setter fails for every value.
    if (m_failing.contains(member)) {
        m_lastError = member + QStringLiteral(": the device did not answer");
        return false;
    }
    m_lastError.clear();
    return true;
}

SimulatedMicroscope::Axis &SimulatedMicroscope::axis(Device drive)
{
    // Creates the axis on first use, which is why const readers go through findAxis() and take a
    // null as a drive never moved.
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
    // 0 is an answer, "not mounted"; no answer at all is the nullopt above.
    return m_unmounted.contains(device) ? 0 : 1;
}

namespace {

// Where a move from `from` to `to` stands after `seconds` at `unitsPerSecond` (0 or
// infinite: at once), and in *duration how long the whole move takes.
double along(double from, double to, double seconds, double unitsPerSecond, double *duration)
{
    const double distance = to - from; // infinite when the ends overflow it
    // Written as a negation so that a NaN rate also counts as "at once".
    if (!(unitsPerSecond > 0.0) || std::isinf(unitsPerSecond)) {
        *duration = 0.0;
        return to;
    }
    // Also true for an infinite distance. At 10 units a second, 0 to 1200 would need 120 s, so it
    // is cut to 60 and stands at 600 after 30 s.
    const bool tooFar = !(std::fabs(distance) / unitsPerSecond <= LongestMoveSeconds);
    *duration = tooFar ? LongestMoveSeconds : std::fabs(distance) / unitsPerSecond;
    // Returns the target itself, so an arrived drive carries no rounding error from the
    // interpolation.
    if (seconds >= *duration)
        return to;
    if (!tooFar)
        return from + std::copysign(seconds * unitsPerSecond, distance);
    // Too far for the speed: the move covers its distance in the longest time instead,
    // interpolated so that no intermediate value overflows.
    return std::lerp(from, to, seconds / LongestMoveSeconds);
}

// A number from 0 to 1 for each millisecond, the same for the same one.
double scatter(qint64 ms)
{
    // Unsigned products wrap by definition, which the mixing relies on. The top 53 bits, as many
    // as a double holds exactly, are divided by 2^53, so 1 itself is never reached.
    quint64 h = quint64(ms) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 32;
    return double(h >> 11) / double(1ULL << 53);
}

} // namespace

const SimulatedMicroscope::DriveBehaviour *SimulatedMicroscope::behaviour(Device drive) const
{
    auto it = m_drives.constFind(drive);
    return it == m_drives.constEnd() ? nullptr : &it.value();
}

double SimulatedMicroscope::moved(Device drive, const Axis &a) const
{
    const double unitsPerSecond = m_moveRate * rateFactor(a.speed);
    const double seconds = double(m_time.elapsedMs() - a.startMs) / 1000.0;
    const DriveBehaviour *b = behaviour(drive);
    const double creep = b && b->creepRate > 0.0 ? b->creepDistance : 0.0;
    const double distance = a.to - a.from;
    // Without a creep, or with a distance that is zero or overflows, the move is one stretch at
    // one rate.
    if (!(creep > 0.0) || !std::isfinite(distance) || distance == 0.0) {
        double duration = 0.0;
        return along(a.from, a.to, seconds, unitsPerSecond, &duration);
    }
    // The last stretch at the creep's own rate.
    const double crawl = std::min(creep, std::fabs(distance));
    // With a creep of 10 at 2 a second and a normal rate of 20, a move from 0 to 100 reaches 90
    // after 4.5 s and stands at 94 after 6.5 s. A move shorter than the creep distance creeps all
    // the way.
    const double crawlFrom = a.to - std::copysign(crawl, distance);
    double fast = 0.0;
    const double reached = along(a.from, crawlFrom, seconds, unitsPerSecond, &fast);
    if (seconds < fast)
        return reached;
    double slow = 0.0;
    // Each stretch has its own limit of LongestMoveSeconds, so a move with a creep can take up to
    // twice that.
    return along(crawlFrom, a.to, seconds - fast, b->creepRate, &slow);
}

double SimulatedMicroscope::drivePosition(Device drive) const
{
    const Axis *a = findAxis(drive);
    double at = a ? moved(drive, *a) : 0.0;
    if (const DriveBehaviour *b = behaviour(drive); b && b->huntAmplitude != 0.0) {
        // At least 1 ms, as the remainder below would otherwise divide by zero.
        const qint64 period = std::max<qint64>(1, b->huntPeriod.count());
        const double phase = double(m_time.elapsedMs() % period) / double(period);
        // Amplitude 2 and period 400 ms add 2 at 100 ms. The swing is never stored in the axis, so
        // a new move starts from the place without it.
        at += b->huntAmplitude * std::sin(2.0 * std::numbers::pi * phase);
    }
    return at;
}

DriveSettling SimulatedMicroscope::settling(Device drive) const
{
    // Values set for the drive win over the defaults below; travel() follows the same order.
    if (const DriveBehaviour *b = behaviour(drive); b && b->settling)
        return *b->settling;
    if (drive == Device::ZDrive)
        return {0.05, std::chrono::milliseconds(4)};
    return {1.0, std::chrono::milliseconds(5)};
}

DriveTravel SimulatedMicroscope::travel(Device drive) const
{
    if (const DriveBehaviour *b = behaviour(drive); b && b->travel)
        return *b->travel;
    if (drive == Device::ZDrive)
        return {-10000.0, 10000.0};
    return {};
}

void SimulatedMicroscope::setHunting(Device drive, double amplitude,
                                     std::chrono::milliseconds period)
{
    DriveBehaviour &b = m_drives[drive];
    b.huntAmplitude = amplitude;
    b.huntPeriod = period;
}

void SimulatedMicroscope::setCreep(Device drive, double distance, double unitsPerSecond)
{
    DriveBehaviour &b = m_drives[drive];
    // A distance of 0, or a rate not above 0, means no creep in moved().
    b.creepDistance = std::max(0.0, distance);
    b.creepRate = unitsPerSecond;
}

std::optional<QString> SimulatedMicroscope::position(Device device)
{
    if (!call(deviceName(device) + QStringLiteral(".position")))
        return std::nullopt;
    // A fixed text set for the device hides whatever the simulation would have answered.
    if (m_positionText.contains(device))
        return m_positionText.value(device);
    if (isDrive(device)) {
        double reading = drivePosition(device);
        // Stretches the scatter from 0..1 to -1..1: a dither of 0.5 and a scatter of 0.75 add
        // 0.25. Readings within one millisecond get the same dither.
        if (const DriveBehaviour *b = behaviour(device); b && b->dither != 0.0)
            reading += b->dither * (2.0 * scatter(m_time.elapsedMs()) - 1.0);
        return NumberText::general(reading);
    }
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
        // The present place must be taken before startMs is renewed, since moved() still needs the
        // old start. A target given during a move thus carries on from where the drive is, without
        // a jump.
        a.from = moved(device, a);
        a.startMs = m_time.elapsedMs();
        const DriveBehaviour *b = behaviour(device);
        // A jammed drive halts where it is and the call still returns true; only the position
        // shows that the target was not reached.
        if (b && b->jammed) {
            a.to = a.from;
            return true;
        }
        const double offset = b && b->stopOffset ? *b->stopOffset : m_stopOffset;
        const double stop = value + offset;
        const DriveTravel ends = travel(device);
        // An offset that overflows the sum is dropped. The ends apply after the offset, so with
        // the default Z travel a target of 12000 stops at 10000.
        a.to = std::clamp(std::isfinite(stop) ? stop : value, ends.lowest, ends.highest);
    } else if (isTurret(device)) {
        // The fraction is cut off, 2.9 giving slot 2, and the clamp comes before the conversion
        // because a double outside int's range has no defined result.
        m_slot[device] = int(std::clamp(std::trunc(value), double(INT_MIN), double(INT_MAX)));
    }
    return true;
}

bool SimulatedMicroscope::setSlot(Device device, std::int16_t slot)
{
    // Uses the same member name as setPosition(), so one setFailing() entry stops both.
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
    a.from = moved(device, a);
    // moved() works from place, start and speed together, so the first two are renewed before the
    // speed: ground already covered stays covered, and what is left of a move goes at the new
    // rate.
    a.startMs = m_time.elapsedMs();
    a.speed = speed;
    return true;
}

std::optional<QString> SimulatedMicroscope::speed(Device device)
{
    if (!call(deviceName(device) + QStringLiteral(".speed")))
        return std::nullopt;
    const Axis *a = findAxis(device);
    // The speed as it was set, not clamped: 12 reads back as 12 though rateFactor() treats it as
    // 9.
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
    // A device that is no shutter answers 0 even after open() was called for it.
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
        // One scale serves all four drives. Asking is not logged, and setFailing() has no hold on
        // it.
        return m_declaredScale;
    default:
        return std::nullopt;
    }
}

void SimulatedMicroscope::setMounted(Device device, bool mounted)
{
    // The set holds the absent devices, so one never mentioned counts as mounted.
    if (mounted)
        m_unmounted.remove(device);
    else
        m_unmounted.insert(device);
}

void SimulatedMicroscope::setAllMounted(bool mounted)
{
    // Relies on the enumerators running without gaps from XDrive to LightPathDrive; a device
    // placed outside them would be left out.
    for (int d = int(Device::XDrive); d <= int(Device::LightPathDrive); ++d)
        setMounted(Device(d), mounted);
}

void SimulatedMicroscope::setFailing(const QString &member, bool failing)
{
    // The member must be spelled as call() gets it: ".position=" after the device name fails the
    // setter, ".position" the reading.
    if (failing)
        m_failing.insert(member);
    else
        m_failing.remove(member);
}

void SimulatedMicroscope::setShutterOpen(Device shutter, bool open)
{
    // Changes the state without a log entry or a chance to fail, unlike open() and close().
    if (open)
        m_open.insert(shutter);
    else
        m_open.remove(shutter);
}

void SimulatedMicroscope::setDrivePositionDirect(Device drive, double value)
{
    Axis &a = axis(drive);
    // Equal ends make a move of no length, so the drive is there at once. Travel ends, stop offset
    // and jamming are passed over.
    a.from = a.to = value;
    a.startMs = m_time.elapsedMs();
}

double SimulatedMicroscope::focalPlane(double x, double y, qint64 elapsedMs) const
{
    // The plane is asked by the sample's age, counted from m_sampleSinceMs, which starts at
    // construction.
    return m_focalPlane.at(x, y, elapsedMs - m_sampleSinceMs);
}

double SimulatedMicroscope::defocus() const
{
    // Positive when the drive reads higher than the plane: 12 against 10 gives 2. Hunting is
    // included, dither is not.
    return drivePosition(Device::ZDrive)
           - focalPlane(drivePosition(Device::XDrive), drivePosition(Device::YDrive),
                        m_time.elapsedMs());
}
