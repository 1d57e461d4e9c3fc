/*
 * Checks the simulated microscope and the tilted, drifting focal plane it carries, with no window
 * and no real clock. Apart from the focal plane test, each test makes its own manual time source,
 * call log and microscope, so no state passes from one test to the next. A command sets a drive
 * going, the test advances the time by hand, and the position is then read for that instant. With
 * no move rate set a move is there at once; with one set, where the drive stands depends on the
 * time since it was sent.
 */
#include "common/CallLog.h"
#include "common/TimeSource.h"
#include "microscope/SimulatedMicroscope.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;
using Device = Scope::Device;

// Qt Test runs the private slots as tests and pairs a slot with its rows by name: X_data feeds X.
// Rename both together, or the test loses its columns and QFETCH fails.
class SimulatedMicroscopeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Height is the origin's height plus the two tilts times x and y, plus drift over the
    // milliseconds given. The test switches the parts on one at a time so that each can be checked
    // against a plain number.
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
        // 1000 * 0.001 raises the plane by 1 and 500 * -0.002 lowers it by 1, so it is back at
        // 100; with both drifts at zero, two days change nothing.
        QCOMPARE(flat.at(1000, 500, 48 * 3600000LL), 100.0 + 1.0 - 1.0);
        // An instant before the start is accepted too, and leaves the tilt alone: 100 + 2000 *
        // 0.001.
        QCOMPARE(flat.at(2000, 0, -5000), 102.0);

        // A steady drift alone: a straight line in time.
        s.steadyPerHour = 2;
        // 90 minutes at 2 an hour is 3, on top of the 100 at the origin.
        QCOMPARE(FocalPlane(s).at(0, 0, 90 * 60000), 103.0);

        // The walk: the same seed draws the same path, read at any instant in any order,
        // continuous (no jump from one second to the next), spreading as the root of time.
        s.steadyPerHour = 0;
        s.walkPerRootHour = 0.5;
        const FocalPlane walking(s);
        // The late instant is read before instant 0, so a walk that had to be stepped forward in
        // order would show up here.
        const double late = walking.at(0, 0, 40 * 3600000LL);
        QCOMPARE(walking.at(0, 0, 0), 100.0);
        QCOMPARE(FocalPlane(s).at(0, 0, 40 * 3600000LL), late);
        double squares = 0;
        double worstStep = 0;
        constexpr int Hours = 2000;
        // Each hour's change is squared for the spread, and the last second of each hour is
        // sampled for jumps.
        for (int h = 1; h <= Hours; ++h) {
            const qint64 ms = qint64(h) * 3600000;
            squares += std::pow(walking.walk(ms) - walking.walk(ms - 3600000), 2);
            worstStep = std::max(worstStep, std::abs(walking.walk(ms) - walking.walk(ms - 1000)));
        }
        const double hourly = std::sqrt(squares / Hours);
        // The root mean square of the hourly changes should come out near the 0.5 set as
        // walkPerRootHour. It is an estimate from 2000 draws, hence the band; the fixed seed makes
        // the result the same on each run.
        QVERIFY2(hourly > 0.45 && hourly < 0.55, qPrintable(QString::number(hourly)));
        // By the root of time, one second spreads about 0.5 / sqrt(3600) = 0.008, so 0.05 leaves
        // ample room for chance yet still catches a jump between the pieces of the path.
        QVERIFY2(worstStep < 0.05, qPrintable(QString::number(worstStep)));
        s.seed = 2;
        QVERIFY(FocalPlane(s).at(0, 0, 40 * 3600000LL) != late);
        // Beyond the walk's years it stands still instead of failing.
        QVERIFY(std::isfinite(walking.at(0, 0, std::numeric_limits<qint64>::max())));
    }

    // Defocus is Z minus the height of the focal plane under the stage's present X and Y, so it is
    // positive above the plane and shrinks as the plane drifts up.
    void defocusIsTheZDriveAboveTheFocalPlaneAtTheStage()
    {
        ManualTimeSource time;
        CallLog log;
        time.advance(5h); // the sample is put in when the microscope is made
        SimulatedMicroscope scope(time, log);
        FocalPlane::Settings s; // about 2 um an hour by default
        QVERIFY(s.steadyPerHour > 1.0 && s.steadyPerHour < 3.0);
        s.walkPerRootHour = 0;
        s.heightAtOrigin = 50;
        scope.focalPlane().setSettings(s);
        // The plane is asked with the time source's own milliseconds, already at 5 hours, and
        // still stands at 50: drift counts from the making of the microscope, not from the clock's
        // zero.
        QCOMPARE(scope.focalPlane(0, 0, time.elapsedMs()), 50.0);
        scope.setDrivePositionDirect(Device::XDrive, 1000);
        scope.setDrivePositionDirect(Device::ZDrive, 52);
        QCOMPARE(scope.defocus(), 52 - (50 + 1000 * s.tiltX));
        time.advance(30min);
        // Half an hour adds half the hourly drift to the plane while Z stays at 52.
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
        // A write is logged with its value and a read by its bare name, in the order of the calls.
        // The reads inside the comparisons above therefore count as entries, and adding or moving
        // one changes this list. The turret's slot is logged as a position.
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

    // On the way the drive is read on a straight line between start and target; the stop offset
    // shows once it has arrived.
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
        // Half a second at 1000 a second, with none of the 0.25 offset in it yet.
        QCOMPARE(scope.drivePosition(Device::XDrive), 500.0);
        time.advance(2s);
        QCOMPARE(scope.position(Device::XDrive), QStringLiteral("1000.25"));
        // Faster speeds move faster.
        scope.setSpeed(Device::XDrive, 3);
        scope.setPosition(Device::XDrive, 0);
        time.advance(250ms);
        // The move began at 1000.25, so being at 0.25 after 250 ms takes 4000 units a second or
        // more: speed 3 is more than three times speed 1.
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
        // 100000 units at 1000 a second would take 100 s; squeezed into a minute, the drive is at
        // 50000 after 30 s.
        QTest::newRow("100 s at its speed") << 0.0 << 100000.0 << 50000.0;
    }

    // A move too long for its rate is spread over 60 s instead, so it is halfway at 30 s, still
    // short at 59.999 s and exactly there at 60 s. The huge rows make sure that the interpolation
    // never yields infinity or NaN.
    void everyMoveArrivesWithinAMinute()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(double, halfway);
        ManualTimeSource time;
        CallLog log;
        SimulatedMicroscope scope(time, log);
        scope.setMoveRate(1000);
        // Puts the drive at its start without a move, so the minute counts from the setPosition
        // below.
        scope.setDrivePositionDirect(Device::XDrive, from);
        QVERIFY(scope.setPosition(Device::XDrive, to));
        time.advance(30s);
        QCOMPARE(scope.drivePosition(Device::XDrive), halfway);
        time.advance(29999ms);
        const double nearly = scope.drivePosition(Device::XDrive);
        QVERIFY(std::isfinite(nearly));
        QVERIFY(nearly != to);
        time.advance(1ms);
        QCOMPARE(scope.drivePosition(Device::XDrive), to);
    }

    void drivesHuntDitherCreepAndJam_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("fromMs"); // 20 readings from then, a millisecond apart
        QTest::addColumn<double>("lowest");
        QTest::addColumn<double>("highest");
        QTest::addColumn<double>("leastSpan"); // between the lowest and highest read
        QTest::addColumn<double>("standsAt"); // drivePosition at the first reading
        // Sent from 0 to 100 at 1000 units a second: there after 100 ms.
        QTest::newRow("healthy") << "" << 200 << 100.0 << 100.0 << 0.0 << 100.0;
        QTest::newRow("hunting, at once") << "hunt" << 200 << 97.0 << 103.0 << 5.5 << 100.0;
        QTest::newRow("hunting, ten minutes on") << "hunt" << 600000 << 97.0 << 103.0 << 5.5
                                                 << 100.0;
        QTest::newRow("dithering") << "dither" << 200 << 99.99 << 100.01 << 0.005 << 100.0;
        // The last 10 units at 5 a second: 95 after a second more.
        QTest::newRow("creeping") << "creep" << 1090 << 95.0 << 95.1 << 0.09 << 95.0;
        QTest::newRow("creeping, there") << "creep" << 2100 << 100.0 << 100.0 << 0.0 << 100.0;
        QTest::newRow("jammed") << "jam" << 200 << 0.0 << 0.0 << 0.0 << 0.0;
    }

    // A drive can be made to misbehave as worn or badly tuned ones do; its reading shows
    // it, and the stage itself moves so (but for the dither of the reading's last digits).
    void drivesHuntDitherCreepAndJam()
    {
        QFETCH(QString, fault);
        QFETCH(int, fromMs);
        QFETCH(double, lowest);
        QFETCH(double, highest);
        QFETCH(double, leastSpan);
        QFETCH(double, standsAt);
        ManualTimeSource time;
        CallLog log;
        SimulatedMicroscope scope(time, log);
        scope.setMoveRate(1000);
        if (fault == QLatin1String("hunt"))
            scope.setHunting(Device::XDrive, 3);
        if (fault == QLatin1String("dither"))
            scope.setDither(Device::XDrive, 0.01);
        if (fault == QLatin1String("creep"))
            scope.setCreep(Device::XDrive, 10, 5);
        if (fault == QLatin1String("jam"))
            scope.setJammed(Device::XDrive, true);
        // Even a jammed drive accepts the command; the fault shows in where it stands, not in the
        // return value.
        QVERIFY(scope.setPosition(Device::XDrive, 100));
        time.advance(std::chrono::milliseconds(fromMs));
        const double stands = scope.drivePosition(Device::XDrive);
        // A hunting drive swings about its target, so its place at one instant is not fixed and
        // the row's standsAt is not compared. A dithering one must stand at exactly 100 here,
        // since only its reading wavers.
        if (fault != QLatin1String("hunt"))
            QVERIFY2(std::abs(stands - standsAt) < 1e-9, qPrintable(QString::number(stands)));
        double least = HUGE_VAL;
        double most = -HUGE_VAL;
        for (int ms = 0; ms < 20; ++ms) {
            const double read = scope.position(Device::XDrive)->toDouble();
            least = std::min(least, read);
            most = std::max(most, read);
            if (fault == QLatin1String("hunt"))
                QCOMPARE(scope.drivePosition(Device::XDrive), read); // the drive itself
            time.advance(1ms);
        }
        // The bounds keep the fault within its size, while the span below proves that it shows at
        // all: a drive standing still at 100 would pass the bounds for hunting.
        QVERIFY2(least >= lowest - 1e-9 && most <= highest + 1e-9,
                 qPrintable(QStringLiteral("%1 to %2").arg(least).arg(most)));
        QVERIFY2(most - least >= leastSpan, qPrintable(QString::number(most - least)));
    }

    // The drives declare how they stand and how far Z travels; Z sent beyond its travel
    // stops at its end, and a drive's own stop offset is its own.
    void drivesDeclareTheirSettlingAndTravel()
    {
        ManualTimeSource time;
        CallLog log;
        SimulatedMicroscope scope(time, log);
        QCOMPARE(scope.settling(Device::XDrive).tolerance, 1.0);
        QCOMPARE(scope.settling(Device::YDrive).time, 5ms);
        QCOMPARE(scope.settling(Device::ZDrive).tolerance, 0.05);
        QCOMPARE(scope.settling(Device::ZDrive).time, 4ms);
        QCOMPARE(scope.travel(Device::ZDrive), (DriveTravel{-10000, 10000}));
        QVERIFY(!std::isfinite(scope.travel(Device::XDrive).highest));
        // The command succeeds although the target is out of reach, and the log further down keeps
        // the 25000 asked for, not the 10000 reached.
        QVERIFY(scope.setPosition(Device::ZDrive, 25000));
        QCOMPARE(scope.drivePosition(Device::ZDrive), 10000.0);
        scope.setTravel(Device::ZDrive, {-5, 5});
        QVERIFY(scope.setPosition(Device::ZDrive, -8));
        QCOMPARE(scope.drivePosition(Device::ZDrive), -5.0);
        scope.setSettling(Device::XDrive, {0.2, 5ms});
        QCOMPARE(scope.settling(Device::XDrive).tolerance, 0.2);
        // What a drive declares is no call to the instrument.
        QCOMPARE(log.entries(), (QStringList{"ZDrive.position=25000", "ZDrive.position=-8"}));

        scope.setStopOffset(0.5);
        // Z's own offset takes the place of the common one rather than adding to it: 1 becomes
        // 1.02, not 1.52.
        scope.setStopOffset(Device::ZDrive, 0.02);
        QVERIFY(scope.setPosition(Device::XDrive, 10));
        QVERIFY(scope.setPosition(Device::ZDrive, 1));
        QCOMPARE(scope.drivePosition(Device::XDrive), 10.5);
        QCOMPARE(scope.drivePosition(Device::ZDrive), 1.02);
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
        // With a rate set, a refused move that had started all the same would show by now.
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
        // The failing call is named as the log writes it. Reading X then gives no value and sets
        // lastError; the next call that succeeds clears it, so the error must be read right after
        // the failure.
        scope.setFailing(QStringLiteral("XDrive.position"));
        QVERIFY(!scope.position(Device::XDrive));
        QVERIFY(!scope.lastError().isEmpty());
        QVERIFY(scope.position(Device::YDrive));
        QVERIFY(scope.lastError().isEmpty());
        // The text comes back as it stands, number or not, so whoever reads a position has to cope
        // with one that does not parse.
        scope.setPositionText(Device::ZDrive, QStringLiteral("---"));
        QCOMPARE(scope.position(Device::ZDrive), QStringLiteral("---"));
        scope.setLampVolts(2.5);
        QCOMPARE(scope.value(Device::DiaLamp), QStringLiteral("2.5"));
    }
};

// Runs on a QCoreApplication, so no display is needed; a test that makes a widget could not live
// here.
QTEST_GUILESS_MAIN(SimulatedMicroscopeTest)
#include "tst_simulatedmicroscope.moc"
