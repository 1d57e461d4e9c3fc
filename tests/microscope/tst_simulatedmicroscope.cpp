/*
 * Checks the simulated microscope that other tests use as their device, so its timing and messages
 * can be relied on there. Time comes from a ManualTimeSource and stands still until a test
 * advances it; a drive's position is worked out from the time passed since its move began, so no
 * test waits. Calls are recorded in a CallLog, whose texts other tests match. The focal plane is a
 * height that depends on stage position and time, and defocus is the Z drive's distance above it.
 */
#include "common/CallLog.h"
#include "common/TimeSource.h"
#include "microscope/SimulatedMicroscope.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;
using Device = Scope::Device;

class SimulatedMicroscopeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void focalPlaneTiltsAndDriftsFromTheSeed()
    {
        FocalPlane::Settings s;
        s.heightAtOrigin = 100;
        s.tiltX = 0.001;
        s.tiltY = -0.002;
        s.steadyPerHour = 0;
        s.walkPerRootHour = 0;
        const FocalPlane flat(s);
        QCOMPARE(flat.at(0, 0, 0), 100.0);
        // The tilts cancel out: 1000 * 0.001 is +1 and 500 * -0.002 is -1. The 48 hours add
        // nothing, as both drifts are off.
        QCOMPARE(flat.at(1000, 500, 48 * 3600000LL), 100.0 + 1.0 - 1.0);
        // A time before the start is accepted; only the tilt counts, 2000 * 0.001 = 2.
        QCOMPARE(flat.at(2000, 0, -5000), 102.0);

        // A steady drift alone: a straight line in time.
        s.steadyPerHour = 2;
        // 90 minutes at 2 per hour is 3 above the 100 at the origin.
        QCOMPARE(FocalPlane(s).at(0, 0, 90 * 60000), 103.0);

        // The walk: the same seed draws the same path, read at any instant in any order,
        // continuous (no jump from one second to the next), spreading as the root of time.
        s.steadyPerHour = 0;
        s.walkPerRootHour = 0.5;
        const FocalPlane walking(s);
        // The late instant is read before time 0 on purpose: a walk drawn step by step as it is
        // read would then give other values.
        const double late = walking.at(0, 0, 40 * 3600000LL);
        QCOMPARE(walking.at(0, 0, 0), 100.0);
        QCOMPARE(FocalPlane(s).at(0, 0, 40 * 3600000LL), late);
        double squares = 0;
        double worstStep = 0;
        constexpr int Hours = 2000;
        for (int h = 1; h <= Hours; ++h) {
            // Widened first, because 2000 hours are 7.2e9 ms, more than a 32-bit int holds.
            const qint64 ms = qint64(h) * 3600000;
            squares += std::pow(walking.walk(ms) - walking.walk(ms - 3600000), 2);
            // Compares each full hour with the second before it, where a walk built from hourly
            // pieces would jump.
            worstStep = std::max(worstStep, std::abs(walking.walk(ms) - walking.walk(ms - 1000)));
        }
        // The root mean square of the hourly changes should be near the 0.5 set above; the band
        // leaves room for the scatter of 2000 samples.
        const double hourly = std::sqrt(squares / Hours);
        QVERIFY2(hourly > 0.45 && hourly < 0.55, qPrintable(QString::number(hourly)));
        // A walk of 0.5 per root hour spreads by about 0.5 / 60 = 0.008 in one second, so 0.05 is
        // passed only by a jump.
        QVERIFY2(worstStep < 0.05, qPrintable(QString::number(worstStep)));
        s.seed = 2;
        QVERIFY(FocalPlane(s).at(0, 0, 40 * 3600000LL) != late);
        // Beyond the walk's years it stands still instead of failing.
        QVERIFY(std::isfinite(walking.at(0, 0, std::numeric_limits<qint64>::max())));
    }

    void defocusIsTheZDriveAboveTheFocalPlaneAtTheStage()
    {
        ManualTimeSource time;
        CallLog log;
        time.advance(5h); // the sample is put in when the microscope is made
        SimulatedMicroscope scope(time, log);
        FocalPlane::Settings s; // about 2 um an hour by default
        QVERIFY(s.steadyPerHour > 1.0 && s.steadyPerHour < 3.0);
        // Without the random walk the expected heights can be worked out exactly.
        s.walkPerRootHour = 0;
        s.heightAtOrigin = 50;
        scope.focalPlane().setSettings(s);
        // Still 50 although the clock stands at 5 hours: the drift counts from when the microscope
        // was made. Counted from zero it would have added about 10.
        QCOMPARE(scope.focalPlane(0, 0, time.elapsedMs()), 50.0);
        scope.setDrivePositionDirect(Device::XDrive, 1000);
        scope.setDrivePositionDirect(Device::ZDrive, 52);
        // The plane under the stage is tilted, so moving X alone changes the defocus even with Z
        // at rest.
        QCOMPARE(scope.defocus(), 52 - (50 + 1000 * s.tiltX));
        time.advance(30min);
        QCOMPARE(scope.defocus(), 52 - (50 + 1000 * s.tiltX + s.steadyPerHour / 2));
        QCOMPARE(scope.focalPlane(0, 0, time.elapsedMs()), 50 + s.steadyPerHour / 2);
    }

    void recordsEveryCallWithItsArguments()
    {
        ManualTimeSource time;
        CallLog log;
        SimulatedMicroscope scope(time, log);
        QVERIFY(scope.setPosition(Device::XDrive, 1520.5));
        QVERIFY(scope.setSlot(Device::Nosepiece, 4));
        QVERIFY(scope.setSpeed(Device::YDrive, 8));
        QVERIFY(scope.open(Device::DiaShutter));
        QCOMPARE(scope.position(Device::XDrive), QStringLiteral("1520.5"));
        QCOMPARE(scope.position(Device::Nosepiece), QStringLiteral("4"));
        QCOMPARE(scope.isOpened(Device::DiaShutter), 1);
        QVERIFY(scope.close(Device::DiaShutter));
        QCOMPARE(scope.isOpened(Device::DiaShutter), 0);
        // A write is logged with "=" and its value, a read with the bare name. Tests that count
        // writes search for "position=", so this form must stay.
        QCOMPARE(log.entries(),
                 (QStringList{"XDrive.position=1520.5", "Nosepiece.position=4", "YDrive.speed=8",
                              "DiaShutter.Open", "XDrive.position", "Nosepiece.position",
                              "DiaShutter.IsOpened", "DiaShutter.Close", "DiaShutter.IsOpened"}));
    }

    void honoursUnmountedDevices()
    {
        ManualTimeSource time;
        CallLog log;
        SimulatedMicroscope scope(time, log);
        QCOMPARE(scope.isMounted(Device::YDrive), 1);
        scope.setMounted(Device::YDrive, false);
        QCOMPARE(scope.isMounted(Device::YDrive), 0);
        QCOMPARE(scope.isMounted(Device::XDrive), 1);
        scope.setAllMounted(false);
        QCOMPARE(scope.isMounted(Device::FiberIlluminator), 0);
    }

    void stageMovesTakeTimeAndStopOffTarget()
    {
        ManualTimeSource time;
        CallLog log;
        SimulatedMicroscope scope(time, log);
        scope.setMoveRate(1000); // units per second at speed 1
        scope.setStopOffset(0.25);
        QVERIFY(scope.setPosition(Device::XDrive, 1000));
        QCOMPARE(scope.drivePosition(Device::XDrive), 0.0);
        time.advance(500ms);
        QCOMPARE(scope.drivePosition(Device::XDrive), 500.0);
        time.advance(2s);
        // The move needs 1 s and has had 2.5; the drive rests at the target plus the offset.
        QCOMPARE(scope.position(Device::XDrive), QStringLiteral("1000.25"));
        // Faster speeds move faster.
        scope.setSpeed(Device::XDrive, 3);
        // Speed 3 is four times speed 1, so 4000 units per second. From 1000.25 to the resting
        // place 0.25 is 1000 units, which take 250 ms. The offset is added whichever way the drive
        // moves.
        scope.setPosition(Device::XDrive, 0);
        time.advance(250ms);
        QCOMPARE(scope.drivePosition(Device::XDrive), 0.25);
    }

    void everyMoveArrivesWithinAMinute_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<double>("halfway");
        QTest::newRow("to 1e308") << 0.0 << 1e308 << 5e307;
        // The distance itself is beyond the largest double.
        QTest::newRow("end to end") << -1.7e308 << 1.7e308 << 0.0;
        // At 1000 units per second this would take 100 s; limited to 60 s, the drive is halfway
        // after 30.
        QTest::newRow("100 s at its speed") << 0.0 << 100000.0 << 50000.0;
    }

    void everyMoveArrivesWithinAMinute()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(double, halfway);
        ManualTimeSource time;
        CallLog log;
        SimulatedMicroscope scope(time, log);
        scope.setMoveRate(1000);
        scope.setDrivePositionDirect(Device::XDrive, from);
        QVERIFY(scope.setPosition(Device::XDrive, to));
        time.advance(30s);
        QCOMPARE(scope.drivePosition(Device::XDrive), halfway);
        time.advance(29999ms);
        // One millisecond short of the minute the drive must be near the target but not on it. An
        // overflow in the distance would show here as infinity or NaN.
        const double nearly = scope.drivePosition(Device::XDrive);
        QVERIFY(std::isfinite(nearly));
        QVERIFY(nearly != to);
        time.advance(1ms);
        QCOMPARE(scope.drivePosition(Device::XDrive), to);
    }

    void positionOrSpeedNotFiniteIsRefused()
    {
        ManualTimeSource time;
        CallLog log;
        SimulatedMicroscope scope(time, log);
        scope.setMoveRate(1000);
        scope.setDrivePositionDirect(Device::YDrive, 12.5);
        const double infinite = std::numeric_limits<double>::infinity();
        const double undefined = std::numeric_limits<double>::quiet_NaN();
        for (double bad : {infinite, -infinite, undefined}) {
            QVERIFY(!scope.setPosition(Device::YDrive, bad));
            QVERIFY(scope.lastError().contains(QStringLiteral("not a finite number")));
            QVERIFY(!scope.setSpeed(Device::YDrive, bad));
            QVERIFY(scope.lastError().contains(QStringLiteral("not a finite number")));
        }
        // Time passes so that a move started in spite of the refusal would show in the position.
        time.advance(1s);
        QCOMPARE(scope.position(Device::YDrive), QStringLiteral("12.5"));
        QCOMPARE(scope.speed(Device::YDrive), QStringLiteral("1"));
        // A turret written a far number saturates instead of overflowing.
        QVERIFY(scope.setPosition(Device::Nosepiece, 1e308));
        QCOMPARE(scope.slot(Device::Nosepiece), std::numeric_limits<int>::max());
    }

    void failuresAndOddTexts()
    {
        ManualTimeSource time;
        CallLog log;
        SimulatedMicroscope scope(time, log);
        scope.setFailing(QStringLiteral("XDrive.position"));
        QVERIFY(!scope.position(Device::XDrive));
        QVERIFY(!scope.lastError().isEmpty());
        QVERIFY(scope.position(Device::YDrive));
        // A call that succeeds clears the error of the one before, so lastError must be read
        // before the next call.
        QVERIFY(scope.lastError().isEmpty());
        // Positions are handed over as text, so a test can make a drive answer something that is
        // no number.
        scope.setPositionText(Device::ZDrive, QStringLiteral("---"));
        QCOMPARE(scope.position(Device::ZDrive), QStringLiteral("---"));
        scope.setLampVolts(2.5);
        QCOMPARE(scope.value(Device::DiaLamp), QStringLiteral("2.5"));
    }
};

QTEST_GUILESS_MAIN(SimulatedMicroscopeTest)
#include "tst_simulatedmicroscope.moc"
