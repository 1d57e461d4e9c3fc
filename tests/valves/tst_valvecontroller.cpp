/*
 * Runs the valve controller against a panel of plain values, a link that records its bytes and a
 * manual clock. A switch reads valve names and purge time from the panel, changes the panel's
 * lines and sends port bytes through the board to the link; the tests then compare bytes, port
 * states, messages and elapsed time. The purge wait handles events, and the tests use the clock's
 * hooks there to ask for further switches or to make the port fail halfway. The rig connects the
 * board and clears the recorded bytes first, so only what a test causes is compared.
 */
#include "common/TimeSource.h"
#include "valves/RecordingSerialLink.h"
#include "valves/SwitchCombination.h"
#include "valves/ValveBoard.h"
#include "valves/ValveController.h"

#include <QTest>

#include <array>
#include <limits>

using namespace std::chrono_literals;

namespace {

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// The window's boxes as plain values.
class FakePanel final : public ValvePanel
{
public:
    // Lines count from 1 and the port serves as the first index, so A4 is lines[0][3]. Nothing
    // checks the range.
    bool lineTicked(BoardPort port, int line) const override
    {
        return lines[std::size_t(port)][std::size_t(line - 1)];
    }
    void setLineTicked(BoardPort port, int line, bool ticked) override
    {
        lines[std::size_t(port)][std::size_t(line - 1)] = ticked;
    }
    // Subsets count from 1 to 3, one above the array index.
    SubsetValves subsetValves(int subset) const override { return map[std::size_t(subset - 1)]; }
    QString purgeTimeText() const override { return purgeTime; }

    std::array<std::array<bool, 8>, 3> lines{};
    // Each row holds Input 1, Input 2, Purge and Main in that order. Subset 2 has B4 as Input 2
    // and B2 as Main, so its names do not rise with the columns.
    std::array<SubsetValves, 3> map{{{"A1", "A2", "A3", "A4"},
                                     {"B1", "B4", "B3", "B2"},
                                     {"B5", "B8", "B7", "B6"}}};
    QString purgeTime = QStringLiteral("2");
};

struct Rig
{
    Rig()
    {
        auto owned = std::make_unique<RecordingSerialLink>();
        // The plain pointer is taken before ownership moves to the board, and is valid only as
        // long as the board lives.
        link = owned.get();
        board = std::make_unique<ValveBoard>(std::move(owned), log);
        controller = std::make_unique<ValveController>(*board, &panel, time, log);
        board->enable(QStringLiteral("/dev/board"));
        // Connecting sends set-up commands of its own; they are dropped so that tests see only
        // what they cause.
        link->clearBytes();
    }

    // A wait that runs past two hours would not end in any time a test can give it: the
    // clock then jumps to its last millisecond, so the test fails instead of hanging.
    void endRunawayWaits()
    {
        // The limit counts from this call, not from the clock's zero.
        const qint64 start = time.elapsedMs();
        time.setOnProcessEvents([this, start] {
            if (time.elapsedMs() - start <= 2 * 3600 * 1000)
                return;
            ranAway = true;
            // Advancing by the difference lands exactly on the largest value, so the clock itself
            // does not overflow. Any wait whose end can be held in 64 bits is then over.
            const qint64 last = std::numeric_limits<qint64>::max();
            time.advance(std::chrono::milliseconds(last - time.elapsedMs()));
        });
    }

    ManualTimeSource time;
    FakePanel panel;
    QStringList messages;
    // Captures this, so a rig has to stay where it was built.
    std::function<void(const QString &)> log = [this](const QString &line) {
        messages.append(line);
    };
    RecordingSerialLink *link = nullptr;
    // Declared before the controller, which refers to it, so that the controller is destroyed
    // first.
    std::unique_ptr<ValveBoard> board;
    std::unique_ptr<ValveController> controller;
    bool ranAway = false;
};

} // namespace

class tst_ValveController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void portLostInASwitchIsToldByItsCause();
    void switch2To1OfSubset1IsTheWholeSequence();
    void switch1To2OfSubset1EndsAtA1AndA3();
    void switchCombination_data();
    void switchCombination();
    void tableAndItsInverseNameTheSameSubsets();
    void combinations_data();
    void combinations();
    void pairsOutsideTheTableSendNothing_data();
    void pairsOutsideTheTableSendNothing();
    void wrongValveNamesAreReportedAndStillUpdateAllPorts_data();
    void wrongValveNamesAreReportedAndStillUpdateAllPorts();
    void theLaterActionDecidesALineNamedTwice();
    void purgeTimes_data();
    void purgeTimes();
    void purgeWaitKeepsHandlingEventsAndSleepsBetween();
    void waitsNeverOutlastAnHour_data();
    void waitsNeverOutlastAnHour();
    void switchDuringPurgeIsHeldBackUntilTheRunningOneEnds();
    void heldBackSwitchesAreBounded();
    void allBoxWalksTheLines_data();
    void allBoxWalksTheLines();
};

void tst_ValveController::switch2To1OfSubset1IsTheWholeSequence()
{
    Rig rig;
    QByteArray beforeWait;
    // Keeps the bytes sent up to the first sleep. Later sleeps find the array filled and leave it
    // alone, so it splits the sequence at the purge.
    rig.time.setOnSleep([&](std::chrono::milliseconds) {
        if (beforeWait.isEmpty())
            beforeWait = rig.link->bytes();
    });
    const qint64 start = rig.time.elapsedMs();
    rig.controller->valveSwitch2To1(1, 1);

    QCOMPARE(rig.messages, QStringList{"Subset 1 - Medium switch: 2 -> 1"});
    // One bit stands for each line, A1 being 0x01. Before the purge A2 is set (02), A4 is set
    // (0A), and A1 and A3 are cleared, which changes nothing here. An action that changes a line
    // sends its port once by itself and then all three ports, hence the doubled 41 02 and 41 0A;
    // one that changes nothing sends the three ports only.
    QCOMPARE(hex(beforeWait), QStringLiteral("41 02 41 02 42 00 43 00 "
                                             "41 0A 41 0A 42 00 43 00 "
                                             "41 0A 42 00 43 00 "
                                             "41 0A 42 00 43 00"));
    // After the purge A3 is set (0A + 04 = 0E) and Main A4 is cleared (06). Both change a line, so
    // both show port A twice.
    QCOMPARE(hex(rig.link->bytes().mid(beforeWait.size())),
             QStringLiteral("41 0E 41 0E 42 00 43 00 41 06 41 06 42 00 43 00"));
    QCOMPARE(rig.time.elapsedMs() - start, 2000);
    QCOMPARE(rig.board->portState(BoardPort::A), 0x06);
}

void tst_ValveController::switch1To2OfSubset1EndsAtA1AndA3()
{
    Rig rig;
    rig.controller->valveSwitch1To2(1, 1);
    QVERIFY(rig.messages.isEmpty());
    // A1 is 0x01 and A3 is 0x04, together 0x05.
    QCOMPARE(rig.board->portState(BoardPort::A), 0x05);
    QCOMPARE(hex(rig.link->writes().last()), QStringLiteral("43 00"));
    // The last action changes a line, so it makes four writes: port A by itself, then A, B and C.
    // The fourth from the end is therefore the first to carry the final state.
    QCOMPARE(hex(rig.link->writes().at(rig.link->writes().size() - 4)), QStringLiteral("41 05"));
}

// The first number is how many subsets switch and the second is which ones. For one subset it is
// the subset's own number; for two, 1 means 1 & 2, 2 means 1 & 3 and 3 means 2 & 3; for all three
// it is 1.
void tst_ValveController::switchCombination_data()
{
    QTest::addColumn<bool>("s1");
    QTest::addColumn<bool>("s2");
    QTest::addColumn<bool>("s3");
    QTest::addColumn<int>("case1");
    QTest::addColumn<int>("case2");
    QTest::addColumn<QString>("line");
    QTest::newRow("1 2 3") << true << true << true << 3 << 1 << "Sub 1, 2 & 3 switched";
    QTest::newRow("1 2") << true << true << false << 2 << 1 << "Sub 1 & 2 switched";
    QTest::newRow("1 3") << true << false << true << 2 << 2 << "Sub 1 & 3 switched";
    QTest::newRow("1") << true << false << false << 1 << 1 << "Sub 1 switched";
    QTest::newRow("2 3") << false << true << true << 2 << 3 << "Sub 2 & 3 switched";
    QTest::newRow("2") << false << true << false << 1 << 2 << "Sub 2 switched";
    QTest::newRow("3") << false << false << true << 1 << 3 << "Sub 3 switched";
}

void tst_ValveController::switchCombination()
{
    QFETCH(bool, s1);
    QFETCH(bool, s2);
    QFETCH(bool, s3);
    const auto c = SwitchCombination::fromSubsets(s1, s2, s3);
    QVERIFY(c);
    QTEST(c->case1, "case1");
    QTEST(c->case2, "case2");
    QTEST(c->line, "line");
    // With no subset ticked there is no combination at all, not one that switches nothing.
    QVERIFY(!SwitchCombination::fromSubsets(false, false, false));
}

// The subset boxes give a combination, the switch sequence reads the subsets back from
// it: both must name the same subsets, or a switch would feed the wrong ones.
void tst_ValveController::tableAndItsInverseNameTheSameSubsets()
{
    // The bits of ticks run through every non-empty choice of three subsets. For example 5 (binary
    // 101) ticks 1 and 3, gives the pair 2, 2 and must read back as the list 1, 3.
    for (int ticks = 1; ticks < 8; ++ticks) {
        QList<int> ticked;
        for (int subset = 1; subset <= 3; ++subset) {
            if (ticks & (1 << (subset - 1)))
                ticked.append(subset);
        }
        const auto c = SwitchCombination::fromSubsets(ticks & 1, ticks & 2, ticks & 4);
        QVERIFY(c);
        QCOMPARE(subsetsOfSwitch(c->case1, c->case2), ticked);
    }
}

void tst_ValveController::combinations_data()
{
    QTest::addColumn<int>("case1");
    QTest::addColumn<int>("case2");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("portA");
    QTest::addColumn<int>("portB");

    // Medium 1 leaves Input 2 and Purge set: subset 1 A2 A3, subset 2 B4 B3,
    // subset 3 B8 B7.
    QTest::newRow("1,1") << 1 << 1 << "Subset 1 - Medium switch: 2 -> 1" << 0x06 << 0x00;
    // B3 and B4 are 0x04 and 0x08, together 0x0C. B7 and B8 give 0xC0 in the same way, and subsets
    // 2 and 3 together give 0xCC.
    QTest::newRow("1,2") << 1 << 2 << "Subset 2 - Medium switch: 2 -> 1" << 0x00 << 0x0C;
    QTest::newRow("1,3") << 1 << 3 << "Subset 3 - Medium switch: 2 -> 1" << 0x00 << 0xC0;
    QTest::newRow("2,1") << 2 << 1 << "Subset 1 & 2 - Medium switch: 2 -> 1" << 0x06 << 0x0C;
    QTest::newRow("2,2") << 2 << 2 << "Subset 1 & 3 - Medium switch: 2 -> 1" << 0x06 << 0xC0;
    QTest::newRow("2,3") << 2 << 3 << "Subset 2 & 3 - Medium switch: 2 -> 1" << 0x00 << 0xCC;
    // With all three subsets there is nothing left to choose, so even a second number outside 1 to
    // 3 is accepted.
    QTest::newRow("3,7 ignores case2")
        << 3 << 7 << "Subset 1, 2 & 3 - Medium switch: 2 -> 1" << 0x06 << 0xCC;
}

void tst_ValveController::combinations()
{
    QFETCH(int, case1);
    QFETCH(int, case2);
    QFETCH(QString, line);
    QFETCH(int, portA);
    QFETCH(int, portB);
    Rig rig;
    rig.controller->valveSwitch2To1(case1, case2);
    QCOMPARE(rig.messages, QStringList{line});
    QCOMPARE(int(rig.board->portState(BoardPort::A)), portA);
    QCOMPARE(int(rig.board->portState(BoardPort::B)), portB);
    QCOMPARE(int(rig.board->portState(BoardPort::C)), 0);
}

// The medium column picks the call: 1 stands for the switch from 2 to 1, 2 for the switch from 1
// to 2. Each row has one number outside the table, either the count of subsets or the choice among
// them.
void tst_ValveController::pairsOutsideTheTableSendNothing_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<int>("case1");
    QTest::addColumn<int>("case2");
    QTest::newRow("2To1(2,4)") << 1 << 2 << 4;
    QTest::newRow("1To2(0,1)") << 2 << 0 << 1;
    QTest::newRow("1To2(1,0)") << 2 << 1 << 0;
    QTest::newRow("2To1(4,1)") << 1 << 4 << 1;
}

void tst_ValveController::pairsOutsideTheTableSendNothing()
{
    QFETCH(int, medium);
    QFETCH(int, case1);
    QFETCH(int, case2);
    Rig rig;
    if (medium == 1)
        rig.controller->valveSwitch2To1(case1, case2);
    else
        rig.controller->valveSwitch1To2(case1, case2);
    QCOMPARE(rig.messages, QStringList{"Error: No switch!"});
    QVERIFY(rig.link->bytes().isEmpty());
    // A refused pair does not enter the purge wait either.
    QCOMPARE(rig.time.elapsedMs(), 0);
}

void tst_ValveController::wrongValveNamesAreReportedAndStillUpdateAllPorts_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("errors");
    // Names must match exactly: a small letter or a trailing blank makes them wrong. Main is used
    // twice in a switch, set before the purge and cleared after it, so a bad name there is
    // reported twice; Input 1 is used once.
    QTest::newRow("Main a4") << 3 << "a4" << 2;
    QTest::newRow("Main 'A4 '") << 3 << "A4 " << 2;
    QTest::newRow("Input 1 X1") << 0 << "X1" << 1;
}

// A bad name costs only its own line change; the other actions and the purge wait go on. The byte
// pair that is counted needs its explicit length of 2, because its second byte is zero and would
// otherwise end the string.
void tst_ValveController::wrongValveNamesAreReportedAndStillUpdateAllPorts()
{
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(int, errors);
    Rig rig;
    SubsetValves &valves = rig.panel.map[0];
    (role == 3 ? valves.main : valves.input1) = name;
    rig.controller->valveSwitch2To1(1, 1);
    QCOMPARE(rig.messages.count(QStringLiteral("Error: Valve name inconsistent!")), errors);
    // Every one of the six valve actions still puts A, B and C on the line.
    QCOMPARE(rig.link->bytes().count(QByteArray("B\x00", 2)), 6);
    QCOMPARE(rig.time.elapsedMs(), 2000);
}

void tst_ValveController::theLaterActionDecidesALineNamedTwice()
{
    Rig rig;
    // Purge and Main on one line: Main's last action (clear) comes after Purge's (set).
    rig.panel.map[0].purge = QStringLiteral("A4");
    // A4 is set as Main, cleared as Purge, set again as Purge after the wait and finally cleared
    // as Main. Only A2 (0x02) remains, and the box for A4 has to agree with the port.
    rig.controller->valveSwitch2To1(1, 1);
    QCOMPARE(rig.board->portState(BoardPort::A), 0x02);
    QVERIFY(!rig.panel.lines[0][3]);
}

void tst_ValveController::purgeTimes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("waitMs");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<bool>("tooLong");
    QTest::newRow("2") << "2" << qint64(2000) << false << false;
    QTest::newRow("fraction") << "1.25" << qint64(1250) << false << false;
    QTest::newRow("blanks around") << " 3 " << qint64(3000) << false << false;
    QTest::newRow("zero") << "0" << qint64(0) << false << false;
    // An unusable text falls back to 2 s, the same wait as the valid "2", so only the warning
    // tells the two apart.
    QTest::newRow("empty") << "" << qint64(2000) << true << false;
    QTest::newRow("letters") << "two" << qint64(2000) << true << false;
    QTest::newRow("number then unit") << "2 s" << qint64(2000) << true << false;
    QTest::newRow("comma") << "1,5" << qint64(2000) << true << false;
    QTest::newRow("point only") << "." << qint64(2000) << true << false;
    // The form is valid but the value exceeds a double, so it counts as invalid and gets 2 s;
    // 1e300 below still fits and is cut to an hour instead.
    QTest::newRow("too large to hold") << "1e999" << qint64(2000) << true << false;
    // Numbers in every form the number format allows; a negative time waits like 0.
    QTest::newRow("point first") << ".5" << qint64(500) << false << false;
    QTest::newRow("point last") << "2." << qint64(2000) << false << false;
    QTest::newRow("plus sign") << "+3" << qint64(3000) << false << false;
    QTest::newRow("exponent") << "1.5E1" << qint64(15000) << false << false;
    QTest::newRow("negative") << "-5" << qint64(0) << false << false;
    QTest::newRow("huge negative") << "-99999999999999999999" << qint64(0) << false << false;
    // No purge waits longer than an hour.
    QTest::newRow("1000") << "1000" << qint64(1'000'000) << false << false;
    // The limit itself is allowed: 3600 waits in full without a warning, and 3600.001 is the first
    // row that is cut.
    QTest::newRow("one hour") << "3600" << qint64(3'600'000) << false << false;
    QTest::newRow("just over an hour") << "3600.001" << qint64(3'600'000) << false << true;
    QTest::newRow("huge") << "99999999999999999999" << qint64(3'600'000) << false << true;
    QTest::newRow("huge exponent") << "1e300" << qint64(3'600'000) << false << true;
}

void tst_ValveController::purgeTimes()
{
    QFETCH(QString, text);
    QFETCH(qint64, waitMs);
    QFETCH(bool, warned);
    QFETCH(bool, tooLong);
    Rig rig;
    // Set before the switch, as a wait without a bound would otherwise keep the test from ending.
    rig.endRunawayWaits();
    rig.panel.purgeTime = text;
    const int passesBefore = rig.time.processEventsCount();
    rig.controller->valveSwitch1To2(1, 1);
    QVERIFY(!rig.ranAway);
    QCOMPARE(rig.time.elapsedMs(), waitMs);
    QCOMPARE(rig.messages.contains(QStringLiteral("Warning: purge time invalid, using 2 s")),
             warned);
    QCOMPARE(rig.messages.contains(QStringLiteral("Warning: purge time too long, using 3600 s")),
             tooLong);
    // The switch from 1 to 2 logs nothing of its own, so the expected warnings, each counted as 0
    // or 1, are all there may be.
    QCOMPARE(rig.messages.size(), int(warned) + int(tooLong));
    // Events are handled at least once even when the purge time is 0.
    QVERIFY(rig.time.processEventsCount() > passesBefore);
    // The switch still ends its sequence after the bounded wait.
    QCOMPARE(rig.board->portState(BoardPort::A), 0x05);
}

void tst_ValveController::purgeWaitKeepsHandlingEventsAndSleepsBetween()
{
    Rig rig;
    // The purge starts just before a whole second ends: a whole-second clock would end a
    // 2 s purge after 1.001 s.
    rig.time.advance(999ms);
    qint64 longestSleep = 0;
    rig.time.setOnSleep([&](std::chrono::milliseconds ms) {
        longestSleep = std::max<qint64>(longestSleep, ms.count());
    });
    const qint64 start = rig.time.elapsedMs();
    rig.controller->sleepFor(2.0);
    QCOMPARE(rig.time.elapsedMs() - start, 2000);
    QVERIFY(longestSleep > 0);
    // The wait is cut into slices of at most 50 ms, so events are not held up for longer than that
    // by one sleep.
    QVERIFY(longestSleep <= 50);
    // 2000 ms in slices of 50 ms make at least 40 passes.
    QVERIFY(rig.time.processEventsCount() >= 2000 / 50);

    // A wait of zero still makes one pass through the events, and no more than one.
    const int before = rig.time.processEventsCount();
    rig.controller->sleepFor(0);
    QCOMPARE(rig.time.processEventsCount(), before + 1);
}

void tst_ValveController::waitsNeverOutlastAnHour_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qint64>("waitMs");
    QTest::newRow("one hour") << 3600.0 << qint64(3'600'000);
    QTest::newRow("1e20") << 1e20 << qint64(3'600'000);
    QTest::newRow("largest double") << std::numeric_limits<double>::max() << qint64(3'600'000);
    // Infinity is not cut to an hour as the largest finite double is; like a value that is not a
    // number, it does not wait at all.
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << qint64(0);
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << qint64(0);
    QTest::newRow("huge negative") << -1e20 << qint64(0);
}

void tst_ValveController::waitsNeverOutlastAnHour()
{
    QFETCH(double, seconds);
    QFETCH(qint64, waitMs);
    Rig rig;
    const qint64 start = rig.time.elapsedMs();
    rig.endRunawayWaits();
    rig.controller->sleepFor(seconds);
    QVERIFY(!rig.ranAway);
    QCOMPARE(rig.time.elapsedMs() - start, waitMs);
}

void tst_ValveController::switchDuringPurgeIsHeldBackUntilTheRunningOneEnds()
{
    Rig rig;
    bool asked = false;
    // Starts at -1 so that a hook that never ran cannot pass for a call that sent nothing.
    qsizetype sentByTheCall = -1;
    // Runs inside the first switch's purge. The flag limits it to one request, since the held-back
    // switch handles events in its own purge too.
    rig.time.setOnProcessEvents([&] {
        if (asked)
            return;
        asked = true;
        const qsizetype before = rig.link->bytes().size();
        rig.controller->valveSwitch1To2(1, 2);
        sentByTheCall = rig.link->bytes().size() - before;
    });
    // Returns only after the held-back switch has also run, so both results can be checked
    // straight away.
    rig.controller->valveSwitch2To1(1, 1);

    QCOMPARE(rig.messages,
             (QStringList{"Subset 1 - Medium switch: 2 -> 1",
                          "Switch held back until the running switch ends"}));
    // The call returned at once, sending nothing into the first switch's purge.
    QCOMPARE(sentByTheCall, 0);
    QCOMPARE(rig.board->portState(BoardPort::A), 0x06);
    QCOMPARE(rig.board->portState(BoardPort::B), 0x05); // subset 2 on medium 2: B1, B3
    // Two purges of 2 s, one after the other and not overlapping.
    QCOMPARE(rig.time.elapsedMs(), 4000);
    QVERIFY(!rig.controller->isSwitching());
}

void tst_ValveController::heldBackSwitchesAreBounded()
{
    Rig rig;
    bool asked = false;
    rig.time.setOnProcessEvents([&] {
        if (asked)
            return;
        asked = true;
        // Twelve requests against room for ten: the first ten are kept and the last two refused.
        for (int call = 0; call < 12; ++call)
            rig.controller->valveSwitch1To2(1, 2);
    });
    rig.controller->valveSwitch2To1(1, 1);

    const QString heldBack = QStringLiteral("Switch held back until the running switch ends");
    const QString dropped = QStringLiteral("Error: switch dropped, 10 switches already held back");
    QCOMPARE(rig.messages.count(heldBack), 10);
    QCOMPARE(rig.messages.count(dropped), 2);
    QCOMPARE(rig.messages.last(), dropped);
    // The running switch and the ten held back each purge for 2 s, 22 s in all; the dropped ones
    // take no time.
    QCOMPARE(rig.time.elapsedMs(), 11 * 2000);
    QVERIFY(!rig.controller->isSwitching());
}

void tst_ValveController::allBoxWalksTheLines_data()
{
    QTest::addColumn<bool>("startFull");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<QString>("bytes");
    // Lines change one at a time from 1 to 8, each change sending the whole port: 01, 03, 07 and
    // so on up to FF. The last byte is repeated because the port is sent once more after the walk.
    QTest::newRow("tick from clear")
        << false << true
        << "41 01 41 03 41 07 41 0F 41 1F 41 3F 41 7F 41 FF 41 FF";
    QTest::newRow("clear from full")
        << true << false
        << "41 FE 41 FC 41 F8 41 F0 41 E0 41 C0 41 80 41 00 41 00";
    // No line changes here, so only that closing write is left.
    QTest::newRow("tick when full") << true << true << "41 FF";
    QTest::newRow("clear when clear") << false << false << "41 00";
}

void tst_ValveController::allBoxWalksTheLines()
{
    QFETCH(bool, startFull);
    QFETCH(bool, tick);
    QFETCH(QString, bytes);
    Rig rig;
    // Only the panel is filled, not the board. The first byte from full is nevertheless FE, so the
    // bytes follow the boxes and not what the board sent before.
    rig.panel.lines[0].fill(startFull);
    rig.controller->allClicked(BoardPort::A, tick);
    QCOMPARE(hex(rig.link->bytes()), bytes);
}

// The port lost in the middle of a switch: the switch is not made, and says why in the
// words of the first command that failed, not in those of the ones after it.
void tst_ValveController::portLostInASwitchIsToldByItsCause()
{
    Rig rig;
    bool lost = false;
    // The first pass through the events comes during the purge, so the commands before it succeed
    // and the next one after it fails.
    rig.time.setOnProcessEvents([&] {
        if (!lost) {
            lost = true;
            rig.link->setWriteFailure(QStringLiteral("Input/output error"));
        }
    });
    const std::optional<QString> failure = rig.controller->switchNow(1, 1, 1);
    QVERIFY(lost);
    // The failed write also ends the connection, which is why the commands after it would give a
    // different reason.
    QVERIFY(!rig.board->isEnabled());
    QCOMPARE(failure, std::optional<QString>(QStringLiteral("serial port lost: Input/output error")));
    // Once lost, a later switch is told as not connected.
    QCOMPARE(rig.controller->switchNow(2, 1, 1),
             std::optional<QString>(QStringLiteral("the valve controller is not connected")));
}

// No window is needed, as FakePanel takes its place, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_ValveController)
#include "tst_valvecontroller.moc"
