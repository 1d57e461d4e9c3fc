#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

// The microscope as the program sees it: one object with a child per device, each
// member reached by name. Every call can fail (the instrument is unplugged, a
// device refuses): reads return nullopt, writes and methods return false, and
// lastError() says what went wrong.
namespace Scope {

enum class Device {
    XDrive,
    YDrive,
    ZDrive,
    Nosepiece,
    PiezoZDrive,
    ExcitationFilterWheel,
    FilterBlockCassette1,
    AuxShutter,
    DiaShutter,
    EpiShutter,
    DiaLamp,
    AutoFocus,
    FiberIlluminator,
    LightPathDrive,
};

QString deviceName(Device device);

// The line a failed call becomes for the operator: "Error: microscope call failed: "
// followed by the object's error.
QString callFailedLine(const QString &error);

} // namespace Scope

// How a drive tells that it stands, in its own units: a closed-loop drive holds its place
// only to a few of its last digits, and a controller may report a moving drive's position
// only every few milliseconds. Its readings that stay within the tolerance of one another
// for the settle time mean the drive stands; standing within the tolerance of its target,
// it is there.
struct DriveSettling
{
    double tolerance = 1.0;
    std::chrono::milliseconds time{20};
};

// The positions a drive can reach, in its own units; no position beyond them is sent.
struct DriveTravel
{
    double lowest = -std::numeric_limits<double>::infinity();
    double highest = std::numeric_limits<double>::infinity();

    bool contains(double value) const { return value >= lowest && value <= highest; }
    bool operator==(const DriveTravel &) const = default;
};

class Microscope
{
public:
    using Device = Scope::Device;

    virtual ~Microscope() = default;

    // IsMounted: 1 is present, any other value absent.
    virtual std::optional<int> isMounted(Device device) = 0;

    // position, read: the text form the device gives; the program reads the leading
    // number of it. Drives give a coordinate, turrets a slot counted from 1.
    virtual std::optional<QString> position(Device device) = 0;
    // position, written to a drive: the axis starts moving and the call returns at once.
    virtual bool setPosition(Device device, double value) = 0;
    // position, written to a turret: the slot counted from 1.
    virtual bool setSlot(Device device, std::int16_t slot) = 0;

    virtual bool setSpeed(Device device, double speed) = 0;
    virtual std::optional<QString> speed(Device device) = 0;

    // Shutters. IsOpened: 1 is open, any other value closed.
    virtual bool open(Device shutter) = 0;
    virtual bool close(Device shutter) = 0;
    virtual std::optional<int> isOpened(Device shutter) = 0;

    // The lamp's value, volts, as text.
    virtual std::optional<QString> value(Device lamp) = 0;

    // How many micrometres one unit of a drive's position is, for lists other programs
    // keep in micrometres; nullopt for a microscope that does not declare it.
    virtual std::optional<double> micrometresPerUnit(Device /*drive*/) const
    {
        return std::nullopt;
    }

    virtual QString lastError() const = 0;

    // The unit a drive's positions are in, as the device declares it ("µm"); empty when
    // it declares none.
    virtual QString unit(Device drive) const
    {
        Q_UNUSED(drive);
        return {};
    }
    // What the drives declare of themselves: no call to the instrument, no failure.
    virtual DriveSettling settling(Device drive) const = 0;
    // Unbounded where the microscope does not know its drive's ends.
    virtual DriveTravel travel(Device drive) const = 0;
};

// Creates a microscope object, or returns nullptr with the reason in *error.
using MicroscopeFactory = std::function<std::shared_ptr<Microscope>(QString *error)>;
