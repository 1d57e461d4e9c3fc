/*
 * Tests the layer between the window and the microscope with no widget involved: reading the
 * stage, keeping the position list, and wording status lines and bound warnings. A test sets up a
 * simulated microscope, calls the controller or the stage reader, then compares three records: the
 * calls the device log took, the changes the panel was told, and the status lines. A Rig ties
 * these together, so one controller call can be followed from the device read to the panel's
 * notice. Faults are switched on by member name, and a test that counts device calls over part of
 * its run clears the log first.
 */
#include "common/CallLog.h"
#include "common/TimeSource.h"
#include "microscope/MicroscopeController.h"
#include "microscope/SimulatedMicroscope.h"
#include "microscope/StageReader.h"

#include <QTest>

#include <limits>
#include <memory>

using Device = Scope::Device;

namespace {

// The window as the controller sees it: the status lines and the list changes it was told.
struct RecordingPanel final : MicroscopePanel
{
    bool zDrive = false;
    QStringList status;
    QStringList changes;

    bool zDriveOn() const override { return zDrive; }
    void addStatus(const QString &line) override { status << line; }
    void positionAppended() override { changes << QStringLiteral("appended"); }
    void positionReplaced(int row) override
    {
        changes << QStringLiteral("replaced ") + QString::number(row);
    }
    void positionRemoved(int row) override
    {
        changes << QStringLiteral("removed ") + QString::number(row);
    }
    void positionsReplaced() override { changes << QStringLiteral("all"); }
};

// The order of the members matters: scope is built from time and log, and controller from the
// address of panel, so each must stand below what it uses. The provider lambda holds the Rig's own
// address, so a Rig has to stay where it was made and must not be copied.
struct Rig
{
    ManualTimeSource time;
    CallLog log;
    std::shared_ptr<SimulatedMicroscope> scope = std::make_shared<SimulatedMicroscope>(time, log);
    RecordingPanel panel;
    MicroscopeController controller{
        [this](QString *) { return std::shared_ptr<Microscope>(scope); }, &panel};

    void stageAt(double x, double y, double z)
    {
        scope->setDrivePositionDirect(Device::XDrive, x);
        scope->setDrivePositionDirect(Device::YDrive, y);
        scope->setDrivePositionDirect(Device::ZDrive, z);
    }
};

const QString Silent = QStringLiteral(": the device did not answer");

} // namespace

// A slot whose name ends in _data supplies the rows for the slot of the same name without it,
// which then runs once per row. Each run makes its own Rig, so no list, log or fault passes from
// one row to the next.
class tst_MicroscopeController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stageReadKeepsTheFirstFailure_data();
    void stageReadKeepsTheFirstFailure();
    void positionToStoreIsRefused_data();
    void positionToStoreIsRefused();
    void panelIsToldEveryListChange();
    void timerReadTellsAFailureOnceUntilItWorks_data();
    void timerReadTellsAFailureOnceUntilItWorks();
    void boundIsToldOncePerText();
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
    // Two devices fail, yet the error names Y alone: the later failure of Z must not replace the
    // first one.
    QTest::newRow("Y and Z fail") << QStringList{"YDrive.position", "ZDrive.position"}
                                  << QStringList{"1.5", "", ""}
                                  << QStringLiteral("YDrive.position") + Silent;
}

void tst_MicroscopeController::stageReadKeepsTheFirstFailure()
{
    QFETCH(QStringList, failing);
    QFETCH(QStringList, shown);
    QFETCH(QString, error);
    Rig r;
    r.stageAt(1.5, -2, 3);
    for (const QString &member : failing)
        r.scope->setFailing(member);
    // The reader goes on after a failure, so the log below holds three reads in every row, and a
    // drive that failed shows an empty text.
    const StageReading reading = StageReader::readStage(*r.scope);
    QCOMPARE((QStringList{reading.x.shown(), reading.y.shown(), reading.z.shown()}), shown);
    QCOMPARE(reading.ok(), failing.isEmpty());
    QCOMPARE(reading.error(), error);
    QCOMPARE(r.log.entries(),
             (QStringList{"XDrive.position", "YDrive.position", "ZDrive.position"}));
    // An empty text converts to 0 here as in the reading: with X failing, shown[0] is "" and
    // numbers.x must be 0.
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
    // 400 nines lie far beyond the largest double, about 1.8e308, so the text reads as infinite
    // and is refused. A text that is no number at all, as in the next row, counts as 0 and is
    // accepted.
    QTest::newRow("not finite") << QString() << QString(400, u'9')
                                << "Error: the stage position read is not a finite number";
    QTest::newRow("no number stores 0") << QString() << "moving" << QString();
}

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
    // This direct read leaves no line on the panel. The addPosition() call further down reads the
    // stage again, and the one status line expected comes from that call.
    const std::optional<Position> p = StageReader::readPosition(*r.scope, &told);
    QCOMPARE(told, problem);
    QCOMPARE(p.has_value(), problem.isEmpty());
    if (p)
        QCOMPARE(*p, (Position{4, 5, 0}));

    // The controller stores nothing for a refused read and says why in the status list.
    QCOMPARE(r.controller.addPosition().has_value(), problem.isEmpty());
    QCOMPARE(r.controller.positions().count(), problem.isEmpty() ? 1 : 0);
    QCOMPARE(r.panel.status, problem.isEmpty() ? QStringList{} : QStringList{problem});
}

// Follows one list through every kind of change. Two adds, an update of row 1 and a removal of row
// 0 leave {7, 8, 9}, which goes into subset 1. The 2 x 2 grid, the recall of the subset and the
// clearing each replace the whole list, hence three "all" entries. Calls that are refused or name
// no row must add no entry.
void tst_MicroscopeController::panelIsToldEveryListChange()
{
    Rig r;
    MicroscopeController &c = r.controller;
    r.stageAt(1, 2, 3);
    QCOMPARE(*c.addPosition(), QStringLiteral("X:1\r\nY:2\r\nZ:3\r\nAdded Position"));
    r.stageAt(4, 5, 6);
    c.addPosition();
    r.stageAt(7, 8, 9);
    QCOMPARE(*c.updatePosition(1), QStringLiteral("X:7\r\nY:8\r\nZ:9\r\nupdated position"));
    // Rows the list does not have change nothing and read nothing.
    r.log.clear();
    // Rows count from 0 here, so with two positions 2 is the first row past the end.
    QVERIFY(!c.updatePosition(2));
    QVERIFY(!c.updatePosition(-1));
    c.removePosition(2);
    c.selectRow(5);
    QVERIFY(r.log.entries().isEmpty());
    c.removePosition(0);
    QCOMPARE(c.positions().records(), (QList<Position>{{7, 8, 9}}));

    c.saveSubset(1, {"1", "8", "1", "48"});
    // A count of 1 is refused with a status line and without a list change. The next call asks for
    // 2 rows and 2 columns, and the count of 4 shows that it went through.
    c.calculate({1, 0, 2, 0}); // refused
    c.calculate({2, 0, 2, 0});
    QCOMPARE(c.positions().count(), 4);
    c.callSubset(0); // no slot chosen
    c.callSubset(1);
    QCOMPARE(c.positions().records(), (QList<Position>{{7, 8, 9}}));
    c.clearPositions();
    QVERIFY(c.positions().isEmpty());
    QCOMPARE(r.panel.changes, (QStringList{"appended", "appended", "replaced 1", "removed 0",
                                           "all", "all", "all"}));
    QCOMPARE(r.panel.status, QStringList{"Error: # rows must not be 1"});
}

void tst_MicroscopeController::timerReadTellsAFailureOnceUntilItWorks_data()
{
    QTest::addColumn<QString>("member");
    QTest::newRow("position") << "YDrive.position";
    QTest::newRow("Dia shutter") << "DiaShutter.IsOpened";
    QTest::newRow("Epi shutter") << "EpiShutter.IsOpened";
    QTest::newRow("lamp") << "DiaLamp.value";
}

void tst_MicroscopeController::timerReadTellsAFailureOnceUntilItWorks()
{
    QFETCH(QString, member);
    Rig r;
    // Runs all four timer reads, though only one of them fails in a given row. The three that
    // succeed between two failures must not make the failing one count as new.
    auto tick = [&] {
        r.controller.currentPosition();
        r.controller.shutterOpen(Device::DiaShutter);
        r.controller.shutterOpen(Device::EpiShutter);
        r.controller.lampVolts();
    };
    const QString line = QStringLiteral("Error: microscope call failed: ") + member + Silent;
    r.scope->setFailing(member);
    for (int i = 0; i < 3; ++i)
        tick();
    QCOMPARE(r.panel.status, QStringList{line});
    r.scope->setFailing(member, false);
    // One good read ends the failure, so the next failing tick is told again and the one after it
    // is not: two lines after five failing ticks in all.
    tick();
    r.scope->setFailing(member);
    tick();
    tick();
    QCOMPARE(r.panel.status, (QStringList{line, line}));
}

// The last warned text is remembered for each kind of box. "40000" is told once for two calls,
// "-50000" is a new text and told, and the Y box is told for itself. The valid "3" ends the X
// record, so "-50000" is told once more: four lines from six calls that go over or under a bound
// or pass within it.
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
    QCOMPARE(c.boundedNumber(QStringLiteral("40000"), what), 32767.0);
    QCOMPARE(c.boundedNumber(QStringLiteral("-50000"), what), -32767.0);
    // A box for something else keeps its own record.
    c.boundedNumber(QStringLiteral("-50000"), QStringLiteral("Y drive speed"));
    QCOMPARE(c.boundedNumber(QStringLiteral("3"), what), 3.0);
    c.boundedNumber(QStringLiteral("-50000"), what);
    QCOMPARE(r.panel.status,
             (QStringList{warning("40000", "over 32767; 32767 used"),
                          warning("-50000", "under -32767; -32767 used"),
                          QStringLiteral("Warning: Y drive speed \"-50000\" is under -32767; "
                                         "-32767 used"),
                          warning("-50000", "under -32767; -32767 used")}));
}

// Creates no application object, which is enough because the controller is tested without widgets.
// The generated moc file has to be included after it, since the Q_OBJECT class is defined in this
// source and not in a header.
QTEST_APPLESS_MAIN(tst_MicroscopeController)
#include "tst_microscopecontroller.moc"
