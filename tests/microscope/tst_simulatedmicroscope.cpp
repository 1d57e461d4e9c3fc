#include "common/CallLog.h"
#include "common/TimeSource.h"
#include "microscope/SimulatedMicroscope.h"

#include <QTest>

using namespace std::chrono_literals;
using Device = Scope::Device;

class SimulatedMicroscopeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
        QCOMPARE(scope.position(Device::XDrive), QStringLiteral("1000.25"));
        // Faster speeds move faster.
        scope.setSpeed(Device::XDrive, 3);
        scope.setPosition(Device::XDrive, 0);
        time.advance(250ms);
        QCOMPARE(scope.drivePosition(Device::XDrive), 0.25);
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
        QVERIFY(scope.lastError().isEmpty());
        scope.setPositionText(Device::ZDrive, QStringLiteral("---"));
        QCOMPARE(scope.position(Device::ZDrive), QStringLiteral("---"));
        scope.setLampVolts(2.5);
        QCOMPARE(scope.value(Device::DiaLamp), QStringLiteral("2.5"));
    }
};

QTEST_GUILESS_MAIN(SimulatedMicroscopeTest)
#include "tst_simulatedmicroscope.moc"
