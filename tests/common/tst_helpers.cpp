/*
 * Tests the helpers that turn text into numbers, numbers and dates into text, and lines into
 * files. The conversions are checked against tables or fixed values. The file tests work in
 * temporary folders and compare raw bytes, so line ends and encoding count too. Two of them lower
 * the file size limit of the whole process and have to put it back before a check can leave the
 * function.
 */
#include "common/DateTimeText.h"
#include "common/DurableFile.h"
#include "common/FileReason.h"
#include "common/LineFile.h"
#include "common/NumberText.h"
#include "common/TextNumber.h"

#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTest>

#include <limits>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>

class HelpersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void numericValue_data();
    void numericValue();
    void roundHalfEven_data();
    void roundHalfEven();
    void conversionsSaturate();
    void generalNumberText_data();
    void generalNumberText();
    void float7Text();
    void dateTimeForms();
    void lineFileWritesCrlfUtf8AndAppends();
    void lineFileReportsFailure();
    void lineFileKeepsWholeLinesWhenTheDiskFills();
    void lineFileStartsAFreshLineAfterATornOne();
    void lineFileFollowsTheFileAtItsPath_data();
    void lineFileFollowsTheFileAtItsPath();
    void recordLinesReachTheDiskWithoutAnImage();
    void failureReasonsSayWhatIsWrong();
};

// The number is read from the front: blanks are skipped, then sign, digits and one point are taken
// up to the first character that does not fit. "1.2.3" gives 1.2 and "2,5" gives 2. Without a
// digit at that place the result is 0, so the 3 in "COM3" is not looked for.
void HelpersTest::numericValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("unit after number") << "60 s" << 60.0;
    QTest::newRow("leading point") << ".68" << 0.68;
    QTest::newRow("negative with junk") << "-2.5x" << -2.5;
    QTest::newRow("letters first") << "COM3" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("leading blanks") << "   42" << 42.0;
    QTest::newRow("plus sign") << "+7" << 7.0;
    QTest::newRow("comma is not a separator") << "2,5" << 2.0;
    QTest::newRow("second point ends") << "1.2.3" << 1.2;
    QTest::newRow("sign alone") << "-" << 0.0;
    QTest::newRow("point alone") << "." << 0.0;
    QTest::newRow("trailing point") << "5." << 5.0;
    QTest::newRow("blank inside sign") << "- 3" << 0.0;
}

void HelpersTest::numericValue()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(TextNumber::numericValue(text), value);
}

// Exact halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4; anything else goes to the
// nearest whole number. Halves are exact in binary, so these rows are true ties.
void HelpersTest::roundHalfEven_data()
{
    QTest::addColumn<double>("in");
    QTest::addColumn<double>("out");
    QTest::newRow("2.5") << 2.5 << 2.0;
    QTest::newRow("3.5") << 3.5 << 4.0;
    QTest::newRow("-2.5") << -2.5 << -2.0;
    QTest::newRow("-3.5") << -3.5 << -4.0;
    QTest::newRow("0.5") << 0.5 << 0.0;
    QTest::newRow("2.4999") << 2.4999 << 2.0;
    QTest::newRow("2.5001") << 2.5001 << 3.0;
    QTest::newRow("-0.7") << -0.7 << -1.0;
}

void HelpersTest::roundHalfEven()
{
    QFETCH(double, in);
    QFETCH(double, out);
    QCOMPARE(TextNumber::roundHalfEven(in), out);
}

void HelpersTest::conversionsSaturate()
{
    QCOMPARE(TextNumber::toInt32(1e12), std::numeric_limits<std::int32_t>::max());
    QCOMPARE(TextNumber::toInt32(-1e12), std::numeric_limits<std::int32_t>::min());
    QCOMPARE(TextNumber::toInt16(40000.0), std::int16_t(32767));
    QCOMPARE(TextNumber::toInt16(-40000.0), std::int16_t(-32768));
    QCOMPARE(TextNumber::toInt16(2.5), std::int16_t(2));
    QCOMPARE(TextNumber::toInt32(3.5), 4);
    QCOMPARE(TextNumber::toInt32(std::numeric_limits<double>::quiet_NaN()), 0);
    QCOMPARE(TextNumber::toInt32(std::numeric_limits<double>::infinity()),
             std::numeric_limits<std::int32_t>::max());
}

void HelpersTest::generalNumberText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 60.0 << "60";
    QTest::newRow("half") << 1520.5 << "1520.5";
    QTest::newRow("negative") << -310.0 << "-310";
    QTest::newRow("quarter") << 3702.25 << "3702.25";
    QTest::newRow("zero") << 0.0 << "0";
    // The sign of a negative zero is dropped, so the text never reads "-0".
    QTest::newRow("negative zero") << -0.0 << "0";
    // The sum is 0.30000000000000004 as a double; cut to 15 significant digits it reads 0.3, with
    // trailing zeros dropped.
    QTest::newRow("15 digits") << 0.1 + 0.2 << "0.3";
    QTest::newRow("ratio") << 200.0 / 60.0 << "3.33333333333333";
    QTest::newRow("big") << 123456789012.0 << "123456789012";
}

void HelpersTest::generalNumberText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(NumberText::general(value), text);
}

void HelpersTest::float7Text()
{
    QCOMPARE(NumberText::float7(0.2f), QStringLiteral("0.2"));
    QCOMPARE(NumberText::float7(10.0f), QStringLiteral("10"));
    // Seven significant digits are what a float can carry; more would show its binary error.
    QCOMPARE(NumberText::float7(1.0f / 3.0f), QStringLiteral("0.3333333"));
}

void HelpersTest::dateTimeForms()
{
    // Month, day, minute and second have one digit each, so the texts prove the padding with
    // zeros; the morning time below does so for the hour.
    const QDateTime when(QDate(2011, 3, 7), QTime(14, 5, 9));
    QCOMPARE(DateTimeText::yyyymmdd(when), QStringLiteral("20110307"));
    QCOMPARE(DateTimeText::hhmmss(when), QStringLiteral("140509"));
    QCOMPARE(DateTimeText::dateAndTime(when), QStringLiteral("2011-03-07 14:05:09"));
    const QDateTime morning(QDate(2011, 3, 7), QTime(7, 0, 1));
    QCOMPARE(DateTimeText::hhmmss(morning), QStringLiteral("070001"));
}

void HelpersTest::lineFileWritesCrlfUtf8AndAppends()
{
    QTemporaryDir dir;
    LineFile file(dir.filePath(QStringLiteral("notes.txt")));
    QVERIFY(file.create({QStringLiteral("Experiment Notes")}));
    QVERIFY(file.append(QStringLiteral("Medium 1: Ü - 240 min")));
    QVERIFY(file.append(QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // The LineFile is still alive here, so a second handle sees the lines only if append() has
    // already passed them on to the system.
    QFile in(file.path());
    QVERIFY(in.open(QIODevice::ReadOnly));
    QCOMPARE(in.readAll(), QByteArray("Experiment Notes\r\nMedium 1: \xC3\x9C - 240 min\r\na\r\nb\r\n"));
    in.close();
    // Creating without lines empties a file that already has content.
    QVERIFY(file.create());
    QCOMPARE(QFileInfo(file.path()).size(), 0);
}

void HelpersTest::lineFileReportsFailure()
{
    QTemporaryDir dir;
    // The parent folders do not exist, and append() has to fail rather than make them.
    LineFile file(dir.filePath(QStringLiteral("missing/folder/notes.txt")));
    QVERIFY(!file.append(QStringLiteral("x")));
    QVERIFY(!file.errorString().isEmpty());
}

// A file size limit stands in for a full disk: the write that crosses it is cut short
// at the limit, as a full disk cuts it at a block boundary.
void HelpersTest::lineFileKeepsWholeLinesWhenTheDiskFills()
{
    QTemporaryDir dir;
    LineFile file(dir.filePath(QStringLiteral("zdata.txt")));
    QVERIFY(file.create({QStringLiteral("header")}));

    // By default this signal ends the process when a write crosses the limit; ignored, the write
    // fails with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    const QString line = QStringLiteral(" ; 8 ; 21 ; 1520.5 ; -310.25 ; 4411.75 ; 0");
    int written = 0;
    while (file.append(line))
        ++written;
    const bool failedOnce = !file.errorString().isEmpty();
    // The limit goes back before the first check, because a failing QVERIFY returns at once and
    // would leave later tests with the small limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    QVERIFY(failedOnce);
    QVERIFY(file.append(QStringLiteral("after")));

    QFile in(file.path());
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    QByteArray expected = "header\r\n";
    for (int i = 0; i < written; ++i)
        expected += line.toUtf8() + "\r\n";
    expected += "after\r\n";
    // Only appends that reported success are expected, followed directly by "after": the piece of
    // the cut line must be gone from the file.
    QCOMPARE(bytes, expected);
}

// A full disk is named so, not "Unknown error", whether a line file or a whole-file save
// meets it.
void HelpersTest::failureReasonsSayWhatIsWrong()
{
    // Linux offers this device, where each write fails for lack of space; where it does not exist,
    // this part is skipped.
    if (QFileInfo(QStringLiteral("/dev/full")).exists()) {
        LineFile full(QStringLiteral("/dev/full"));
        QVERIFY(!full.append(QStringLiteral("x")));
        QCOMPARE(full.errorString(), QStringLiteral("the disk is full"));
    }
    QTemporaryDir dir;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    QSaveFile save(dir.filePath(QStringLiteral("state.json")));
    const bool opened = save.open(QIODevice::WriteOnly);
    const QByteArray bytes(64 * 1024, 'x');
    // The failure may show in the write or only at the commit, so both have to succeed for the
    // save to count as whole.
    const bool whole = save.write(bytes) == bytes.size() && save.commit();
    const QString reason = FileReason::of(save);
    setrlimit(RLIMIT_FSIZE, &saved);
    QVERIFY(opened);
    QVERIFY(!whole);
    // The wording is left open here, as crossing a size limit is a different system error from a
    // full disk.
    QVERIFY2(!reason.isEmpty() && reason != QLatin1String("Unknown error"), qPrintable(reason));
}

void HelpersTest::lineFileStartsAFreshLineAfterATornOne()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    QFile torn(path);
    QVERIFY(torn.open(QIODevice::WriteOnly));
    // The last line has no line end, as after a broken write. The piece was there before this
    // LineFile, so it is kept and closed with CRLF, and "next" starts on a line of its own.
    torn.write("whole\r\n ; 8 ; ");
    torn.close();
    LineFile file(path);
    QVERIFY(file.append(QStringLiteral("next")));
    QVERIFY(torn.open(QIODevice::ReadOnly));
    QCOMPARE(torn.readAll(), QByteArray("whole\r\n ; 8 ; \r\nnext\r\n"));
}

// The file is kept open between appends, yet the lines always go to the file that
// carries the name, after whatever it holds: one removed, replaced or written to by
// someone else between two appends.
void HelpersTest::lineFileFollowsTheFileAtItsPath_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("removed") << "remove" << QByteArray("second\r\n");
    QTest::newRow("replaced") << "replace" << QByteArray("other\r\nsecond\r\n");
    // "torn" is written without a line end, so the next append has to add one first, even though
    // its own last line was whole.
    QTest::newRow("appended to") << "append" << QByteArray("first\r\ntorn\r\nsecond\r\n");
    QTest::newRow("cut back") << "truncate" << QByteArray("second\r\n");
}

void HelpersTest::lineFileFollowsTheFileAtItsPath()
{
    QFETCH(QString, meanwhile);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zdata.txt"));
    LineFile file(path);
    QVERIFY(file.append(QStringLiteral("first")));
    if (meanwhile == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    } else if (meanwhile == QLatin1String("replace")) {
        const QString other = dir.filePath(QStringLiteral("other.txt"));
        QFile out(other);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("other\r\n");
        out.close();
        // The rename puts another file under the name in one step, while a handle opened earlier
        // still refers to the old file. QFile::rename would refuse, because the target exists.
        QVERIFY(std::rename(QFile::encodeName(other).constData(),
                            QFile::encodeName(path).constData())
                == 0);
    } else {
        QFile out(path);
        // WriteOnly alone cuts the file to zero length, which is the whole of the "truncate" case.
        QVERIFY(out.open(meanwhile == QLatin1String("append") ? QIODevice::Append
                                                                : QIODevice::WriteOnly));
        if (meanwhile == QLatin1String("append"))
            out.write("torn");
        out.close();
    }
    QVERIFY(file.append(QStringLiteral("second")));
    QFile in(path);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QCOMPARE(in.readAll(), expected);
}

// Lines waiting for the next image are still taken when a flush is asked for, and more
// record files than the round keeps start a round of their own: neither waits forever.
void HelpersTest::recordLinesReachTheDiskWithoutAnImage()
{
    QTemporaryDir dir;
    LineFile one(dir.filePath(QStringLiteral("one.txt")));
    QVERIFY(one.append(QStringLiteral("a")));
    DurableFile::flushToDisk();
    // Each LineFile is gone by the end of its turn, so the second flush has to cope with record
    // files whose objects no longer exist.
    for (int i = 0; i < 200; ++i) {
        LineFile file(dir.filePath(QStringLiteral("n%1.txt").arg(i)));
        QVERIFY(file.append(QStringLiteral("b")));
    }
    DurableFile::flushToDisk();
    QFile in(dir.filePath(QStringLiteral("n199.txt")));
    QVERIFY(in.open(QIODevice::ReadOnly));
    QCOMPARE(in.readAll(), QByteArray("b\r\n"));
}

QTEST_GUILESS_MAIN(HelpersTest)
#include "tst_helpers.moc"
