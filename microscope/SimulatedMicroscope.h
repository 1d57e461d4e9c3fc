#pragma once

#include "microscope/FocalPlane.h"
#include "microscope/Microscope.h"

#include <QHash>
#include <QSet>

#include <chrono>
#include <optional>

class CallLog;
class TimeSource;

// A motorised microscope in software. Every device can be mounted or not; the stage
// drives move at a rate set by their speed (or at once), take at most 60 s for any
// move, and may stop a small offset off target, as real stages do; a position or
// speed that is not a finite number is refused; the Z drive stops at the ends of its
// travel; turrets have slots; shutters open and close; the lamp has a voltage. Every
// call is recorded in the call log with its arguments, and any member can be made to
// fail. A drive can be made to misbehave as worn or badly tuned ones do: hunt, dither,
// creep or jam.
//
// The sample on the stage has a focal plane (FocalPlane): tilted, drifting from the
// moment the microscope is made. One Z unit of the drive is one micrometre.
class SimulatedMicroscope final : public Microscope
{
public:
    SimulatedMicroscope(TimeSource &time, CallLog &log);

    std::optional<int> isMounted(Device device) override;
    std::optional<QString> position(Device device) override;
    bool setPosition(Device device, double value) override;
    bool setSlot(Device device, std::int16_t slot) override;
    bool setSpeed(Device device, double speed) override;
    std::optional<QString> speed(Device device) override;
    bool open(Device shutter) override;
    bool close(Device shutter) override;
    std::optional<int> isOpened(Device shutter) override;
    std::optional<QString> value(Device lamp) override;
    // One micrometre a unit, on every drive, unless set otherwise.
    std::optional<double> micrometresPerUnit(Device drive) const override;
    QString lastError() const override { return m_lastError; }
    // One unit of the Z drives is a micrometre; X and Y are in stage units of their own.
    QString unit(Device drive) const override;
    DriveSettling settling(Device drive) const override;
    DriveTravel travel(Device drive) const override;

    // --- set-up and read-back for the program's simulated mode and for tests ---
    void setMounted(Device device, bool mounted);
    void setAllMounted(bool mounted);
    // Units per second at speed 1; 0 makes every move arrive at once.
    void setMoveRate(double unitsPerSecondAtSpeed1) { m_moveRate = unitsPerSecondAtSpeed1; }
    // Where the drives stop relative to the target they were sent to; one drive's own
    // offset, once set, is its own.
    void setStopOffset(double offset) { m_stopOffset = offset; }
    void setStopOffset(Device drive, double offset) { m_drives[drive].stopOffset = offset; }
    // What a drive declares: X and Y stand to 1 unit within 5 ms, Z to 0.05 within 4 ms;
    // Z travels from -10000 to 10000, X and Y without end.
    void setSettling(Device drive, DriveSettling settling) { m_drives[drive].settling = settling; }
    void setTravel(Device drive, DriveTravel travel) { m_drives[drive].travel = travel; }
    // The drive swings up to amplitude either side of where it stands, a sine of the
    // period, for ever (its servo hunts, as a badly tuned one does at some hundred
    // hertz); 0 stops it.
    void setHunting(Device drive, double amplitude,
                    std::chrono::milliseconds period = std::chrono::milliseconds(7));
    // Its reading wanders within amplitude either side of where it stands, from one
    // millisecond to the next (its last digits dither); the drive itself stands.
    void setDither(Device drive, double amplitude) { m_drives[drive].dither = amplitude; }
    // The last `distance` units of every move are covered at `unitsPerSecond` (a drive
    // that crawls onto its target); a distance of 0 ends it.
    void setCreep(Device drive, double distance, double unitsPerSecond);
    // A jammed drive takes its moves and stays where it stands.
    void setJammed(Device drive, bool jammed) { m_drives[drive].jammed = jammed; }
    // Replaces a device's position text (a drive that reports no number, say).
    void setPositionText(Device device, const QString &text) { m_positionText[device] = text; }
    void clearPositionText(Device device) { m_positionText.remove(device); }
    // The micrometres a unit of its drives that it declares; nullopt declares none.
    void setDeclaredScale(std::optional<double> micrometresPerUnit)
    {
        m_declaredScale = micrometresPerUnit;
    }
    // Makes "Device.member" fail from now on ("XDrive.position", "DiaShutter.Open").
    void setFailing(const QString &member, bool failing = true);

    // Physical state, without recording a call.
    double drivePosition(Device drive) const;
    int slot(Device turret) const { return m_slot.value(turret, 1); }
    bool shutterOpen(Device shutter) const { return m_open.contains(shutter); }
    void setShutterOpen(Device shutter, bool open);
    void setLampVolts(double volts) { m_lampVolts = volts; }
    void setSlotDirect(Device turret, int slot) { m_slot[turret] = slot; }
    void setDrivePositionDirect(Device drive, double value);

    // The sample's focal plane: its tilt and drift can be set, and the Z in focus read
    // at any place and instant of the clock (elapsedMs of the time source).
    FocalPlane &focalPlane() { return m_focalPlane; }
    double focalPlane(double x, double y, qint64 elapsedMs) const;
    // How far the Z drive stands above the focal plane at the stage's place, now.
    double defocus() const;

private:
    struct Axis
    {
        double from = 0.0;
        double to = 0.0;
        qint64 startMs = 0;
        double speed = 1.0;
    };
    // A drive's declarations and faults; the defaults are a healthy drive's.
    struct DriveBehaviour
    {
        std::optional<DriveSettling> settling;
        std::optional<DriveTravel> travel;
        std::optional<double> stopOffset;
        double huntAmplitude = 0.0;
        std::chrono::milliseconds huntPeriod{7};
        double dither = 0.0;
        double creepDistance = 0.0;
        double creepRate = 0.0;
        bool jammed = false;
    };

    bool call(const QString &member, const QString &args = {});
    Axis &axis(Device drive);
    const Axis *findAxis(Device drive) const;
    const DriveBehaviour *behaviour(Device drive) const;
    // Where the drive's move has brought it, without its hunting.
    double moved(Device drive, const Axis &a) const;

    TimeSource &m_time;
    CallLog &m_log;
    QSet<Device> m_unmounted;
    QSet<QString> m_failing;
    QHash<Device, Axis> m_axes;
    QHash<Device, int> m_slot;
    QHash<Device, QString> m_positionText;
    QSet<Device> m_open;
    double m_lampVolts = 2.0;
    double m_moveRate = 0.0;
    double m_stopOffset = 0.0;
    std::optional<double> m_declaredScale = 1.0;
    QHash<Device, DriveBehaviour> m_drives;
    QString m_lastError;
    FocalPlane m_focalPlane;
    qint64 m_sampleSinceMs = 0;
};
