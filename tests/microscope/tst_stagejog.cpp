/*
 * Checks how StageJog turns typed text into drive moves on the simulated stage. A step reads where
 * the drive stands, adds the signed distance and writes the result as an absolute target; goTo
 * writes typed targets directly. Both return the lines to show the operator, one for each drive
 * moved or failed, or a single error when the input is refused. Input is checked in full before
 * the first write, so the tests compare the returned lines and also look in the call log to see
 * that nothing was written.
 */
#include "common/CallLog.h"
#include "common/TimeSource.h"
#include "microscope/SimulatedMicroscope.h"
#include "microscope/StageJog.h"

#include <QTest>

using namespace std::chrono_literals;
using Device = Scope::Device;

// Lets these types be test table columns. The macro must stand at global scope, before the type is
// first used with addColumn or QFETCH.
Q_DECLARE_METATYPE(Scope::Device)
Q_DECLARE_METATYPE(StageTarget)

namespace {

// Ends each refusal that comes before any write; it tells the operator that no drive was sent
// anywhere.
const QString NotMoved = QStringLiteral("; the stage did not move");

// A stage at 1000 units per second at speed 1 that stops exactly on target.
struct Stage
{
    // The order of these members matters: scope holds on to time and log, and jog to scope, so
    // each must be made after, and destroyed before, what it uses.
    ManualTimeSource time;
    CallLog log;
    SimulatedMicroscope scope{time, log};
    StageJog jog{scope};

    Stage() { scope.setMoveRate(1000); }

    double at(Device drive) const { return scope.drivePosition(drive); }
    // The "=" picks out writes and leaves out reads. The result is grouped by drive, X then Y then
    // Z, and does not show the order in which different drives were written.
    QStringList writes() const
    {
        return log.matching(QStringLiteral("XDrive.position="))
               + log.matching(QStringLiteral("YDrive.position="))
               + log.matching(QStringLiteral("ZDrive.position="));
    }
};

} // namespace

class StageJogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stepTravelsAtTheDriveSpeed_data()
    {
        QTest::addColumn<Device>("drive");
        QTest::addColumn<int>("sign");
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("travelMs");
        QTest::addColumn<double>("distance");

        // Speed numbers double the rate from one to the next: speed 3 is four times speed 1.
        QTest::newRow("X plus at speed 1") << Device::XDrive << 1 << 1.0 << "100" << 100 << 100.0;
        QTest::newRow("X minus at speed 1") << Device::XDrive << -1 << 1.0 << "100" << 100
                                            << -100.0;
        // Speed 3 gives 4000 units per second, so 400 units take 100 ms.
        QTest::newRow("Y minus at speed 3") << Device::YDrive << -1 << 3.0 << "400" << 100
                                            << -400.0;
        // Speed 0 halves the rate to 500 units per second: 25 units in 50 ms. The text also shows
        // that spaces around the number and an exponent are accepted.
        QTest::newRow("Y plus at speed 0") << Device::YDrive << 1 << 0.0 << " 2.5e1 " << 50
                                           << 25.0;
        QTest::newRow("Z down") << Device::ZDrive << -1 << 1.0 << "20" << 20 << -20.0;
    }

    void stepTravelsAtTheDriveSpeed()
    {
        QFETCH(Device, drive);
        QFETCH(int, sign);
        QFETCH(double, speed);
        QFETCH(QString, typed);
        QFETCH(int, travelMs);
        QFETCH(double, distance);

        Stage s;
        // A start away from zero tells a step, which is relative, from a move to the typed number.
        s.scope.setDrivePositionDirect(drive, 1000);
        QVERIFY(s.scope.setSpeed(drive, speed));
        const QStringList lines = s.jog.step(drive, sign, typed, QStringLiteral("XY step"));
        const QString name = drive == Device::XDrive   ? QStringLiteral("X drive")
                             : drive == Device::YDrive ? QStringLiteral("Y drive")
                                                       : QStringLiteral("Z drive");
        QCOMPARE(lines, QStringList{name + " to " + QString::number(1000 + distance)});

        // No time has passed since the write, so the drive must still be at its start.
        QCOMPARE(s.at(drive), 1000.0);
        s.time.advance(std::chrono::milliseconds(travelMs / 2));
        QCOMPARE(s.at(drive), 1000 + distance / 2);
        // The rest of the travel time, written as a difference so that an odd number of
        // milliseconds would lose none to the integer division above.
        s.time.advance(std::chrono::milliseconds(travelMs - travelMs / 2));
        QCOMPARE(s.at(drive), 1000 + distance);
        // More time must not carry the drive past its target.
        s.time.advance(1s);
        QCOMPARE(s.at(drive), 1000 + distance);
    }

    void stepStartsFromWhereTheDriveStands()
    {
        Stage s;
        QCOMPARE(s.jog.step(Device::XDrive, 1, "400", "XY step"), QStringList{"X drive to 400"});
        s.time.advance(100ms);
        QCOMPARE(s.at(Device::XDrive), 100.0);
        // Another press on the way: a nudge from here, as a joystick gives.
        QCOMPARE(s.jog.step(Device::XDrive, -1, "50", "XY step"), QStringList{"X drive to 50"});
        s.time.advance(1s);
        QCOMPARE(s.at(Device::XDrive), 50.0);
        // Where another window sent the stage counts as well.
        s.scope.setDrivePositionDirect(Device::XDrive, -7000);
        QCOMPARE(s.jog.step(Device::XDrive, 1, "50", "XY step"),
                 QStringList{"X drive to -6950"});
    }

    void typedTargetMovesThereAndEmptyBoxesStay()
    {
        Stage s;
        s.scope.setDrivePositionDirect(Device::ZDrive, 3702.25);
        // The empty Z box means no write at all to that drive, which the write log and the
        // unchanged 3702.25 both show.
        QCOMPARE(s.jog.goTo({"1000", " -500 ", ""}),
                 (QStringList{"X drive to 1000", "Y drive to -500"}));
        QCOMPARE(s.writes(), (QStringList{"XDrive.position=1000", "YDrive.position=-500"}));
        s.time.advance(250ms);
        // Both drives travel at the same time and at the same rate, so Y, with half the distance,
        // arrives first.
        QCOMPARE(s.at(Device::XDrive), 250.0);
        QCOMPARE(s.at(Device::YDrive), -250.0);
        s.time.advance(750ms);
        QCOMPARE(s.at(Device::XDrive), 1000.0);
        QCOMPARE(s.at(Device::YDrive), -500.0);
        QCOMPARE(s.at(Device::ZDrive), 3702.25);

        // The bound itself is allowed, and the line spells the number out instead of using an
        // exponent.
        QCOMPARE(s.jog.goTo({"", "", "-1e9"}), QStringList{"Z drive to -1000000000"});
    }

    void refusedStepMovesNothing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("line");

        // Text that is no number and a number out of range get different messages, so the operator
        // knows what to correct. "1e999" belongs to the first kind because it overflows a double.
        const QString notNumber = QStringLiteral(" is not a finite number") + NotMoved;
        const QString outside = QStringLiteral(" must be more than 0 and at most 1e9 units")
                                + NotMoved;
        QTest::newRow("empty") << "" << "Error: Focus step \"\"" + notNumber;
        QTest::newRow("word") << "abc" << "Error: Focus step \"abc\"" + notNumber;
        QTest::newRow("number and unit") << "10 um" << "Error: Focus step \"10 um\"" + notNumber;
        QTest::newRow("decimal comma") << "1,5" << "Error: Focus step \"1,5\"" + notNumber;
        QTest::newRow("infinity") << "inf" << "Error: Focus step \"inf\"" + notNumber;
        QTest::newRow("nan") << "nan" << "Error: Focus step \"nan\"" + notNumber;
        QTest::newRow("overflow") << "1e999" << "Error: Focus step \"1e999\"" + notNumber;
        QTest::newRow("zero") << "0" << "Error: Focus step \"0\"" + outside;
        QTest::newRow("negative") << "-5" << "Error: Focus step \"-5\"" + outside;
        // The smallest excess in this table: a check done in float would round it to 1e9 and let
        // it through.
        QTest::newRow("above the bound") << "1000000000.5"
                                         << "Error: Focus step \"1000000000.5\"" + outside;
        // The final x makes the text no number; 60 nines alone would be a number out of range. The
        // message shows the first 40 characters and then dots, so a long paste cannot flood it.
        QTest::newRow("long text cut short")
            << QString(60, QLatin1Char('9')) + "x"
            << "Error: Focus step \"" + QString(40, QLatin1Char('9')) + "...\"" + notNumber;
    }

    void refusedStepMovesNothing()
    {
        QFETCH(QString, typed);
        QFETCH(QString, line);
        Stage s;
        QCOMPARE(s.jog.step(Device::ZDrive, 1, typed, "Focus step"), QStringList{line});
        QCOMPARE(s.writes(), QStringList{});
    }

    void stepBeyondTheBoundIsRefused()
    {
        Stage s;
        // At rate 0 a move arrives at once, so the second step starts from the bound without the
        // clock being advanced.
        s.scope.setMoveRate(0);
        QCOMPARE(s.jog.step(Device::YDrive, -1, "1e9", "XY step"),
                 QStringList{"Y drive to -1000000000"});
        // The step alone is within range, but the place it leads to is not, so the sum is checked
        // too. The message needs 11 significant digits here; with six it would show -1e+09, which
        // looks allowed.
        QCOMPARE(s.jog.step(Device::YDrive, -1, "0.5", "XY step"),
                 QStringList{"Error: a step of -0.5 would take the Y drive to -1000000000.5, "
                             "outside -1e9 to 1e9 units"
                             + NotMoved});
        QCOMPARE(s.at(Device::YDrive), -1e9);
        QCOMPARE(s.writes().size(), 1);
    }

    void refusedTargetMovesNoAxis_data()
    {
        QTest::addColumn<StageTarget>("target");
        QTest::addColumn<QString>("line");

        // In these rows the other two boxes are good. None of them may be written, whether it
        // comes before or after the bad one, so all three are checked before the first drive is
        // moved.
        QTest::newRow("X not a number")
            << StageTarget{"12a", "5", "5"}
            << "Error: target X \"12a\" is not a finite number" + NotMoved;
        QTest::newRow("Z not finite")
            << StageTarget{"5", "5", "-inf"}
            << "Error: target Z \"-inf\" is not a finite number" + NotMoved;
        QTest::newRow("Y beyond the bound")
            << StageTarget{"5", "-2e9", "5"}
            << "Error: target Y \"-2e9\" is outside -1e9 to 1e9 units" + NotMoved;
        // A box with only spaces counts as empty. With all three empty the operator gets an error
        // rather than a press that seems to do nothing.
        QTest::newRow("nothing typed") << StageTarget{"", " ", ""}
                                       << "Error: no target typed: type X, Y or Z" + NotMoved;
    }

    void refusedTargetMovesNoAxis()
    {
        QFETCH(StageTarget, target);
        QFETCH(QString, line);
        Stage s;
        QCOMPARE(s.jog.goTo(target), QStringList{line});
        QCOMPARE(s.writes(), QStringList{});
    }

    void driveFailuresAreTold()
    {
        Stage s;
        s.scope.setMoveRate(0);
        // This name fails the read. Without a position there is nothing to add the step to, so the
        // drive must not be written.
        s.scope.setFailing("XDrive.position");
        QCOMPARE(s.jog.step(Device::XDrive, 1, "5", "XY step"),
                 QStringList{Scope::callFailedLine("XDrive.position: the device did not answer")});
        QCOMPARE(s.writes(), QStringList{});

        // The read succeeds here but its text is no number; the step is refused in the same way,
        // and the message quotes the text.
        s.scope.setPositionText(Device::YDrive, "n/a");
        QCOMPARE(s.jog.step(Device::YDrive, 1, "5", "XY step"),
                 QStringList{"Error: the Y drive gives no position (\"n/a\")" + NotMoved});
        QCOMPARE(s.writes(), QStringList{});

        // A drive that refuses the write does not hold back the others.
        s.scope.setFailing("XDrive.position=");
        QCOMPARE(s.jog.goTo({"1", "2", "3"}),
                 (QStringList{Scope::callFailedLine("XDrive.position=: the device did not answer"),
                              "Y drive to 2", "Z drive to 3"}));
        // Z went to 3 just before and arrived at once, so a step of 5 leads to 8.
        QCOMPARE(s.jog.step(Device::ZDrive, 1, "5", "Focus step"), QStringList{"Z drive to 8"});
    }
};

QTEST_APPLESS_MAIN(StageJogTest)
#include "tst_stagejog.moc"
