/*
 * Drives the valve window over real device paths, either a pseudo-terminal opened by the test or a
 * simulator running as its own process. A box click or a switch call passes through window,
 * station and serial link to the device, and the test compares the bytes or text lines that come
 * out at the far end. The program's waits run on a manual clock, whose sleep hook lets a test look
 * at the line in the middle of a sequence, while reads from the line and waits on the child
 * process take real time. Standard output has to be redirected before a simulator starts, because
 * the child inherits it at that moment.
 */
#include "common/MessageList.h"
#include "app/SimulatedInstruments.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "valves/PseudoTerminal.h"
#include "valves/QtSerialLink.h"
#include "valves/SimulatedBoard.h"
#include "valves/ValveStation.h"
#include "valves/ValveWindow.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// Everything that reaches the board's end of the line within a short while.
QByteArray drain(PseudoTerminal &board)
{
    QByteArray bytes = board.readAvailable(500ms);
    // Bytes can arrive in several pieces, so reading goes on until a further 20 ms bring nothing.
    // An idle line costs both waits and gives an empty array.
    for (QByteArray more = board.readAvailable(20ms); !more.isEmpty();
         more = board.readAvailable(20ms))
        bytes.append(more);
    return bytes;
}

// While it lives, this process's standard output goes to a file, and so does that of
// every child started meanwhile, which keeps it after this is gone.
class StandardOutputToFile
{
public:
    explicit StandardOutputToFile(const QString &path)
    {
        // Text still in the buffer belongs to the old output; without this flush it would end up
        // in the file.
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        // O_CLOEXEC applies to this descriptor alone. The copy that dup2 makes on standard output
        // does not carry the flag, so children do inherit that one.
        const int file = ::open(QFile::encodeName(path).constData(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The order matters: if the old output could not be saved or the file not opened, dup2 is
        // not reached and standard output stays as it was.
        m_redirected = m_saved >= 0 && file >= 0 && ::dup2(file, STDOUT_FILENO) >= 0;
        if (file >= 0)
            ::close(file);
    }
    ~StandardOutputToFile()
    {
        // What was printed during the redirection must reach the file before the old output comes
        // back.
        std::fflush(stdout);
        if (m_saved >= 0) {
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
        }
    }
    // A copy would restore and close the same saved descriptor a second time.
    StandardOutputToFile(const StandardOutputToFile &) = delete;
    StandardOutputToFile &operator=(const StandardOutputToFile &) = delete;

    // The constructor reports no failure by itself, so a test checks this before it starts a
    // child.
    bool redirected() const { return m_redirected; }

private:
    int m_saved = -1;
    bool m_redirected = false;
};

// The file's text once it holds a whole line that begins with the wanted text, or what it
// holds when the deadline passes. It waits on another process, so in real time, and it
// handles no event.
QString waitForLine(const QString &path, const QString &wanted, std::chrono::seconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    QString text;
    for (;;) {
        // Opened anew on each pass, so every read starts at the beginning and includes what the
        // other process has added since.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            text = QString::fromLocal8Bit(file.readAll());
        const qsizetype at = text.indexOf(wanted);
        // The line end is required because a read can catch a line half written. The test for at
        // >= 0 must come first: indexOf takes -1 as a start at the last character, so any text
        // ending in a line break would pass. The deadline is looked at after the read, so the file
        // is read at least once.
        if ((at >= 0 && text.indexOf(QLatin1Char('\n'), at) >= 0)
            || std::chrono::steady_clock::now() >= end)
            return text;
        std::this_thread::sleep_for(20ms);
    }
}

// The valve window on the platform's serial port, pointed at a device path.
struct Rig
{
    explicit Rig(const QString &device)
        : station(std::make_unique<QtSerialLink>(), time, device)
        , window(station)
    {
        // With the timer stopped, a test cycle advances only when a test calls Timer1_Timer
        // itself.
        window.findChild<QTimer *>(QStringLiteral("Timer1"))->stop();
    }

    // Gives null for a name no box has; the callers click the result unchecked, so the name must
    // exist.
    QCheckBox *box(const QString &name) { return window.findChild<QCheckBox *>(name); }
    QStringList messages()
    {
        QStringList lines;
        const auto *list = window.findChild<MessageListView *>(QStringLiteral("lstText"));
        for (int row = 0; row < list->count(); ++row)
            lines.append(list->line(row));
        return lines;
    }

    // The order of these members counts: the station is built with the clock and the window with
    // the station, and they are destroyed in reverse.
    ManualTimeSource time;
    ValveStation station;
    ValveWindow window;
};

} // namespace

class tst_SerialLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void switchSequenceArrivesByteForByte();
    void portThatDoesNotExistIsReported();
    void lineClosedUnderAnOpenConnectionIsReported();
    void boardSimulatorShowsTheLines();
    void simulatedBoardRunsBesideTheProgram();
    void boardLinesAppearWhileATestCycleHoldsTheThread();
    void workbenchGivesTheValveWindowTheSerialPort();
};

void tst_SerialLine::switchSequenceArrivesByteForByte()
{
    PseudoTerminal board;
    QVERIFY2(board.open(false), qPrintable(board.errorString()));
    Rig rig(board.devicePath());
    rig.box(QStringLiteral("enableChk"))->click();
    QVERIFY(rig.box(QStringLiteral("enableChk"))->isChecked());
    // Each port gets three bytes: 21, the port's letter (41 is A, 42 is B, 43 is C) and a zero.
    QCOMPARE(hex(drain(board)), QStringLiteral("21 41 00 21 42 00 21 43 00"));

    // What the board has seen when the purge wait begins: nothing may wait behind it.
    QByteArray atPurge;
    bool purging = false;
    // Only the first sleep drains the line; later ones must not, or bytes sent after the purge
    // could be lost to the final comparison.
    rig.time.setOnSleep([&](std::chrono::milliseconds) {
        if (!purging) {
            purging = true;
            atPurge = drain(board);
        }
    });
    rig.window.valveSwitch2To1(1, 1);
    QCOMPARE(hex(atPurge), QStringLiteral("41 02 41 02 42 00 43 00 "
                                          "41 0A 41 0A 42 00 43 00 "
                                          "41 0A 42 00 43 00 "
                                          "41 0A 42 00 43 00"));
    // After the wait A3 joins A2 and A4 (02 + 04 + 08 = 0E), then A4 goes off, leaving 06.
    QCOMPARE(hex(drain(board)),
             QStringLiteral("41 0E 41 0E 42 00 43 00 41 06 41 06 42 00 43 00"));
    QCOMPARE(rig.messages(), QStringList{"Subset 1 - Medium switch: 2 -> 1"});

    // The second click closes the connection, which sends the same three set-up commands again.
    rig.box(QStringLiteral("enableChk"))->click();
    QCOMPARE(hex(drain(board)), QStringLiteral("21 41 00 21 42 00 21 43 00"));
}

void tst_SerialLine::portThatDoesNotExistIsReported()
{
    const QString device = QStringLiteral("/dev/no-such-valve-board");
    Rig rig(device);
    rig.box(QStringLiteral("enableChk"))->click();
    QVERIFY(!rig.box(QStringLiteral("enableChk"))->isChecked());
    QCOMPARE(rig.messages().size(), 1);
    QVERIFY2(rig.messages().at(0).startsWith(
                 QStringLiteral("Error: cannot open serial port %1: ").arg(device)),
             qPrintable(rig.messages().at(0)));
    QVERIFY(rig.messages().at(0).size() > 40); // the reason follows the device
    rig.box(QStringLiteral("Check_IOA1"))->click();
    QCOMPARE(rig.messages().last(),
             QStringLiteral("Warning: port closed, valve commands not sent"));
}

void tst_SerialLine::lineClosedUnderAnOpenConnectionIsReported()
{
    auto board = std::make_unique<PseudoTerminal>();
    QVERIFY2(board->open(false), qPrintable(board->errorString()));
    Rig rig(board->devicePath());
    rig.box(QStringLiteral("enableChk"))->click();
    QVERIFY(rig.box(QStringLiteral("enableChk"))->isChecked());
    // Destroying the pseudo-terminal closes the board's end while the window still holds its own
    // end open.
    board.reset();

    rig.box(QStringLiteral("Check_IOA1"))->click();
    rig.time.processEvents();
    rig.window.valveSwitch2To1(1, 1); // the experiment goes on without the board
    QVERIFY(!rig.box(QStringLiteral("enableChk"))->isChecked());
    const QStringList lines = rig.messages();
    QVERIFY2(!lines.isEmpty()
                 && lines.at(0).startsWith(QStringLiteral("Error: serial port lost: ")),
             qPrintable(lines.join(QLatin1Char('|'))));
    // The switch issues many commands after the loss, yet the warning may appear once only.
    QCOMPARE(lines.count(QStringLiteral("Warning: port closed, valve commands not sent")), 1);
}

void tst_SerialLine::boardSimulatorShowsTheLines()
{
    QProcess simulator;
    simulator.start(QStringLiteral(BOARDSIM_PATH), {QStringLiteral("--until-stdin-closes")});
    QVERIFY2(simulator.waitForStarted(5000), qPrintable(simulator.errorString()));
    QVERIFY(simulator.waitForReadyRead(5000));
    // The simulator's first line is the path of its device; the lines about commands follow it.
    const QString device = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    QVERIFY2(device.startsWith(QLatin1Char('/')), qPrintable(device));

    {
        Rig rig(device);
        rig.box(QStringLiteral("enableChk"))->click();
        rig.box(QStringLiteral("Check_IOA2"))->click();
        rig.box(QStringLiteral("Check_IOA3"))->click();
        rig.box(QStringLiteral("enableChk"))->click();
        QVERIFY(rig.messages().isEmpty());
    }

    QByteArray shown;
    // Eight lines are due: three set-ups on connecting, one for each of the two boxes, and three
    // set-ups on disconnecting. The loop also ends if 5 s pass without output, and the size check
    // then fails.
    while (shown.count('\n') < 8 && simulator.waitForReadyRead(5000))
        shown.append(simulator.readAll());
    const QStringList lines = QString::fromLocal8Bit(shown).split(QLatin1Char('\n'),
                                                                  Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 8);
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("set-up A 0x00")), qPrintable(lines.at(0)));
    QCOMPARE(lines.at(3).simplified(),
             QStringLiteral("A <- 0x02 A .2...... B ........ C ........"));
    QCOMPARE(lines.at(4).simplified(),
             QStringLiteral("A <- 0x06 A .23..... B ........ C ........"));
    QVERIFY(lines.at(7).startsWith(QStringLiteral("set-up C 0x00")));

    // The simulator was started to run until its input closes, so this is what ends it.
    simulator.closeWriteChannel();
    QVERIFY(simulator.waitForFinished(5000));
    QCOMPARE(simulator.exitCode(), 0);
}

void tst_SerialLine::simulatedBoardRunsBesideTheProgram()
{
    SimulatedBoard board;
    QString error;
    QVERIFY(!board.start(QStringLiteral("/nonexistent/timelapse-boardsim"), &error));
    QVERIFY(error.startsWith(QStringLiteral("cannot start /nonexistent/timelapse-boardsim")));

    // The board's lines go to the standard output the simulator inherits; keep them out
    // of the test log.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Checked only after the block, when standard output is back, so that a failure message
    // reaches the test log and not the file.
    bool started = false;
    {
        const StandardOutputToFile output(dir.filePath(QStringLiteral("board.txt")));
        QVERIFY(output.redirected());
        started = board.start(QStringLiteral(BOARDSIM_PATH), &error);
    }
    QVERIFY2(started, qPrintable(error));
    QVERIFY(board.devicePath().startsWith(QStringLiteral("/dev/")));
    {
        Rig rig(board.devicePath());
        rig.box(QStringLiteral("enableChk"))->click();
        rig.box(QStringLiteral("Check_IOC8"))->click();
        QVERIFY(rig.box(QStringLiteral("enableChk"))->isChecked());
        QVERIFY(rig.messages().isEmpty());
    }
    board.stop();
    QVERIFY(!board.isRunning());
}

// A test cycle holds the thread for half a minute with no event handled, so the board's
// lines must reach the program's standard output without passing through it.
void tst_SerialLine::boardLinesAppearWhileATestCycleHoldsTheThread()
{
    // Declared before the board, so the folder is removed after the board object is gone.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString shownPath = dir.filePath(QStringLiteral("stdout.txt"));
    SimulatedBoard board;
    QString error;
    bool started = false;
    {
        const StandardOutputToFile output(shownPath);
        QVERIFY(output.redirected());
        started = board.start(QStringLiteral(BOARDSIM_PATH), &error);
    }
    QVERIFY2(started, qPrintable(error));
    QVERIFY(board.devicePath().startsWith(QStringLiteral("/dev/")));

    Rig rig(board.devicePath());
    rig.box(QStringLiteral("enableChk"))->click();
    QVERIFY(rig.box(QStringLiteral("enableChk"))->isChecked());

    // At the cycle's first pause the board has had 41 01 and nothing after it.
    const QString firstLine = QStringLiteral("board: A <- 0x01");
    QString atFirstPause;
    int pauses = 0;
    // Only the first pause waits for the file. The hook blocks this thread without handling
    // events, so the line can appear only if the simulator writes it unaided.
    rig.time.setOnSleep([&](std::chrono::milliseconds) {
        if (pauses++ == 0)
            atFirstPause = waitForLine(shownPath, firstLine, 10s);
    });
    rig.window.IntensiveTestOn_Click();
    rig.time.advance(1s);
    rig.window.Timer1_Timer();
    QCOMPARE(pauses, 92); // the cycle ran: 72 pattern pauses and 20 flash pauses

    const QStringList lines = atFirstPause.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Three set-up lines and the first valve command.
    QCOMPARE(lines.size(), 4);
    // Only the board's lines: the device path came over a pipe of its own.
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("board: set-up A 0x00")),
             qPrintable(lines.at(0)));
    QCOMPARE(lines.at(3).simplified(),
             QStringLiteral("board: A <- 0x01 A 1....... B ........ C ........"));
}

void tst_SerialLine::workbenchGivesTheValveWindowTheSerialPort()
{
    PseudoTerminal board;
    QVERIFY2(board.open(false), qPrintable(board.errorString()));
    QTemporaryDir home;
    ManualTimeSource time;
    ScriptedSaveDialog dialog;
    WorkbenchOptions options;
    options.paths.home = home.path();
    options.defaultPort = board.devicePath();
    SimulatedWorkbench bench(time, dialog, options);

    ValveWindow &window = bench.valveWindow();
    QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("portNum"))->text(),
             board.devicePath());
    window.findChild<QCheckBox *>(QStringLiteral("enableChk"))->click();
    window.findChild<QCheckBox *>(QStringLiteral("Check_IOB3"))->click();
    // Ticking B3 sends port B alone, with bit 0x04. Its arrival shows that the port text is the
    // one really opened.
    QCOMPARE(hex(drain(board)), QStringLiteral("21 41 00 21 42 00 21 43 00 42 04"));
}

QTEST_MAIN(tst_SerialLine)
#include "tst_serialline.moc"
