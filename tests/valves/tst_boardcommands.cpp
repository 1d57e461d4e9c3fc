/*
 * Checks the bytes that set the valve board's lines, the parsing of valve names and port texts,
 * and the decoder that turns such bytes back into commands. Expected bytes are written out as hex,
 * so encoder and decoder are held to the same wire format independently of each other. In the
 * table-driven tests a _data slot fills the rows, and Qt Test calls the slot of the same name once
 * for each row.
 */
#include "valves/BoardCommands.h"
#include "valves/BoardDecoder.h"

#include <QTest>

class tst_BoardCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commandsAreTheBoardsBytes();
    void valveNames_data();
    void valveNames();
    void portNumberTexts_data();
    void portNumberTexts();
    void decoderFollowsCommandsSplitAcrossReads();
    void decoderReportsStrayBytes();
};

void tst_BoardCommands::commandsAreTheBoardsBytes()
{
    QCOMPARE(BoardCommands::lineMask(1), 0x01);
    QCOMPARE(BoardCommands::lineMask(8), 0x80);
    QCOMPARE(BoardCommands::portWrite(BoardPort::B, 0x04), QByteArray::fromHex("4204"));
    QCOMPARE(BoardCommands::portWrite(BoardPort::C, 0x81), QByteArray::fromHex("4381"));
    // A mask of 0x00 or 0x21 ("!") goes out unchanged.
    QCOMPARE(BoardCommands::portWrite(BoardPort::A, 0x00), QByteArray::fromHex("4100"));
    QCOMPARE(BoardCommands::portWrite(BoardPort::A, 0x21), QByteArray::fromHex("4121"));
    // Three bytes a port: 0x21, the letter, 0x00.
    QCOMPARE(BoardCommands::setUpAllPorts(), QByteArray::fromHex("214100214200214300"));
}

void tst_BoardCommands::valveNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    // Port and line are compared only in valid rows; the zeros in the others are fillers.
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("line");

    QTest::newRow("A1") << "A1" << true << 0 << 1;
    QTest::newRow("B7") << "B7" << true << 1 << 7;
    QTest::newRow("C8") << "C8" << true << 2 << 8;
    QTest::newRow("lower case") << "a4" << false << 0 << 0;
    QTest::newRow("trailing space") << "A4 " << false << 0 << 0;
    QTest::newRow("leading space") << " A4" << false << 0 << 0;
    QTest::newRow("line 0") << "A0" << false << 0 << 0;
    QTest::newRow("line 9") << "B9" << false << 0 << 0;
    QTest::newRow("port D") << "D1" << false << 0 << 0;
    QTest::newRow("empty") << "" << false << 0 << 0;
}

void tst_BoardCommands::valveNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    const std::optional<BoardLine> parsed = BoardLine::fromValveName(name);
    QCOMPARE(parsed.has_value(), valid);
    // parsed may be dereferenced here, because the check above has shown that it holds a value.
    if (valid) {
        QFETCH(int, port);
        QFETCH(int, line);
        QCOMPARE(int(parsed->port), port);
        QCOMPARE(parsed->line, line);
    }
}

void tst_BoardCommands::portNumberTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("device");

    QTest::newRow("3") << "3" << 3 << "/dev/ttyS2";
    // Halves go to the even neighbour, and the ttyS number is one less than the port number: 2.5
    // becomes 2 and so ttyS1.
    QTest::newRow("2.5 to even") << "2.5" << 2 << "/dev/ttyS1";
    QTest::newRow("3.5 to even") << "3.5" << 4 << "/dev/ttyS3";
    QTest::newRow("COM3 is no number") << "COM3" << 0 << "";
    QTest::newRow("0") << "0" << 0 << "";
    QTest::newRow("negative") << "-2" << -2 << "";
    QTest::newRow("last port") << "256" << 256 << "/dev/ttyS255";
    QTest::newRow("past the last port") << "257" << 257 << "";
    QTest::newRow("huge saturates") << "99999999999999999999" << 32767 << "";
    // A text that starts with a slash is used as the device itself; its number column is not
    // checked.
    QTest::newRow("device path") << "/dev/pts/7" << 0 << "/dev/pts/7";
    QTest::newRow("device path, blanks trimmed") << "/dev/ttyUSB0 " << 0 << "/dev/ttyUSB0";
}

void tst_BoardCommands::portNumberTexts()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    QFETCH(QString, device);
    if (!text.startsWith(QLatin1Char('/')))
        QCOMPARE(SerialPortNumber::fromText(text), number);
#ifdef Q_OS_WIN
    // Numbered ports are called COMn on Windows, so the expected name is rebuilt; rows without a
    // device stay empty.
    if (!device.isEmpty() && !text.startsWith(QLatin1Char('/')))
        device = QStringLiteral("COM%1").arg(number);
#endif
    QCOMPARE(SerialPortNumber::deviceForText(text), device);
}

void tst_BoardCommands::decoderFollowsCommandsSplitAcrossReads()
{
    BoardDecoder board;
    // Two of a set-up's three bytes: no command yet, but the decoder must remember them.
    QList<BoardDecoder::Command> commands = board.feed(QByteArray::fromHex("2141"));
    QVERIFY(commands.isEmpty());
    // 00 ends the set-up of A, 41 06 is a whole write, and 43 waits for its mask in the next read.
    commands = board.feed(QByteArray::fromHex("00410643"));
    QCOMPARE(commands.size(), 2);
    QCOMPARE(BoardDecoder::describe(commands.at(0)), QStringLiteral("set-up A 0x00"));
    QCOMPARE(BoardDecoder::describe(commands.at(1)), QStringLiteral("A <- 0x06"));
    commands = board.feed(QByteArray::fromHex("81"));
    QCOMPARE(commands.size(), 1);
    QCOMPARE(board.lines(BoardPort::C), 0x81);
    QCOMPARE(board.linesText(), QStringLiteral("A .23..... B ........ C 1......8"));
}

void tst_BoardCommands::decoderReportsStrayBytes()
{
    BoardDecoder board;
    // 7a begins no command, so it is reported by itself and 42 01 after it still decodes as a
    // write to B.
    const QList<BoardDecoder::Command> commands = board.feed(QByteArray::fromHex("7a4201"));
    QCOMPARE(commands.size(), 2);
    QCOMPARE(BoardDecoder::describe(commands.at(0)), QStringLiteral("unknown byte 0x7a"));
    QCOMPARE(board.lines(BoardPort::B), 0x01);
}

QTEST_GUILESS_MAIN(tst_BoardCommands)
#include "tst_boardcommands.moc"
