/*
 * Exercises a microscope controller that has no window, on a simulated microscope. Each test
 * builds its own rig, puts the stage, a turret text or a failure into the simulator, calls the
 * controller or the stage reader, and compares what was stored, sent or reported. Calls to the
 * microscope are read back from a shared log, while status lines and list changes arrive through
 * signals and are kept in two string lists. Tests with a table take their rows from the function
 * of the same name ending in _data, so column names and types must agree between the two.
 */
#include "common/CallLog.h"
#include "common/TimeSource.h"
#include "microscope/MicroscopeController.h"
#include "microscope/SimulatedMicroscope.h"
#include "microscope/StageReader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

using Device = Scope::Device;

namespace {

// A controller on a simulated microscope, no window: what a window would be told, the
// status lines and the list changes, recorded.
struct Rig
{
    // Members are built in the order written here: the microscope takes the time source and the
    // log, and the controller's factory hands out the microscope. Moving one above what it needs
    // would use it before it exists.
    ManualTimeSource time;
    CallLog log;
    std::shared_ptr<SimulatedMicroscope> scope = std::make_shared<SimulatedMicroscope>(time, log);
    // The factory gives the controller the same object the test holds, so a failure or position
    // set through scope is what the controller meets. Its error argument stays unused because this
    // factory has no failing case.
    MicroscopeController controller{
        [this](QString *) { return std::shared_ptr<Microscope>(scope); }};
    QStringList status;
    // One text for each list signal in order of arrival, such as "replaced 1" or "all". Row
    // numbers count from 0.
    QStringList changes;

    // Connects before the test makes its first call, so no line or change is missed. The lambdas
    // hold this rig's address, so it has to stay where it was built.
    Rig()
    {
        QObject::connect(&controller, &MicroscopeController::statusAdded,
                         [this](const QString &line) { status << line; });
        QObject::connect(&controller, &MicroscopeController::positionAppended,
                         [this] { changes << QStringLiteral("appended"); });
        QObject::connect(&controller, &MicroscopeController::positionReplaced, [this](int row) {
            changes << QStringLiteral("replaced ") + QString::number(row);
        });
        QObject::connect(&controller, &MicroscopeController::positionRemoved, [this](int row) {
            changes << QStringLiteral("removed ") + QString::number(row);
        });
        QObject::connect(&controller, &MicroscopeController::positionsReplaced,
                         [this] { changes << QStringLiteral("all"); });
    }

    // Moves the simulated drives without going through the controller. This leaves no entry in the
    // log: stageReadKeepsTheFirstFailure places the stage and then finds just the three reads
    // there.
    void stageAt(double x, double y, double z)
    {
        scope->setDrivePositionDirect(Device::XDrive, x);
        scope->setDrivePositionDirect(Device::YDrive, y);
        scope->setDrivePositionDirect(Device::ZDrive, z);
    }
};

// Follows the name of the failing member in an error, as in "XDrive.position: the device did not
// answer".
const QString Silent = QStringLiteral(": the device did not answer");

} // namespace

// Qt Test runs these slots in the order declared. Where a _data slot exists, it is called first
// and the test then runs once for each row, each time with a fresh Rig.
class tst_MicroscopeController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stageReadKeepsTheFirstFailure_data();
    void stageReadKeepsTheFirstFailure();
    void positionToStoreIsRefused_data();
    void positionToStoreIsRefused();
    void windowIsToldEveryListChange();
    void timerReadTellsAFailureOnceUntilItWorks_data();
    void timerReadTellsAFailureOnceUntilItWorks();
    void boundIsToldOncePerText();
    void startUpTakesTheTurretsIntoTheSettings_data();
    void startUpTakesTheTurretsIntoTheSettings();
    void callSubsetTakesTheSlotsOwnList_data();
    void callSubsetTakesTheSlotsOwnList();
    void restoreTakesTheSettingsAndSavesTheGivenSlots();
    void linesAreKeptForAWindowMadeLater_data();
    void linesAreKeptForAWindowMadeLater();
    void namesAreTypedKeptAndRefused();
    void posListsMeetTheStageByItsScale_data();
    void posListsMeetTheStageByItsScale();
};

void tst_MicroscopeController::stageReadKeepsTheFirstFailure_data()
{
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("error");
    QTest::newRow("all read") << QStringList{} << QStringList{"1.5", "-2", "3"} << QString();
    // The reads after the failing one succeed and clear the object's error.
    QTest::newRow("X fails") << QStringList{"XDrive.position"} << QStringList{"", "-2", "3"}
                             << QStringLiteral("XDrive.position") + Silent;
    // With two failures the error names Y, the earlier read, while both texts are empty.
    QTest::newRow("Y and Z fail") << QStringList{"YDrive.position", "ZDrive.position"}
                                  << QStringList{"1.5", "", ""}
                                  << QStringLiteral("YDrive.position") + Silent;
}

// Checks that one failing drive neither stops the reads after it nor has its error lost when those
// succeed.
void tst_MicroscopeController::stageReadKeepsTheFirstFailure()
{
    QFETCH(QStringList, failing);
    QFETCH(QStringList, shown);
    QFETCH(QString, error);
    Rig r;
    r.stageAt(1.5, -2, 3);
    for (const QString &member : failing)
        r.scope->setFailing(member);
    const StageReading reading = StageReader::readStage(*r.scope);
    // A drive that failed shows an empty text, so it can be told apart from a drive standing at 0.
    QCOMPARE((QStringList{reading.x.shown(), reading.y.shown(), reading.z.shown()}), shown);
    QCOMPARE(reading.ok(), failing.isEmpty());
    QCOMPARE(reading.error(), error);
    // Three entries in this order mean that Y and Z are still asked after X has failed.
    QCOMPARE(r.log.entries(),
             (QStringList{"XDrive.position", "YDrive.position", "ZDrive.position"}));
    // An empty text converts to 0, so the number of a failed drive is 0; callers have to look at
    // ok() before they use the numbers.
    const Position numbers = reading.numbers();
    QCOMPARE(numbers.x, shown[0].toDouble());
    QCOMPARE(numbers.z, shown[2].toDouble());
}

void tst_MicroscopeController::positionToStoreIsRefused_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("zText");
    QTest::addColumn<QString>("problem");
    QTest::newRow("read fails") << "ZDrive.position" << QString()
                                << "Error: microscope call failed: ZDrive.position" + Silent;
    // Four hundred nines are beyond the largest double, about 1.8e308, so the text reads as
    // infinite although the call itself succeeded.
    QTest::newRow("not finite") << QString() << QString(400, u'9')
                                << "Error: the stage position read is not a finite number";
    // A drive that answers with a word is no failure: Z is stored as 0 and no problem is told,
    // giving {4, 5, 0}.
    QTest::newRow("no number stores 0") << QString() << "moving" << QString();
}

// Tries the same bad read twice, first on the stage reader and then through addPosition, which
// must pass the reader's message on unchanged.
void tst_MicroscopeController::positionToStoreIsRefused()
{
    QFETCH(QString, failing);
    QFETCH(QString, zText);
    QFETCH(QString, problem);
    Rig r;
    r.stageAt(4, 5, 6);
    if (!failing.isEmpty())
        r.scope->setFailing(failing);
    if (!zText.isEmpty())
        r.scope->setPositionText(Device::ZDrive, zText);
    QString told;
    const std::optional<Position> p = StageReader::readPosition(*r.scope, &told);
    // For a good read the message stays empty, so an empty problem column stands for success
    // throughout this test.
    QCOMPARE(told, problem);
    QCOMPARE(p.has_value(), problem.isEmpty());
    if (p)
        QCOMPARE(*p, (Position{4, 5, 0}));

    // The controller stores nothing for a refused read and says why in the status list.
    QCOMPARE(r.controller.addPosition().has_value(), problem.isEmpty());
    QCOMPARE(r.controller.positions().count(), problem.isEmpty() ? 1 : 0);
    QCOMPARE(r.status, problem.isEmpty() ? QStringList{} : QStringList{problem});
}

// Follows one list through adding, updating, removing, calculating, recalling and clearing, and
// compares the signals in one go at the end. A step inserted here changes that final sequence.
void tst_MicroscopeController::windowIsToldEveryListChange()
{
    Rig r;
    MicroscopeController &c = r.controller;
    r.stageAt(1, 2, 3);
    // The returned text is meant for a text box and has CR LF line ends; the dereference relies on
    // the position having been accepted.
    QCOMPARE(*c.addPosition(), QStringLiteral("X:1\r\nY:2\r\nZ:3\r\nAdded Position"));
    r.stageAt(4, 5, 6);
    c.addPosition();
    r.stageAt(7, 8, 9);
    // Row 1 is the second position, since rows count from 0.
    QCOMPARE(*c.updatePosition(1), QStringLiteral("X:7\r\nY:8\r\nZ:9\r\nupdated position"));
    // Rows the list does not have change nothing and read nothing.
    r.log.clear();
    // Two positions are stored, so row 2 is the first one past the end. The log cleared above
    // shows that the row is checked before the stage is read.
    QVERIFY(!c.updatePosition(2));
    QVERIFY(!c.updatePosition(-1));
    c.removePosition(2);
    c.selectRow(5);
    QVERIFY(r.log.entries().isEmpty());
    c.removePosition(0);
    QCOMPARE(c.positions().records(), (QList<Position>{{7, 8, 9}}));

    // Keeps the one remaining position in slot 1, with the texts for first row, last row, first
    // column and last column. The recall below brings it back.
    c.saveSubset(1, {"1", "8", "1", "48"});
    // The third "all" would be a fourth if this refused count replaced the list; it leaves only
    // the status line checked at the end.
    c.calculate({1, 0, 2, 0}); // refused
    // Two rows by two columns give the four positions counted next.
    c.calculate({2, 0, 2, 0});
    QCOMPARE(c.positions().count(), 4);
    c.callSubset(0); // no slot chosen
    c.callSubset(1);
    QCOMPARE(c.positions().records(), (QList<Position>{{7, 8, 9}}));
    c.clearPositions();
    QVERIFY(c.positions().isEmpty());
    // The three "all" entries come from the accepted calculation, the recall of slot 1 and the
    // clearing. The recall of slot 0 adds none.
    QCOMPARE(r.changes, (QStringList{"appended", "appended", "replaced 1", "removed 0",
                                           "all", "all", "all"}));
    QCOMPARE(r.status, QStringList{"Error: # rows must not be 1"});
}

void tst_MicroscopeController::timerReadTellsAFailureOnceUntilItWorks_data()
{
    QTest::addColumn<QString>("member");
    QTest::newRow("position") << "YDrive.position";
    QTest::newRow("Dia shutter") << "DiaShutter.IsOpened";
    QTest::newRow("Epi shutter") << "EpiShutter.IsOpened";
    QTest::newRow("lamp") << "DiaLamp.value";
}

// Checks that a failure lasting over several ticks is told once, and is told again after the
// device has worked in between.
void tst_MicroscopeController::timerReadTellsAFailureOnceUntilItWorks()
{
    QFETCH(QString, member);
    Rig r;
    // One tick makes each read that the window's timers make. As the other reads succeed in the
    // same tick, a success elsewhere must not count as recovery of the failing member.
    auto tick = [&] {
        r.controller.currentPosition();
        r.controller.shutterOpen(Device::DiaShutter);
        r.controller.shutterOpen(Device::EpiShutter);
        r.controller.lampVolts();
    };
    const QString line = QStringLiteral("Error: microscope call failed: ") + member + Silent;
    r.scope->setFailing(member);
    // Three failing ticks leave one line.
    for (int i = 0; i < 3; ++i)
        tick();
    QCOMPARE(r.status, QStringList{line});
    r.scope->setFailing(member, false);
    // This one good tick is what lets the next failure be told; without it the list would still
    // hold a single line at the end.
    tick();
    r.scope->setFailing(member);
    tick();
    tick();
    QCOMPARE(r.status, (QStringList{line, line}));
}

// Checks the limit of 32767 either way and when its warning is repeated: six calls here give four
// lines.
void tst_MicroscopeController::boundIsToldOncePerText()
{
    Rig r;
    MicroscopeController &c = r.controller;
    const QString what = QStringLiteral("X drive speed");
    auto warning = [&](const char *typed, const char *how) {
        return QStringLiteral("Warning: X drive speed \"") + QLatin1String(typed)
               + QStringLiteral("\" is ") + QLatin1String(how);
    };
    QCOMPARE(c.boundedNumber(QStringLiteral("40000"), what), 32767.0);
    // The same text for the same box is bounded again but not told again.
    QCOMPARE(c.boundedNumber(QStringLiteral("40000"), what), 32767.0);
    QCOMPARE(c.boundedNumber(QStringLiteral("-50000"), what), -32767.0);
    // A box for something else keeps its own record.
    c.boundedNumber(QStringLiteral("-50000"), QStringLiteral("Y drive speed"));
    // A number within the bounds clears the record, so the -50000 that follows is told a second
    // time although it was told before.
    QCOMPARE(c.boundedNumber(QStringLiteral("3"), what), 3.0);
    c.boundedNumber(QStringLiteral("-50000"), what);
    QCOMPARE(r.status,
             (QStringList{warning("40000", "over 32767; 32767 used"),
                          warning("-50000", "under -32767; -32767 used"),
                          QStringLiteral("Warning: Y drive speed \"-50000\" is under -32767; "
                                         "-32767 used"),
                          warning("-50000", "under -32767; -32767 used")}));
}

void tst_MicroscopeController::startUpTakesTheTurretsIntoTheSettings_data()
{
    // What the filter block, nosepiece and light path turrets give, "fails" for a read
    // that fails; what the selectors' texts then are.
    QTest::addColumn<QStringList>("turrets");
    QTest::addColumn<QStringList>("texts");
    // Turret slots count from 1, so filter block slot 3 is the third entry, Cy3.
    QTest::newRow("entries") << QStringList{"3", "4", "2"}
                             << QStringList{"Cy3", "60x oil", "L100"};
    // Slot 6 is one of two entries with the text "empty"; the text alone would not tell which slot
    // it came from.
    QTest::newRow("second empty") << QStringList{"6", "6", "1"}
                                  << QStringList{"empty", "empty", "Eye"};
    // A slot without an entry is shown by its number, and a text that is no number counts as slot
    // 0.
    QTest::newRow("outside the lists") << QStringList{"7", "9", "none"}
                                       << QStringList{"slot 7", "slot 9", "slot 0"};
    // After a failed read the selector keeps its caption, while the nosepiece read between the two
    // failures still gets its entry.
    QTest::newRow("reads fail") << QStringList{"fails", "2", "fails"}
                                << QStringList{"Filter block", "20x", "Light path"};
}

// Checks that start-up copies the turret positions into the settings, tells of it once, and keeps
// the slot numbers for a window made afterwards.
void tst_MicroscopeController::startUpTakesTheTurretsIntoTheSettings()
{
    QFETCH(QStringList, turrets);
    QFETCH(QStringList, texts);
    Rig r;
    // The order has to match the columns of the table: filter block, nosepiece, light path.
    const Device devices[] = {Device::FilterBlockCassette1, Device::Nosepiece,
                              Device::LightPathDrive};
    for (int i = 0; i < 3; ++i) {
        if (turrets[i] == QStringLiteral("fails"))
            r.scope->setFailing(Scope::deviceName(devices[i]) + QStringLiteral(".position"));
        else
            r.scope->setPositionText(devices[i], turrets[i]);
    }
    // The settings Start reads before any start-up are the selectors' captions.
    QCOMPARE(r.controller.settings().filterBlock, QStringLiteral("Filter block"));
    QSignalSpy changed(&r.controller, &MicroscopeController::settingsChanged);
    r.controller.startUp();
    const StageSettings s = r.controller.settings();
    QCOMPARE((QStringList{s.filterBlock, s.nosepiece, s.lightPath}), texts);
    QCOMPARE(s.lens, QStringLiteral("1.5x Lens"));
    // Three turrets are read but the signal comes once, so a listener sees the finished settings
    // rather than a part of them.
    QCOMPARE(changed.count(), 1);
    for (int i = 0; i < 3; ++i) {
        const bool read = turrets[i] != QStringLiteral("fails");
        // A failed read leaves no slot number, which keeps it apart from slot 0 as given by a text
        // like "none".
        QCOMPARE(r.controller.slotAtStartUp(devices[i]).has_value(), read);
        if (read)
            QCOMPARE(*r.controller.slotAtStartUp(devices[i]), turrets[i].toInt());
    }
    // Reading the turrets moves none of them.
    QCOMPARE(r.log.entries().filter(QStringLiteral("=")), QStringList());
}

void tst_MicroscopeController::callSubsetTakesTheSlotsOwnList_data()
{
    QTest::addColumn<int>("slot");
    for (int slot = 1; slot <= PositionSubsets::SlotCount; ++slot)
        QTest::addRow("slot %d", slot) << slot;
}

// Fills every slot with a different list, then recalls the one under test, so that a mix-up of
// slots shows in both length and coordinates.
void tst_MicroscopeController::callSubsetTakesTheSlotsOwnList()
{
    QFETCH(int, slot);
    Rig r;
    MicroscopeController &c = r.controller;
    // Each slot holds a list of its own length and coordinates.
    auto listOf = [](int s) {
        // Slot 2, for example, gets {21, -2, 200} and {22, -2, 200}.
        QList<Position> records;
        for (int i = 1; i <= s; ++i)
            records.append({10.0 * s + i, -double(s), 100.0 * s});
        return records;
    };
    for (int s = 1; s <= PositionSubsets::SlotCount; ++s) {
        QVERIFY(c.setPositions(listOf(s)));
        c.saveSubset(s, {QString::number(s), "8", "1", "48"});
    }
    // Puts a list in place that belongs to no slot, so the recall below has something to replace.
    QVERIFY(c.setPositions({{0, 0, 0}}));
    r.changes.clear();
    c.callSubset(slot);
    QCOMPARE(c.positions().records(), listOf(slot));
    QCOMPARE(r.changes, QStringList{"all"});
    // The slot keeps its list: called again, it gives it again.
    c.clearPositions();
    c.callSubset(slot);
    QCOMPARE(c.positions().records(), listOf(slot));

    // What the state file keeps is each slot with its own list and ranges.
    const QList<SubsetSnapshot> kept = c.settings().subsets;
    QCOMPARE(kept.size(), PositionSubsets::SlotCount);
    // The snapshots stand in slot order, so slot 1 is at index 0.
    const SubsetSnapshot &mine = kept[slot - 1];
    QCOMPARE(mine.slot, slot);
    QCOMPARE(mine.records, listOf(slot));
    // The first row typed for each slot was its own number, which shows that the ranges too went
    // to the right slot.
    QCOMPARE(mine.rowFrom, double(slot));
}

void tst_MicroscopeController::restoreTakesTheSettingsAndSavesTheGivenSlots()
{
    Rig r;
    MicroscopeController &c = r.controller;
    QVERIFY(c.setPositions({{1, 1, 1}}));
    c.saveSubset(1, {"1", "8", "1", "48"});
    // Starts from the settings in force, so fields not changed below must come through the restore
    // unaltered.
    StageSettings given = c.settings();
    given.zDrive = true;
    given.xSpeed = QStringLiteral("4");
    given.autofocus = {true, QStringLiteral("15"), QStringLiteral("5"), QStringLiteral("80")};
    given.lens = QStringLiteral("1.5x OFF");
    // The values are slot, records, first row, last row, first column and last column. Slot 1 is
    // left out on purpose of the check further down.
    given.subsets = {{2, {{7, 8, 9}}, 2, 3, 4, 5}};
    QSignalSpy restored(&c, &MicroscopeController::settingsRestored);
    c.restore(given);
    QCOMPARE(restored.count(), 1);
    // Slot 1, not given, keeps its list.
    StageSettings expected = given;
    // Subsets are reported in slot order, so the untouched slot 1 stands before the restored slot
    // 2.
    expected.subsets.prepend({1, {{1, 1, 1}}, 1, 8, 1, 48});
    QCOMPARE(c.settings(), expected);
    c.callSubset(2);
    QCOMPARE(c.positions().records(), (QList<Position>{{7, 8, 9}}));
    // Moves to a stored position now set Z.
    r.log.clear();
    c.selectRow(0);
    QCOMPARE(r.log.entries(),
             (QStringList{"XDrive.position=7", "YDrive.position=8", "ZDrive.position=9"}));
}

void tst_MicroscopeController::linesAreKeptForAWindowMadeLater_data()
{
    QTest::addColumn<bool>("status");
    QTest::newRow("status") << true;
    QTest::newRow("acquisition timing") << false;
}

void tst_MicroscopeController::linesAreKeptForAWindowMadeLater()
{
    QFETCH(bool, status);
    Rig r;
    MicroscopeController &c = r.controller;
    for (int i = 0; i <= MicroscopeController::KeptLines; ++i) {
        const QString line = QStringLiteral("line ") + QString::number(i);
        status ? c.addStatus(line) : c.addAcquTiming(line);
    }
    const QStringList kept = status ? c.statusLines() : c.acquTimingLines();
    QCOMPARE(kept.size(), MicroscopeController::KeptLines);
    QCOMPARE(kept.first(), QStringLiteral("line 1"));
    QCOMPARE(kept.last(),
             QStringLiteral("line ") + QString::number(MicroscopeController::KeptLines));
    // The two lists are separate: lines added to one do not show in the other.
    QVERIFY((status ? c.acquTimingLines() : c.statusLines()).isEmpty());
}

// Follows names through adding, renaming, refusal, moving and a subset.
void tst_MicroscopeController::namesAreTypedKeptAndRefused()
{
    Rig r;
    MicroscopeController &c = r.controller;
    r.stageAt(1, 2, 3);
    // Blanks at either end are cut off, while the one inside the name stays.
    QVERIFY(c.addPosition(QStringLiteral("  well C7 ")));
    QVERIFY(c.addPosition());
    QCOMPARE(c.positions().at(1).name, QStringLiteral("well C7"));
    QCOMPARE(c.positions().at(2).name, QString());
    // A position without a name has no "Name:" part in its line.
    QCOMPARE(c.positionsText(),
             QStringLiteral("X:1  Y:2  Z:3  Name:well C7\r\nX:1  Y:2  Z:3\r\n"));

    r.changes.clear();
    // One character over the limit of 64. The message quotes the first 40 characters and then
    // three dots.
    QVERIFY(!c.addPosition(QString(65, u'w')));
    QCOMPARE(c.positions().count(), 2);
    QCOMPARE(r.status.last(), QStringLiteral("Error: the position name \"") + QString(40, u'w')
                                  + QStringLiteral("...\" is longer than 64 characters; no "
                                                   "position added"));
    // The message shows the line break as U+FFFD, so the status line itself stays on one line.
    QVERIFY(!c.setPositionName(0, QStringLiteral("C7\nC8")));
    QCOMPARE(r.status.last(), QStringLiteral("Error: the position name \"C7\uFFFDC8\" holds a "
                                             "line break or a control character; the "
                                             "position keeps its name"));
    QCOMPARE(c.positions().at(1).name, QStringLiteral("well C7"));
    QVERIFY(r.changes.isEmpty());

    QVERIFY(c.setPositionName(1, QStringLiteral("chip B ch 3")));
    QCOMPARE(r.changes, QStringList{QStringLiteral("replaced 1")});
    QVERIFY(!c.setPositionName(2, QStringLiteral("none there")));
    // Moved or focused, a place keeps its name; a subset keeps it too.
    r.stageAt(7, 8, 9);
    QVERIFY(c.updatePosition(0));
    // Counts positions from 1, unlike the row-based calls around it: 2 here is the same position
    // as row 1.
    c.setStoredZ(2, 11);
    const QList<Position> kept = {{7, 8, 9, QStringLiteral("well C7")},
                                  {1, 2, 11, QStringLiteral("chip B ch 3")}};
    QCOMPARE(c.positions().records(), kept);
    c.saveSubset(1, {});
    // Takes the name off the listed position after the subset was saved; the recall brings the old
    // name back, so the slot holds its own copy.
    QVERIFY(c.setPositionName(0, QString()));
    QCOMPARE(c.positions().at(1).name, QString());
    c.callSubset(1);
    QCOMPARE(c.positions().at(1).name, QStringLiteral("well C7"));
}

void tst_MicroscopeController::posListsMeetTheStageByItsScale_data()
{
    QTest::addColumn<std::optional<double>>("declared");
    QTest::addColumn<QList<Position>>("loaded");
    QTest::addColumn<bool>("toldAssumed");
    QTest::newRow("1 µm a unit") << std::optional<double>(1.0)
                                 << QList<Position>{{1520.5, -310, 30, QStringLiteral("A1")}}
                                 << false;
    // File values are micrometres and the list holds drive units: 1520.5 / 0.25 = 6082, -310 /
    // 0.25 = -1240 and 30 / 0.25 = 120.
    QTest::newRow("0.25 µm a unit") << std::optional<double>(0.25)
                                    << QList<Position>{{6082, -1240, 120, QStringLiteral("A1")}}
                                    << false;
    QTest::newRow("none declared") << std::optional<double>()
                                   << QList<Position>{{1520.5, -310, 30, QStringLiteral("A1")}}
                                   << true;
}

// Loads a list written by hand, saves it and reads the saved file as JSON, so the conversion is
// checked in each direction and not just as a round trip.
void tst_MicroscopeController::posListsMeetTheStageByItsScale()
{
    QFETCH(std::optional<double>, declared);
    QFETCH(QList<Position>, loaded);
    QFETCH(bool, toldAssumed);
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pos"));
    {
        // The block closes the file, so its content is written out before the controller opens it.
        QFile f(in);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A device with one axis carries its value in X, so the focus here is 30 and not the 0
        // under Z.
        f.write(R"({"VERSION": 3, "ID": "Micro-Manager XY-position list", "POSITIONS": [
            {"LABEL": "A1", "DEFAULT_XY_STAGE": "XY", "DEFAULT_Z_STAGE": "Z", "DEVICES": [
              {"DEVICE": "XY", "AXES": 2, "X": 1520.5, "Y": -310, "Z": 0},
              {"DEVICE": "Z", "AXES": 1, "X": 30, "Y": 0, "Z": 0}]}]})");
    }
    Rig r;
    MicroscopeController &c = r.controller;
    r.scope->setDeclaredScale(declared);
    const QString assumed = QStringLiteral("Note: the microscope declares no scale for its "
                                           "drives; 1 µm a drive unit taken for ");
    QVERIFY(c.loadPositions(in));
    QCOMPARE(c.positions().records(), loaded);
    QCOMPARE(r.status.size(), toldAssumed ? 2 : 1);
    QCOMPARE(r.status.first(), QStringLiteral("Positions loaded: ") + in + QStringLiteral(" (1)"));
    if (toldAssumed)
        QCOMPARE(r.status.last(), assumed + in);

    // Saved back, the micrometres are those read.
    r.status.clear();
    // The suffix in capitals still selects the Micro-Manager format.
    const QString out = dir.filePath(QStringLiteral("out.POS"));
    QVERIFY(c.savePositions(out));
    QCOMPARE(r.status.first(), QStringLiteral("Positions saved: ") + out + QStringLiteral(" (1)"));
    QCOMPARE(r.status.size(), toldAssumed ? 2 : 1);
    QFile saved(out);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(saved.readAll()).object();
    const QJsonObject first = root["map"]["StagePositions"]["array"][0].toObject();
    // Back in micrometres whatever the scale: 6082 units of 0.25 give 1520.5 again.
    QCOMPARE(first["DevicePositions"]["array"][0]["Position_um"]["array"].toArray(),
             (QJsonArray{1520.5, -310}));
    QCOMPARE(first["DevicePositions"]["array"][1]["Position_um"]["array"].toArray(),
             (QJsonArray{30}));

    // A list without focus takes the focus where the stage stands; one refused keeps
    // the list as it was.
    r.status.clear();
    r.stageAt(0, 0, 12.5);
    {
        QFile f(in);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"VERSION": 3, "ID": "Micro-Manager XY-position list", "POSITIONS": [
            {"LABEL": "A2", "DEVICES": [{"DEVICE": "XY", "AXES": 2, "X": 4, "Y": 8}]}]})");
    }
    QVERIFY(c.loadPositions(in));
    const double unit = declared.value_or(1.0);
    // With 0.25 µm a unit the file's 4 and 8 become 16 and 32. The focus of 12.5 comes from the
    // drive itself and is not divided.
    QCOMPARE(c.positions().records(),
             (QList<Position>{{4 / unit, 8 / unit, 12.5, QStringLiteral("A2")}}));
    QCOMPARE(r.status.at(1), QStringLiteral("Note: 1 position of ") + in
                                 + QStringLiteral(" without a focus drive takes the focus "
                                                  "where it stands (Z:12.5)"));
    QVERIFY(!c.loadPositions(out + QStringLiteral(".missing")));
    QCOMPARE(c.positions().count(), 1);
}

// Makes no application object. The signals here are delivered by direct calls, so no event loop is
// needed.
QTEST_APPLESS_MAIN(tst_MicroscopeController)
#include "tst_microscopecontroller.moc"
