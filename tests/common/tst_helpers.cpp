/*
 * Pins down the text, number, time and file helpers by fixed tables and by real files in temporary
 * folders. The conversion tests call a pure function and compare its result. The file tests put
 * something at a path, call the helper, then read the bytes back through a plain QFile, so a
 * helper is not judged by its own reading. Two tests lower the file size limit of the whole
 * process, and must put it back before any check that can leave the method early.
 */
#include "common/BoundedFile.h"
#include "common/DateTimeText.h"
#include "common/DurableFile.h"
#include "common/FileReason.h"
#include "common/LineFile.h"
#include "common/NumberText.h"
#include "common/TextNumber.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTest>

#include <limits>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>

// Qt Test runs the private slots as tests. One whose name ends in _data fills a table first, and
// the slot it is named after then runs once for each row.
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
    void savedFileTakesOnlyAFreeNameOrARegularFile_data();
    void savedFileTakesOnlyAFreeNameOrARegularFile();
    void boundedFileReadsOnlyARegularFileWithinItsBound_data();
    void boundedFileReadsOnlyARegularFileWithinItsBound();
};

// The rows fix a parser that skips leading blanks, takes a sign, digits and one point, and stops
// at the first character that does not fit. "1.2.3" stops at the second point and gives 1.2. It
// does not search ahead for digits, so "COM3" gives 0.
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
    // Blanks may stand before the sign but not after it: the parse ends with no digit read, which
    // gives 0 and not -3.
    QTest::newRow("blank inside sign") << "- 3" << 0.0;
}

void HelpersTest::numericValue()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    // QCOMPARE lets doubles differ by a tiny relative error, but an expected 0 is met only by an
    // exact zero.
    QCOMPARE(TextNumber::numericValue(text), value);
}

// An exact half goes to the even neighbour, so 2.5 falls to 2 while 3.5 rises to 4. The rows at
// 2.4999 and 2.5001 show that nothing but the exact half is treated so. The halves are exact in
// binary, so the ties are real ones.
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

// Casting a double that does not fit the integer type is undefined in C++, so the limits have to
// be applied before the cast. 40000 must give 32767, not the -25536 that wrapping to 16 bits would
// leave.
void HelpersTest::conversionsSaturate()
{
    QCOMPARE(TextNumber::toInt32(1e12), std::numeric_limits<std::int32_t>::max());
    QCOMPARE(TextNumber::toInt32(-1e12), std::numeric_limits<std::int32_t>::min());
    QCOMPARE(TextNumber::toInt16(40000.0), std::int16_t(32767));
    QCOMPARE(TextNumber::toInt16(-40000.0), std::int16_t(-32768));
    // In-range values are rounded half to even, not cut: 2.5 gives 2 under either rule, but 3.5
    // below gives 4 where cutting would give 3.
    QCOMPARE(TextNumber::toInt16(2.5), std::int16_t(2));
    QCOMPARE(TextNumber::toInt32(3.5), 4);
    // NaN compares false with both limits, so clamping alone would let it through to the cast; it
    // has its own result, 0.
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
    // Common formatting keeps the sign of a negative zero and prints "-0"; the text must come out
    // without it.
    QTest::newRow("negative zero") << -0.0 << "0";
    // The sum is 0.30000000000000004 as a double. Fifteen significant digits round that tail away,
    // where seventeen would show it.
    QTest::newRow("15 digits") << 0.1 + 0.2 << "0.3";
    QTest::newRow("ratio") << 200.0 / 60.0 << "3.33333333333333";
    // Twelve digits are within the fifteen, so the number is written out and not put in exponent
    // form.
    QTest::newRow("big") << 123456789012.0 << "123456789012";
}

void HelpersTest::generalNumberText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(NumberText::general(value), text);
}

// Seven significant digits are what a float can show without its binary error: 0.2f is really
// about 0.200000003, which seven digits bring back to 0.2. Trailing zeros and a bare point are
// dropped, as 10 shows.
void HelpersTest::float7Text()
{
    QCOMPARE(NumberText::float7(0.2f), QStringLiteral("0.2"));
    QCOMPARE(NumberText::float7(10.0f), QStringLiteral("10"));
    QCOMPARE(NumberText::float7(1.0f / 3.0f), QStringLiteral("0.3333333"));
}

// Month, day, minute and second are chosen to have one digit somewhere, so a missing leading zero
// would show. Hour 14 tells a 24-hour clock from a 12-hour one, and hour 7 shows that the hour is
// padded too.
void HelpersTest::dateTimeForms()
{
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
    QFile in(file.path());
    QVERIFY(in.open(QIODevice::ReadOnly));
    // The file is opened without the Text flag, so the line ends are compared as the bytes they
    // are. Ü takes two bytes in UTF-8, C3 9C.
    QCOMPARE(in.readAll(), QByteArray("Experiment Notes\r\nMedium 1: \xC3\x9C - 240 min\r\na\r\nb\r\n"));
    in.close();
    // Creating again with no lines empties a file that already has content, rather than adding to
    // it or refusing.
    QVERIFY(file.create());
    QCOMPARE(QFileInfo(file.path()).size(), 0);
}

// The folders above the file do not exist. Appending does not make them: it returns false and
// leaves a reason in errorString().
void HelpersTest::lineFileReportsFailure()
{
    QTemporaryDir dir;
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

    // Crossing the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
    // the write returns an error that the helper can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    rlimit small = saved;
    // Only the soft limit is lowered. An ordinary process may raise that again up to the hard
    // limit, which is what makes restoring it possible.
    small.rlim_cur = 4096;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    const QString line = QStringLiteral(" ; 8 ; 21 ; 1520.5 ; -310.25 ; 4411.75 ; 0");
    int written = 0;
    while (file.append(line))
        ++written;
    // The error is noted and the limit restored before anything is checked, since a failed QVERIFY
    // returns at once and would leave the small limit to the tests that follow.
    const bool failedOnce = !file.errorString().isEmpty();
    setrlimit(RLIMIT_FSIZE, &saved);
    QVERIFY(failedOnce);
    QVERIFY(file.append(QStringLiteral("after")));

    QFile in(file.path());
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    QByteArray expected = "header\r\n";
    // Just the lines whose append returned true may be in the file. The cut piece must be gone
    // altogether: had it been kept and merely ended with a line break, this comparison would fail.
    for (int i = 0; i < written; ++i)
        expected += line.toUtf8() + "\r\n";
    expected += "after\r\n";
    QCOMPARE(bytes, expected);
}

// A full disk is named so, not "Unknown error", whether a line file or a whole-file save
// meets it.
void HelpersTest::failureReasonsSayWhatIsWrong()
{
    QCOMPARE(FileReason::ofErrno(ENOSPC), QStringLiteral("the disk is full"));
    // A record is never written into a device: /dev/full is refused for what it is.
    if (QFileInfo(QStringLiteral("/dev/full")).exists()) {
        LineFile full(QStringLiteral("/dev/full"));
        QVERIFY(!full.append(QStringLiteral("x")));
        QCOMPARE(full.errorString(), QStringLiteral("a device, not a regular file"));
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
    // Sixteen times the limit of 4096 bytes, so this content cannot be saved whole.
    const QByteArray bytes(64 * 1024, 'x');
    // The failure may show in the write or only at the commit, so either one counts. A short write
    // skips the commit.
    const bool whole = save.write(bytes) == bytes.size() && save.commit();
    // The reason is taken while the save still holds its error; the checks wait until the limit is
    // back.
    const QString reason = FileReason::of(save);
    setrlimit(RLIMIT_FSIZE, &saved);
    QVERIFY(opened);
    QVERIFY(!whole);
    QVERIFY2(!reason.isEmpty() && reason != QLatin1String("Unknown error"), qPrintable(reason));
}

// Here the unfinished line was in the file before the LineFile was made, so it is not the helper's
// own to take back. Its text is kept and closed with a CRLF, and the new line starts after that.
void HelpersTest::lineFileStartsAFreshLineAfterATornOne()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    QFile torn(path);
    QVERIFY(torn.open(QIODevice::WriteOnly));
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
    // On Unix a removed file that is still open goes on accepting writes, so an append through the
    // old handle would succeed and its line be lost. The file has to be made anew.
    QTest::newRow("removed") << "remove" << QByteArray("second\r\n");
    QTest::newRow("replaced") << "replace" << QByteArray("other\r\nsecond\r\n");
    // The foreign text has no line end, so it is closed with a CRLF before the next line, as any
    // torn end is.
    QTest::newRow("appended to") << "append" << QByteArray("first\r\ntorn\r\nsecond\r\n");
    // Writing on from the old end, byte 7, would leave a gap of zero bytes before the line.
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
        // std::rename puts the new file over the old one in a single step, so the name is never
        // free in between. QFile::rename would refuse a name that is taken.
        QVERIFY(std::rename(QFile::encodeName(other).constData(),
                            QFile::encodeName(path).constData())
                == 0);
    } else {
        // These two cases change the same file in place, so the name still leads to the file that
        // was opened. WriteOnly alone empties it, and nothing is then written.
        QFile out(path);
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

void HelpersTest::savedFileTakesOnlyAFreeNameOrARegularFile_data()
{
    QTest::addColumn<QString>("what"); // what stands at the name
    QTest::addColumn<QString>("reason"); // empty: saved
    QTest::newRow("free") << "" << "";
    QTest::newRow("a regular file") << "file" << "";
    QTest::newRow("a folder with a file") << "folder" << "a folder, not a regular file; nothing was moved";
    QTest::newRow("an empty folder") << "empty folder" << "a folder, not a regular file; nothing was moved";
    QTest::newRow("a link") << "link" << "a symbolic link, not a regular file; nothing was moved";
}

// A save writes aside and takes the name at the end; what holds a name that is not a
// regular file stays as it was, never moved to a hidden name.
void HelpersTest::savedFileTakesOnlyAFreeNameOrARegularFile()
{
    QFETCH(QString, what);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("epitestTiff.tif"));
    const QString target = dir.filePath(QStringLiteral("target.txt"));
    // For a link, the old content goes into the target and the link takes the name to be saved to.
    // The target can then show whether the save wrote through the link.
    if (what == QLatin1String("file") || what == QLatin1String("link")) {
        QFile f(what == QLatin1String("link") ? target : name);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("old") == 3);
    }
    if (what == QLatin1String("link"))
        QVERIFY(QFile::link(target, name));
    // This matches "folder" and "empty folder" alike; only the first gets a file inside.
    if (what.endsWith(QLatin1String("folder")))
        QVERIFY(QDir().mkpath(name));
    if (what == QLatin1String("folder")) {
        QFile inside(QDir(name).filePath(QStringLiteral("keep.txt")));
        QVERIFY(inside.open(QIODevice::WriteOnly) && inside.write("kept") == 4);
    }
    // Hidden entries are listed too, so that a temporary file left behind, or something moved to a
    // hidden name, shows up as a difference.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden
                                                          | QDir::NoDotAndDotDot);
    QString error;
    const bool saved = DurableFile::writeWhole(name, "new", &error);
    // Flushing before the second listing lets that listing cover whatever the flush does in the
    // folder as well.
    DurableFile::flushToDisk();
    QCOMPARE(saved, reason.isEmpty());
    QCOMPARE(error, reason);
    const QStringList after = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden
                                                         | QDir::NoDotAndDotDot);
    if (!saved) {
        QCOMPARE(after, before);
        if (what == QLatin1String("folder"))
            QVERIFY(QFileInfo::exists(QDir(name).filePath(QStringLiteral("keep.txt"))));
        if (what == QLatin1String("link")) {
            QFile t(target);
            QVERIFY(t.open(QIODevice::ReadOnly));
            QCOMPARE(t.readAll(), QByteArray("old"));
        }
        return;
    }
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("new"));
    // After a successful save the name stands alone in the folder: the file written aside is gone.
    QCOMPARE(after, QStringList{QStringLiteral("epitestTiff.tif")});
}

// Lines waiting for the next image are still taken when a flush is asked for, and more
// record files than the round keeps start a round of their own: neither waits forever.
void HelpersTest::recordLinesReachTheDiskWithoutAnImage()
{
    QTemporaryDir dir;
    LineFile one(dir.filePath(QStringLiteral("one.txt")));
    QVERIFY(one.append(QStringLiteral("a")));
    DurableFile::flushToDisk();
    // Each LineFile is destroyed at the end of its pass, so whatever waits for the flush must not
    // depend on the object that wrote the line.
    for (int i = 0; i < 200; ++i) {
        LineFile file(dir.filePath(QStringLiteral("n%1.txt").arg(i)));
        QVERIFY(file.append(QStringLiteral("b")));
    }
    DurableFile::flushToDisk();
    QFile in(dir.filePath(QStringLiteral("n199.txt")));
    QVERIFY(in.open(QIODevice::ReadOnly));
    QCOMPARE(in.readAll(), QByteArray("b\r\n"));
}

// Every read goes through one open: whole, tail and positioned reads refuse alike what
// is no regular file, whether named directly or through a link, and never block on it.
void HelpersTest::boundedFileReadsOnlyARegularFileWithinItsBound_data()
{
    using BoundedFile::Outcome;
    // "kind" says what stands at the path and "call" picks the whole, tail or positioned read. The
    // offset matters only to "at", and the count to "tail" and "at"; whole reads ignore both.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("call");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QByteArray>("bytes");
    const int read = int(Outcome::Read);
    const int refused = int(Outcome::Refused);
    const QString pipe = QStringLiteral("a named pipe, not a regular file");
    const QString large = QStringLiteral("larger than 16 bytes");
    // The bound of every whole read and open is 16 bytes; the text file holds ten.
    QTest::newRow("whole") << "text" << "read" << 0LL << 0LL << read << ""
                           << QByteArray("0123456789");
    // The bound is inclusive: 16 bytes are read, and the 17 of the next row are refused with no
    // bytes at all rather than cut to 16.
    QTest::newRow("whole, at the bound") << "sixteen" << "read" << 0LL << 0LL << read << ""
                                         << QByteArray(16, 'x');
    QTest::newRow("whole, over the bound") << "seventeen" << "read" << 0LL << 0LL << refused
                                           << large << QByteArray();
    QTest::newRow("missing") << "missing" << "read" << 0LL << 0LL << int(Outcome::Missing)
                             << "no such file" << QByteArray();
    QTest::newRow("named pipe") << "pipe" << "read" << 0LL << 0LL << refused << pipe
                                << QByteArray();
    QTest::newRow("link to a named pipe") << "link to pipe" << "read" << 0LL << 0LL << refused
                                          << pipe << QByteArray();
    QTest::newRow("folder") << "folder" << "read" << 0LL << 0LL << refused
                            << "a folder, not a regular file" << QByteArray();
    QTest::newRow("link to a device") << "link to device" << "read" << 0LL << 0LL << refused
                                      << "a device, not a regular file" << QByteArray();
    QTest::newRow("tail") << "text" << "tail" << 0LL << 4LL << read << ""
                          << QByteArray("6789");
    QTest::newRow("tail longer than the file") << "text" << "tail" << 0LL << 64LL << read << ""
                                               << QByteArray("0123456789");
    QTest::newRow("tail of a link to a named pipe") << "link to pipe" << "tail" << 0LL << 4LL
                                                    << refused << pipe << QByteArray();
    QTest::newRow("positioned") << "text" << "at" << 3LL << 4LL << read << ""
                                << QByteArray("3456");
    // Two bytes remain after offset 8, so a request for ten gives "89". A short result counts as a
    // read and not as a failure, and so does the empty one past the end.
    QTest::newRow("positioned across the end") << "text" << "at" << 8LL << 10LL << read << ""
                                               << QByteArray("89");
    QTest::newRow("positioned past the end") << "text" << "at" << 20LL << 4LL << read << ""
                                             << QByteArray();
    // Ten bytes are there at opening and six more come before the read. All 16 are returned, so
    // the read goes by the file as it is then, not by the length seen at opening.
    QTest::newRow("positioned, grown since opened") << "grows" << "at" << 0LL << 64LL << read
                                                    << "" << QByteArray("0123456789abcdef");
    // The bound is checked against the size of the file at opening, so it refuses even though only
    // four bytes are asked for.
    QTest::newRow("positioned, over the bound") << "seventeen" << "at" << 0LL << 4LL << refused
                                                << large << QByteArray();
    QTest::newRow("positioned in a named pipe") << "pipe" << "at" << 0LL << 4LL << refused
                                                << pipe << QByteArray();
}

void HelpersTest::boundedFileReadsOnlyARegularFileWithinItsBound()
{
    QFETCH(QString, kind);
    QFETCH(QString, call);
    QFETCH(qint64, offset);
    QFETCH(qint64, count);
    QFETCH(int, outcome);
    QFETCH(QString, reason);
    QFETCH(QByteArray, bytes);
    // The refusal text in the table and the tooLarge check below both spell out this 16, so they
    // must change together with it.
    constexpr qint64 bound = 16;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    auto write = [&path](const QByteArray &content, QIODevice::OpenMode mode) {
        QFile out(path);
        return out.open(mode) && out.write(content) == content.size();
    };
    // "missing" matches no branch, so nothing is made at the path. The pipe kinds are made further
    // down.
    if (kind == QLatin1String("text") || kind == QLatin1String("grows"))
        QVERIFY(write("0123456789", QIODevice::WriteOnly));
    else if (kind == QLatin1String("sixteen"))
        QVERIFY(write(QByteArray(bound, 'x'), QIODevice::WriteOnly));
    else if (kind == QLatin1String("seventeen"))
        QVERIFY(write(QByteArray(bound + 1, 'x'), QIODevice::WriteOnly));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    else if (kind == QLatin1String("link to device"))
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    if (kind.endsWith(QLatin1String("pipe"))) {
        // Nobody writes to it: a reader that opened it to wait would never return.
        const bool linked = kind != QLatin1String("pipe");
        // A linked pipe is made under its own name with a link to it at the path; otherwise the
        // pipe itself stands at the path. The reads below always use the path.
        QCOMPARE(::mkfifo(QFile::encodeName(linked ? pipe : path).constData(), 0600), 0);
        if (linked)
            QVERIFY(QFile::link(pipe, path));
    }

    BoundedFile::Content got;
    if (call == QLatin1String("read")) {
        got = BoundedFile::read(path, bound);
    } else if (call == QLatin1String("tail")) {
        got = BoundedFile::readTail(path, count);
    } else {
        BoundedFile::File file;
        const BoundedFile::Status opened = file.open(path, bound);
        QCOMPARE(file.isOpen(), opened.ok());
        // The growth has to come after the opening and before the read, or the row would only test
        // a file of 16 bytes.
        if (kind == QLatin1String("grows"))
            QVERIFY(write("abcdef", QIODevice::Append));
        // A refused opening is wrapped as content without bytes, so the checks below serve all
        // three calls.
        got = opened.ok() ? file.readAt(offset, count) : BoundedFile::Content{opened, {}};
    }
    QCOMPARE(int(got.outcome), outcome);
    QCOMPARE(got.reason, reason);
    // The flag sets a file over the bound apart from the other refusals, such as a pipe or a
    // folder, for which it stays false.
    QCOMPARE(got.tooLarge, reason == QLatin1String("larger than 16 bytes"));
    QCOMPARE(got.bytes, bytes);
}

QTEST_GUILESS_MAIN(HelpersTest)
#include "tst_helpers.moc"
