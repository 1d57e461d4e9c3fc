#include "common/MessageList.h"
#include "common/TimeSource.h"
#include "valves/RecordingSerialLink.h"
#include "valves/ValveStation.h"
#include "valves/ValveWindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// Gives bytes as upper-case pairs with blanks between them, so a failed comparison shows readable
// text: the bytes 0x42 and 0x04 become "42 04".
QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// A valve window on a recording line and a manual clock. Timer1 is stopped so that
// only the test's own calls of its tick run the valve test.
struct Rig
{
    // The raw link pointer has to be taken before the move, because the station owns the link from
    // then on. The timer is stopped last, as it exists and runs once the window is built.
    Rig()
    {
        auto owned = std::make_unique<RecordingSerialLink>();
        link = owned.get();
        station = std::make_unique<ValveStation>(std::move(owned), time, QStringLiteral("3"));
        window = std::make_unique<ValveWindow>(*station);
        timer1()->stop();
    }

    // Looks the control up by type and name together, so the right name on another type of control
    // also ends the run. Callers can use the result without a null check.
    template<typename T = QCheckBox>
    T *child(const QString &name) const
    {
        T *found = window->findChild<T *>(name);
        if (!found)
            qFatal("no control %s", qPrintable(name));
        return found;
    }
    QCheckBox *box(const QString &name) const { return child(name); }
    QLineEdit *edit(const QString &name) const { return child<QLineEdit>(name); }
    QTimer *timer1() const { return child<QTimer>(QStringLiteral("Timer1")); }

    // Copies the list's lines as they stand at the call, oldest first. A test that needs later
    // lines has to call it again.
    QStringList messages() const
    {
        QStringList lines;
        const auto *list = child<MessageListView>(QStringLiteral("lstText"));
        for (int row = 0; row < list->count(); ++row)
            lines.append(list->line(row));
        return lines;
    }

    // Expects the box to be unticked, since a click toggles it and a second call would disable the
    // port. Dropping the nine set-up bytes lets a test compare just what its own actions send.
    void enable()
    {
        box(QStringLiteral("enableChk"))->click();
        link->clearBytes();
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // window goes before the station it refers to, and the clock outlives both. The link pointer
    // does not own its object and is valid as long as the station is.
    ManualTimeSource time;
    RecordingSerialLink *link = nullptr;
    std::unique_ptr<ValveStation> station;
    std::unique_ptr<ValveWindow> window;
};

} // namespace

// Qt Test calls each private slot as a test, apart from the slots ending in _data, which fill the
// table for the test of the same name. That test then runs once for each row.
class tst_ValveWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opensClosedWithItsControls();
    void enableAndDisableSendTheSetUpCommands();
    void portNumberTexts_data();
    void portNumberTexts();
    void portThatCannotBeOpenedIsReported();
    void commandsWhileDisabledWarnOnceAfterEachDisable();
    void portLostWhileOpenDisablesTheConnection();
    void lineBoxesWriteTheirPort();
    void allBoxWorksThroughTheBoxes();
    void allBoxKeepsItsOwnState();
    void enablingDoesNotWriteTheBoxes();
    void switchButtonsTakeTheSubsetBoxes();
    void switchShowsItsValvesInTheBoxes();
    void valveTestCycle();
    void valveTestEndsAfterItsCycles();
    void valveTestWithNoCycles();
    void stopWhileIdleClearsAllLines();
    void startDuringARunCountsFromOneAgain();
    void fractionalFrequencyCountsToTheSecond();
    void testFrequencyBounds_data();
    void testFrequencyBounds();
    void testCycleCountIsBounded_data();
    void testCycleCountIsBounded();
    void valveTestCycleWaitsForTheSwitchToEnd();
    void portNumberAboveTheLastPortIsRefused_data();
    void portNumberAboveTheLastPortIsRefused();
    void valveLogKeepsItsNewestLines();
};

void tst_ValveWindow::opensClosedWithItsControls()
{
    Rig rig;
    QCOMPARE(rig.window->objectName(), QStringLiteral("Form3"));
    QCOMPARE(rig.window->windowTitle(), QStringLiteral("Valve controller"));
    QVERIFY(rig.window->isWindow());
    // The heading is searched for by its text among the window's labels, so the check does not
    // depend on an object name.
    bool titled = false;
    for (const QLabel *label : rig.window->findChildren<QLabel *>())
        titled = titled || label->text() == QStringLiteral("Valve controller #1");
    QVERIFY(titled);
    QVERIFY(!rig.box(QStringLiteral("enableChk"))->isChecked());
    QCOMPARE(rig.edit(QStringLiteral("portNum"))->text(), QStringLiteral("3"));
    for (const QString port : {"A", "B", "C"}) {
        QVERIFY(!rig.box(QStringLiteral("Check_IO%1all").arg(port))->isChecked());
        for (int line = 1; line <= 8; ++line)
            QVERIFY(!rig.box(QStringLiteral("Check_IO%1%2").arg(port).arg(line))->isChecked());
    }
    QCOMPARE(rig.edit(QStringLiteral("tbSub2In2"))->text(), QStringLiteral("B4"));
    QCOMPARE(rig.edit(QStringLiteral("tbSub3Purge"))->text(), QStringLiteral("B7"));
    QCOMPARE(rig.edit(QStringLiteral("tbSub2Main"))->text(), QStringLiteral("B2"));
    QCOMPARE(rig.edit(QStringLiteral("tbPurgeTime"))->text(), QStringLiteral("2"));
    QCOMPARE(rig.edit(QStringLiteral("tbFrequency"))->text(), QStringLiteral("1"));
    QCOMPARE(rig.edit(QStringLiteral("nbIterations"))->text(), QStringLiteral("1"));
    QCOMPARE(rig.child<QPushButton>(QStringLiteral("IntensiveTestOn"))->text(),
             QStringLiteral("Start"));
    QCOMPARE(rig.child<QPushButton>(QStringLiteral("btnSwitch2To1"))->text(),
             QStringLiteral("Switch 2 to 1"));
    QCOMPARE(rig.timer1()->interval(), 100);
    QVERIFY(rig.messages().isEmpty());
    QVERIFY(rig.link->openedDevices().isEmpty());

    // The rig stops its timer, so it cannot show whether a window starts with the timer running. A
    // second window on its own station, left untouched, shows that.
    Rig running;
    running.timer1()->start();
    ValveStation station(std::make_unique<RecordingSerialLink>(), running.time);
    ValveWindow fresh(station);
    QVERIFY(fresh.findChild<QTimer *>(QStringLiteral("Timer1"))->isActive());
}

void tst_ValveWindow::enableAndDisableSendTheSetUpCommands()
{
    Rig rig;
    QCheckBox *enable = rig.box(QStringLiteral("enableChk"));
    enable->click();
    QVERIFY(enable->isChecked());
    QCOMPARE(rig.link->openedDevices(), QStringList{SerialPortNumber::deviceForNumber(3)});
    QCOMPARE(hex(rig.link->bytes()), QStringLiteral("21 41 00 21 42 00 21 43 00"));
    rig.link->clearBytes();
    // Disabling sends the same nine bytes as enabling and then closes the link, so they are
    // recorded although the port is closed by the time they are compared.
    enable->click();
    QCOMPARE(hex(rig.link->bytes()), QStringLiteral("21 41 00 21 42 00 21 43 00"));
    QVERIFY(!rig.link->isOpen());
    QCOMPARE(rig.link->closeCount(), 1);
    QVERIFY(rig.messages().isEmpty());
}

void tst_ValveWindow::portNumberTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::newRow("2.5") << "2.5" << 2;
    QTest::newRow("3.5") << "3.5" << 4;
}

void tst_ValveWindow::portNumberTexts()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    Rig rig;
    rig.edit(QStringLiteral("portNum"))->setText(text);
    rig.box(QStringLiteral("enableChk"))->click();
    QCOMPARE(rig.link->openedDevices(), QStringList{SerialPortNumber::deviceForNumber(number)});
}

void tst_ValveWindow::portNumberAboveTheLastPortIsRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("257") << "257" << "257";
    QTest::newRow("40000") << "40000" << "40000";
    // The blanks around the number are expected to be gone from the message, and the number has
    // too many digits for a 64-bit integer, so the message must come from the text and not from a
    // converted value.
    QTest::newRow("huge, as typed") << " 99999999999999999999 " << "99999999999999999999";
    // A text of 100,000 digits must be cut to its leading digits and three dots, so that one bad
    // entry cannot flood the message list.
    QTest::newRow("too long to show")
        << QString(100'000, u'9') << QStringLiteral("99999999999999999999...");
    // A place marker in the typed text is shown as typed, not filled in.
    QTest::newRow("a place marker typed") << "999%1" << "999%1";
}

void tst_ValveWindow::portNumberAboveTheLastPortIsRefused()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    Rig rig;
    QCheckBox *enable = rig.box(QStringLiteral("enableChk"));
    rig.edit(QStringLiteral("portNum"))->setText(text);
    enable->click();
    QVERIFY(!enable->isChecked());
    QVERIFY(rig.link->openedDevices().isEmpty());
    QCOMPARE(rig.messages(),
             QStringList{QStringLiteral("Error: cannot open serial port ") + error
                         + QStringLiteral(": serial ports are numbered from 1 to 256")});

    // 256 is the highest number accepted. Using the same window also shows that a refusal leaves
    // the enable box and the link ready for another try.
    rig.edit(QStringLiteral("portNum"))->setText(QStringLiteral("256"));
    enable->click();
    QVERIFY(enable->isChecked());
    QCOMPARE(rig.link->openedDevices(), QStringList{SerialPortNumber::deviceForNumber(256)});
}

void tst_ValveWindow::portThatCannotBeOpenedIsReported()
{
    Rig rig;
    QCheckBox *enable = rig.box(QStringLiteral("enableChk"));
    // This text does not begin with a number, so it counts as port 0 and is refused before the
    // link is asked to open anything.
    rig.edit(QStringLiteral("portNum"))->setText(QStringLiteral("COM3"));
    enable->click();
    QVERIFY(!enable->isChecked());
    QVERIFY(rig.link->openedDevices().isEmpty());
    QCOMPARE(rig.messages(),
             QStringList{"Error: cannot open serial port 0: serial ports are numbered from 1"});

    // A device path is passed on as it is and not read as a number. Here the link itself fails, so
    // its reason has to appear at the end of the message.
    rig.edit(QStringLiteral("portNum"))->setText(QStringLiteral("/dev/ttyUSB7"));
    rig.link->setOpenFailure(QStringLiteral("No such file or directory"));
    enable->click();
    QVERIFY(!enable->isChecked());
    QCOMPARE(rig.messages().last(),
             QStringLiteral("Error: cannot open serial port /dev/ttyUSB7: "
                            "No such file or directory"));
    QVERIFY(rig.link->bytes().isEmpty());
}

void tst_ValveWindow::commandsWhileDisabledWarnOnceAfterEachDisable()
{
    const QString warning = QStringLiteral("Warning: port closed, valve commands not sent");
    Rig rig;
    rig.box(QStringLiteral("Check_IOA1"))->click();
    rig.box(QStringLiteral("Check_IOA2"))->click();
    QCOMPARE(rig.messages(), QStringList{warning});
    QCOMPARE(rig.window->portState(BoardPort::A), 0x03);

    // Enabling and disabling again makes the next unsent command warn once more. The two commands
    // that follow share that second warning.
    rig.enable();
    rig.box(QStringLiteral("enableChk"))->click();
    rig.box(QStringLiteral("Check_IOA3"))->click();
    rig.window->vbPortB();
    QCOMPARE(rig.messages(), (QStringList{warning, warning}));
    // These nine bytes come from the disable, as the rig dropped those of the enable. The commands
    // on the closed port add nothing.
    QCOMPARE(hex(rig.link->bytes()), QStringLiteral("21 41 00 21 42 00 21 43 00"));
}

void tst_ValveWindow::portLostWhileOpenDisablesTheConnection()
{
    Rig rig;
    QCheckBox *enable = rig.box(QStringLiteral("enableChk"));
    rig.enable();
    // The failure is set after the port is open, so it is the next write, caused by the click
    // below, that loses the port.
    rig.link->setWriteFailure(QStringLiteral("Input/output error"));
    rig.box(QStringLiteral("Check_IOA1"))->click();
    QVERIFY(!enable->isChecked());
    QVERIFY(!rig.link->isOpen());
    // The switch still runs and logs its own line with the port lost. The warning after it shows
    // that a lost port counts as a disable for the once-only warning.
    rig.window->valveSwitch2To1(1, 1);
    QCOMPARE(rig.messages(),
             (QStringList{"Error: serial port lost: Input/output error",
                          "Subset 1 - Medium switch: 2 -> 1",
                          "Warning: port closed, valve commands not sent"}));

    // A failure the line notices by itself, outside a write.
    rig.link->setWriteFailure({});
    // The write failure has been cleared first, since enabling writes the set-up bytes and would
    // lose the port again.
    enable->click();
    QVERIFY(enable->isChecked());
    rig.link->failNow(QStringLiteral("Device unplugged"));
    QVERIFY(!enable->isChecked());
    QCOMPARE(rig.messages().last(), QStringLiteral("Error: serial port lost: Device unplugged"));
}

void tst_ValveWindow::lineBoxesWriteTheirPort()
{
    Rig rig;
    rig.enable();
    rig.box(QStringLiteral("Check_IOB3"))->click();
    QCOMPARE(hex(rig.link->bytes()), QStringLiteral("42 04"));
    rig.link->clearBytes();
    rig.box(QStringLiteral("Check_IOC1"))->click();
    rig.box(QStringLiteral("Check_IOC8"))->click();
    rig.link->clearBytes();
    rig.window->vbPortC();
    QCOMPARE(hex(rig.link->bytes()), QStringLiteral("43 81"));
}

void tst_ValveWindow::allBoxWorksThroughTheBoxes()
{
    Rig rig;
    rig.enable();
    rig.box(QStringLiteral("Check_IOAall"))->click();
    // Each of the eight boxes writes the port as it changes, so the byte grows from 01 to FF by
    // one line at a time. The ninth write comes after the boxes and repeats the final state.
    QCOMPARE(hex(rig.link->bytes()),
             QStringLiteral("41 01 41 03 41 07 41 0F 41 1F 41 3F 41 7F 41 FF 41 FF"));
    for (int line = 1; line <= 8; ++line)
        QVERIFY(rig.box(QStringLiteral("Check_IOA%1").arg(line))->isChecked());
    QVERIFY(!rig.box(QStringLiteral("Check_IOB1"))->isChecked());
    rig.link->clearBytes();
    rig.box(QStringLiteral("Check_IOAall"))->click();
    QCOMPARE(hex(rig.link->bytes()),
             QStringLiteral("41 FE 41 FC 41 F8 41 F0 41 E0 41 C0 41 80 41 00 41 00"));
}

void tst_ValveWindow::allBoxKeepsItsOwnState()
{
    Rig rig;
    rig.enable();
    QCheckBox *all = rig.box(QStringLiteral("Check_IOBall"));
    all->click();
    // Clearing one line must not untick the box for the whole port, which keeps what the user last
    // set and does not follow the eight lines.
    rig.box(QStringLiteral("Check_IOB4"))->click();
    QVERIFY(all->isChecked());
    rig.link->clearBytes();
    // Already ticked: the boxes that hold their state send nothing of their own.
    rig.box(QStringLiteral("Check_IOB4"))->click();
    rig.link->clearBytes();
    all->click();
    // Eight boxes change and each writes once, and the closing write of the port makes nine.
    QCOMPARE(rig.link->writes().size(), 9);
    QCOMPARE(hex(rig.link->writes().last()), QStringLiteral("42 00"));

    rig.box(QStringLiteral("Check_IOB2"))->click();
    rig.link->clearBytes();
    all->click(); // ticked again while only line 2 is set: line 2 sends nothing
    QCOMPARE(hex(rig.link->bytes()),
             QStringLiteral("42 03 42 07 42 0F 42 1F 42 3F 42 7F 42 FF 42 FF"));
}

void tst_ValveWindow::enablingDoesNotWriteTheBoxes()
{
    Rig rig;
    rig.box(QStringLiteral("Check_IOA2"))->click();
    rig.box(QStringLiteral("enableChk"))->click();
    QCOMPARE(hex(rig.link->bytes()), QStringLiteral("21 41 00 21 42 00 21 43 00"));
    QCOMPARE(rig.window->portState(BoardPort::A), 0x00);
    rig.link->clearBytes();
    rig.box(QStringLiteral("Check_IOA1"))->click();
    QCOMPARE(hex(rig.link->bytes()), QStringLiteral("41 03"));
}

void tst_ValveWindow::switchButtonsTakeTheSubsetBoxes()
{
    Rig rig;
    rig.enable();
    auto *to1 = rig.child<QPushButton>(QStringLiteral("btnSwitch2To1"));
    auto *to2 = rig.child<QPushButton>(QStringLiteral("btnSwitch1To2"));
    to1->click();
    QCOMPARE(rig.messages(), QStringList{"Warning: Select subset(s) to switch!"});
    QVERIFY(rig.link->bytes().isEmpty());

    // The subset boxes just select what the buttons act on, so setting them directly is enough;
    // the valves move when a button is clicked.
    rig.box(QStringLiteral("cbSub1"))->setChecked(true);
    rig.box(QStringLiteral("cbSub3"))->setChecked(true);
    to1->click();
    QCOMPARE(rig.messages().last(), QStringLiteral("Subset 1 & 3 - Medium switch: 2 -> 1"));
    QCOMPARE(rig.window->portState(BoardPort::A), 0x06);
    QCOMPARE(rig.window->portState(BoardPort::B), 0xC0);

    // The switch from 1 to 2 logs no line, unlike the one from 2 to 1, so the number of messages
    // has to stay the same.
    const int lines = int(rig.messages().size());
    to2->click();
    QCOMPARE(rig.messages().size(), lines);
    QCOMPARE(rig.window->portState(BoardPort::A), 0x05);
    QCOMPARE(rig.window->portState(BoardPort::B), 0x50);
}

void tst_ValveWindow::switchShowsItsValvesInTheBoxes()
{
    Rig rig;
    rig.enable();
    rig.edit(QStringLiteral("tbPurgeTime"))->setText(QStringLiteral("0.5"));
    rig.window->valveSwitch2To1(1, 1);
    // The purge time is read in seconds and may have a fraction: 0.5 becomes a pause of 500 ms,
    // which the manual clock counts without real waiting.
    QCOMPARE(rig.time.elapsedMs(), 500);
    QVERIFY(!rig.box(QStringLiteral("Check_IOA1"))->isChecked());
    QVERIFY(rig.box(QStringLiteral("Check_IOA2"))->isChecked());
    QVERIFY(rig.box(QStringLiteral("Check_IOA3"))->isChecked());
    QVERIFY(!rig.box(QStringLiteral("Check_IOA4"))->isChecked());

    rig.link->clearBytes();
    rig.window->checkValve(QStringLiteral("C8"), 1);
    // Port C goes out twice: first by itself, then as part of a write of the three ports, in which
    // port A still holds the 06 left by the switch.
    QCOMPARE(hex(rig.link->bytes()), QStringLiteral("43 80 41 06 42 00 43 80"));
    QVERIFY(rig.box(QStringLiteral("Check_IOC8"))->isChecked());
}

void tst_ValveWindow::valveTestCycle()
{
    Rig rig;
    rig.enable();
    rig.child<QPushButton>(QStringLiteral("IntensiveTestOn"))->click();
    QCOMPARE(rig.messages(), QStringList{"Test started ..."});
    rig.window->Timer1_Timer();
    QVERIFY(rig.link->bytes().isEmpty()); // the clock has not yet moved past the start

    struct Pause
    {
        QByteArray sentSoFar;
        qint64 ms;
    };
    // One entry is kept per pause, with the bytes sent before it began. That ties each wait to the
    // step it follows, which the final byte record alone could not show.
    QList<Pause> pauses;
    rig.time.setOnSleep([&](std::chrono::milliseconds ms) {
        pauses.append({rig.link->bytes(), qint64(ms.count())});
    });
    rig.time.advance(1s);
    rig.window->Timer1_Timer();

    // The first part makes 72 single-port writes. The second makes 60, which is 20 steps of the
    // three ports together.
    QCOMPARE(rig.link->writes().size(), 72 + 60);
    QCOMPARE(hex(pauses.at(0).sentSoFar), QStringLiteral("41 01"));
    QCOMPARE(pauses.at(0).ms, 200);
    QCOMPARE(hex(pauses.at(1).sentSoFar.right(2)), QStringLiteral("41 02"));
    QCOMPARE(hex(pauses.at(71).sentSoFar.right(2)), QStringLiteral("43 00"));
    QCOMPARE(pauses.at(71).ms, 200);
    // Entry 72 is the first pause of the second part: the step before it turned on all lines of
    // the three ports, and the pause is now 500 ms, not 200.
    QCOMPARE(hex(pauses.at(72).sentSoFar.right(6)), QStringLiteral("41 FF 42 FF 43 FF"));
    QCOMPARE(pauses.at(72).ms, 500);
    QCOMPARE(hex(rig.link->bytes().right(6)), QStringLiteral("41 00 42 00 43 00"));
    // 72 pauses of 200 ms are 14,400 ms and 20 pauses of 500 ms are 10,000 ms, together 24,400 ms.
    QCOMPARE(rig.time.totalSleptMs(), 24400);
    QCOMPARE(rig.messages(), (QStringList{"Test started ...", "1"}));
    // The test writes the board, not the boxes.
    QVERIFY(!rig.box(QStringLiteral("Check_IOA1"))->isChecked());
}

void tst_ValveWindow::valveTestEndsAfterItsCycles()
{
    Rig rig;
    rig.enable();
    rig.window->IntensiveTestOn_Click();
    rig.time.advance(1s);
    rig.window->Timer1_Timer(); // cycle 1, about 24.4 s
    // Cleared after the one cycle, so the empty record at the end shows that neither the early
    // ticks nor the end of the test sends anything.
    rig.link->clearBytes();
    rig.time.advance(30s);
    rig.window->Timer1_Timer(); // 55 s after the cycle began: not yet due
    QCOMPARE(rig.messages().last(), QStringLiteral("1"));
    rig.time.advance(6s);
    rig.window->Timer1_Timer(); // exactly 60 s: the clock must be later than the due time
    QCOMPARE(rig.messages().last(), QStringLiteral("1"));
    rig.time.advance(1s);
    rig.window->Timer1_Timer();
    // The run does not end with its last cycle but at the tick where the next one would be due, so
    // it still counts as running for the rest of that minute.
    QCOMPARE(rig.messages().last(), QStringLiteral("Test over !"));
    QVERIFY(!rig.window->isTestRunning());
    rig.time.advance(120s);
    rig.window->Timer1_Timer();
    QVERIFY(rig.link->bytes().isEmpty());
    QCOMPARE(rig.messages().size(), 3);
}

void tst_ValveWindow::valveTestWithNoCycles()
{
    Rig rig;
    rig.enable();
    // A text without a number counts as 0 cycles. The first due tick then ends the run before any
    // valve is moved.
    rig.edit(QStringLiteral("nbIterations"))->setText(QStringLiteral("none"));
    rig.window->IntensiveTestOn_Click();
    rig.time.advance(1s);
    rig.window->Timer1_Timer();
    QCOMPARE(rig.messages(), (QStringList{"Test started ...", "Test over !"}));
    QVERIFY(rig.link->bytes().isEmpty());
}

void tst_ValveWindow::stopWhileIdleClearsAllLines()
{
    Rig rig;
    rig.enable();
    rig.child<QPushButton>(QStringLiteral("IntensiveTestOff"))->click();
    // Stopping does not depend on a running test: it switches off the lines of the three ports and
    // logs its message either way.
    QCOMPARE(hex(rig.link->bytes()), QStringLiteral("41 00 42 00 43 00"));
    QCOMPARE(rig.messages(), QStringList{"Test interrupted!"});
}

void tst_ValveWindow::startDuringARunCountsFromOneAgain()
{
    Rig rig;
    rig.enable();
    rig.edit(QStringLiteral("nbIterations"))->setText(QStringLiteral("3"));
    // With no gap between cycles, a tick runs one as soon as the clock is past the start of the
    // last.
    rig.edit(QStringLiteral("tbFrequency"))->setText(QStringLiteral("0"));
    rig.window->IntensiveTestOn_Click();
    rig.time.advance(1s);
    rig.window->Timer1_Timer();
    rig.time.advance(1s);
    rig.window->Timer1_Timer();
    // Pressed after two of three cycles. Without a reset of the count the next line would be 3 and
    // not 1.
    rig.window->IntensiveTestOn_Click();
    rig.time.advance(1s);
    rig.window->Timer1_Timer();
    QCOMPARE(rig.messages(),
             (QStringList{"Test started ...", "1", "2", "Test started ...", "1"}));
}

void tst_ValveWindow::fractionalFrequencyCountsToTheSecond()
{
    Rig rig;
    rig.enable();
    rig.edit(QStringLiteral("nbIterations"))->setText(QStringLiteral("2"));
    rig.edit(QStringLiteral("tbFrequency"))->setText(QStringLiteral("0.5"));
    rig.window->IntensiveTestOn_Click();
    rig.time.advance(1s);
    // Taken before the tick, because the tick itself moves the clock by the pauses of its cycle.
    const qint64 cycleStart = rig.time.elapsedMs();
    rig.window->Timer1_Timer();
    // Due 30 s after the cycle began; "later than" the due time needs the next second.
    rig.time.setNow(rig.time.now().addSecs(30 - 24));
    rig.window->Timer1_Timer();
    // 24.4 s of cycle plus 6 s is 30.4 s since the start, yet nothing is due: the fraction of a
    // second does not count, and 30 is not later than 30.
    QCOMPARE(rig.messages().size(), 2);
    rig.time.advance(1s);
    rig.window->Timer1_Timer();
    QCOMPARE(rig.messages().last(), QStringLiteral("2"));
    // Even with the time of both cycles the span stays under a minute, which it could not if 0.5
    // were taken as a whole minute.
    QVERIFY(rig.time.elapsedMs() - cycleStart < 60'000);
}

void tst_ValveWindow::testFrequencyBounds_data()
{
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<qint64>("gapSeconds");
    QTest::addColumn<bool>("tooLong");
    // 7 days of 24 hours of 60 minutes are 10080 minutes, or 604,800 seconds. This is the longest
    // gap taken without a warning.
    QTest::newRow("one week") << "10080" << qint64(604'800) << false;
    QTest::newRow("just over a week") << "10080.5" << qint64(604'800) << true;
    QTest::newRow("huge") << "99999999999999999999" << qint64(604'800) << true;
    QTest::newRow("too long to hold") << QString(100'000, u'9') << qint64(604'800) << true;
    // Below 0 counts as 0, as a text without a number does: no gap between cycles.
    QTest::newRow("negative") << "-5" << qint64(0) << false;
    QTest::newRow("huge negative") << "-99999999999999999999" << qint64(0) << false;
}

void tst_ValveWindow::testFrequencyBounds()
{
    QFETCH(QString, frequency);
    QFETCH(qint64, gapSeconds);
    QFETCH(bool, tooLong);
    // The warning quotes at most 40 characters of the entry and then three dots, so the expected
    // text is cut in the same way.
    const QString shown = frequency.size() > 40 ? frequency.left(40) + "..." : frequency;
    const QString warning = "Warning: test frequency \"" + shown
                            + "\" is over 10080 min; 10080 min used";
    Rig rig;
    rig.enable();
    rig.edit(QStringLiteral("tbFrequency"))->setText(frequency);
    rig.edit(QStringLiteral("nbIterations"))->setText(QStringLiteral("3"));
    rig.window->IntensiveTestOn_Click();
    rig.time.advance(1s);
    // The gap is counted from the start of a cycle and not from its end, so the start is noted
    // before the tick.
    const QDateTime firstStart = rig.time.now();
    rig.window->Timer1_Timer();
    QCOMPARE(rig.messages().last(), QStringLiteral("1"));

    // With a gap of 0 there is no waiting tick to check, as the pauses of the first cycle have
    // already moved the clock past the due time.
    if (gapSeconds > 0) {
        rig.time.setNow(firstStart.addSecs(gapSeconds));
        rig.window->Timer1_Timer(); // the clock must be later than the due time
        QCOMPARE(rig.messages().last(), QStringLiteral("1"));
        rig.time.advance(1s);
    }
    rig.window->Timer1_Timer();
    QCOMPARE(rig.messages().last(), QStringLiteral("2"));
    // Said once for the run, not at every cycle.
    QCOMPARE(rig.messages().count(warning), tooLong ? 1 : 0);
    // The warning belongs right after "Test started ...", so it is in the list before the first
    // cycle number.
    if (tooLong)
        QCOMPARE(rig.messages().at(1), warning);
}

void tst_ValveWindow::testCycleCountIsBounded_data()
{
    QTest::addColumn<QString>("cycles");
    QTest::addColumn<bool>("tooMany");
    QTest::newRow("one million") << "1000000" << false;
    QTest::newRow("one more") << "1000001" << true;
    QTest::newRow("huge") << "99999999999999999999" << true;
    QTest::newRow("too long to hold") << QString(100'000, u'9') << true;
}

void tst_ValveWindow::testCycleCountIsBounded()
{
    QFETCH(QString, cycles);
    QFETCH(bool, tooMany);
    const QString shown = cycles.size() > 40 ? cycles.left(40) + "..." : cycles;
    const QString warning = "Warning: test cycles \"" + shown + "\" is over 1000000; 1000000 used";
    Rig rig;
    rig.enable();
    rig.edit(QStringLiteral("tbFrequency"))->setText(QStringLiteral("0"));
    rig.edit(QStringLiteral("nbIterations"))->setText(cycles);
    rig.window->IntensiveTestOn_Click();
    rig.time.advance(1s);
    // Two ticks follow without moving the clock between them, because the pauses of the first
    // cycle already make the second one due.
    rig.window->Timer1_Timer();
    rig.window->Timer1_Timer();
    const QStringList expected = tooMany
        ? QStringList{"Test started ...", warning, "1", "2"}
        : QStringList{"Test started ...", "1", "2"};
    QCOMPARE(rig.messages(), expected);

    // A new run says it again.
    rig.window->IntensiveTestOn_Click();
    rig.time.advance(1s);
    rig.window->Timer1_Timer();
    QCOMPARE(rig.messages().count(warning), tooMany ? 2 : 0);
}

void tst_ValveWindow::valveTestCycleWaitsForTheSwitchToEnd()
{
    Rig rig;
    rig.enable();
    rig.window->IntensiveTestOn_Click();
    rig.time.advance(1s);
    qsizetype sentByTicks = 0;
    // Stands for a timer that fires whenever the switch lets events be handled. The difference in
    // bytes around the tick separates what the tick sends from what the switch sends.
    rig.time.setOnProcessEvents([&] {
        const qsizetype before = rig.link->bytes().size();
        rig.window->Timer1_Timer();
        sentByTicks += rig.link->bytes().size() - before;
    });
    rig.window->valveSwitch2To1(1, 1);
    // Removed before the next tick, since a cycle that handles events would otherwise call the
    // tick again from inside itself.
    rig.time.setOnProcessEvents({});
    QCOMPARE(sentByTicks, 0);
    QCOMPARE(rig.window->portState(BoardPort::A), 0x06);
    QCOMPARE(rig.messages(),
             (QStringList{"Test started ...", "Subset 1 - Medium switch: 2 -> 1"}));

    rig.link->clearBytes();
    rig.window->Timer1_Timer();
    // The cycle held back by the switch was put off and not lost: the first tick afterwards runs
    // it in full, 72 plus 60 writes.
    QCOMPARE(rig.link->writes().size(), 132);
    QCOMPARE(rig.messages().last(), QStringLiteral("1"));
}

void tst_ValveWindow::valveLogKeepsItsNewestLines()
{
    Rig rig;
    // On a closed port a cycle only logs: "Test started ...", one port warning, then the
    // cycle numbers, 5002 lines in all.
    rig.edit(QStringLiteral("tbFrequency"))->setText(QStringLiteral("0"));
    rig.edit(QStringLiteral("nbIterations"))->setText(QStringLiteral("5000"));
    rig.window->IntensiveTestOn_Click();
    rig.time.advance(1s);
    // The port was never enabled. The clock is not advanced in this loop, so each tick has to find
    // the next cycle due for the last number to reach 5000.
    for (int cycle = 1; cycle <= 5000; ++cycle)
        rig.window->Timer1_Timer();
    const QStringList lines = rig.messages();
    // The list holds 5000 lines at most. Of the 5002 logged, the two oldest go, the start line and
    // the port warning, which leaves cycle number 1 at the top.
    QCOMPARE(lines.size(), 5000);
    QCOMPARE(lines.first(), QStringLiteral("1"));
    QCOMPARE(lines.last(), QStringLiteral("5000"));
}

// Supplies the main function that runs the slots above. The include after it is needed because the
// class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(tst_ValveWindow)
#include "tst_valvewindow.moc"
