/*
 * Checks the functions that read a run's files back: Z log lines, image file names, the medium
 * switches in the notes and the base path behind a Z log's name. Most cases are plain text in and
 * a value or nothing out, with tables that set well-formed input beside torn or out-of-range
 * input. The follower is the part with memory: it keeps its place in a growing log between calls,
 * so its tests write the file in stages and read after each stage.
 */
#include "experiment/RunFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using RunFiles::ZEntry;
using Channel = ZLog::Channel;

// QTest::addColumn and QFETCH carry column values through Qt's meta type system, so the optional
// types are declared to it.
Q_DECLARE_METATYPE(std::optional<ZEntry>)
Q_DECLARE_METATYPE(std::optional<RunFiles::ImageName>)

namespace {

// Returns false if the file can't be opened or not all bytes are taken. The QFile closes on
// return, so the bytes are in the file before a follower reads it. WriteOnly starts the file
// afresh, Append continues it.
bool write(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode)
{
    QFile f(path);
    return f.open(mode) && f.write(bytes) == bytes.size();
}

} // namespace

class RunFilesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void zLine_data();
    void zLine();
    void followerTakesOnlyWholeLines();
    void followerRereadsALogMadeAnew();
    void imageName_data();
    void imageName();
    void mediumSwitchesAfterTheFirstPassOnly();
    void basePathOfZLog();
};

// Each row pairs a line with the entry it must give, or with none when the line must be refused as
// a whole; there is no partly filled entry.
void RunFilesTest::zLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<ZEntry>>("entry");
    const std::optional<ZEntry> none;
    // The line starts with a separator, so it splits into seven fields, the first empty. The
    // others are pass 1, position 3, X 1520.5, Y -310, Z 3702.25 and channel 0, which is Dia; a 1
    // there is Epi.
    QTest::newRow("dia") << QStringLiteral(" ; 1 ; 3 ; 1520.5 ; -310 ; 3702.25 ; 0")
                         << std::optional(ZEntry{1, 3, 1520.5, -310, 3702.25, Channel::Dia});
    QTest::newRow("epi") << QStringLiteral(" ; 12 ; 1 ; 0 ; 5 ; 60 ; 1")
                         << std::optional(ZEntry{12, 1, 0, 5, 60, Channel::Epi});
    QTest::newRow("exponent") << QStringLiteral(" ; 2 ; 7 ; 1e+15 ; 2.5e-05 ; -0.125 ; 0")
                              << std::optional(ZEntry{2, 7, 1e15, 2.5e-5, -0.125, Channel::Dia});
    // A run on a system set to a decimal comma wrote its numbers so.
    QTest::newRow("older run, decimal comma")
        << QStringLiteral(" ; 4 ; 2 ; 1520,5 ; -310,25 ; 3702,75 ; 1")
        << std::optional(ZEntry{4, 2, 1520.5, -310.25, 3702.75, Channel::Epi});
    QTest::newRow("header") << QStringLiteral("header") << none;
    QTest::newRow("empty") << QString() << none;
    QTest::newRow("torn, fewer fields") << QStringLiteral(" ; 4 ; 2 ; 1520.5 ; -310") << none;
    // This one does split into seven fields, but the last is empty. Counting fields alone would
    // let it through, so an empty channel has to be refused too.
    QTest::newRow("torn inside a number") << QStringLiteral(" ; 4 ; 2 ; 1520.5 ; -310 ; 37 ; ")
                                          << none;
    QTest::newRow("eight fields") << QStringLiteral(" ; 1 ; 1 ; 1 ; 1 ; 1 ; 0 ; 0") << none;
    QTest::newRow("channel 2") << QStringLiteral(" ; 1 ; 1 ; 1 ; 1 ; 1 ; 2") << none;
    // Positions are counted from 1, so 0 is refused although it is a number.
    QTest::newRow("position 0") << QStringLiteral(" ; 1 ; 0 ; 1 ; 1 ; 1 ; 0") << none;
    QTest::newRow("first field not empty") << QStringLiteral("x ; 1 ; 1 ; 1 ; 1 ; 1 ; 0") << none;
    QTest::newRow("no number") << QStringLiteral(" ; 1 ; 1 ; a ; 1 ; 1 ; 0") << none;
    QTest::newRow("infinite") << QStringLiteral(" ; 1 ; 1 ; inf ; 1 ; 1 ; 0") << none;
    // 99999999999 lies far above 2147483647, the largest 32-bit int, and must be refused rather
    // than wrapped to some other pass.
    QTest::newRow("pass beyond a whole number")
        << QStringLiteral(" ; 99999999999 ; 1 ; 1 ; 1 ; 1 ; 0") << none;
    // The shape is right, seven fields with only digits in them, but the Z value is 2000 digits
    // long.
    QTest::newRow("overlong") << QStringLiteral(" ; 1 ; 1 ; 1 ; 1 ; ") + QString(2000, u'1')
                                     + QStringLiteral(" ; 0")
                              << none;
}

void RunFilesTest::zLine()
{
    QFETCH(QString, line);
    QFETCH(std::optional<ZEntry>, entry);
    QCOMPARE(RunFiles::parseZLine(line), entry);
}

// One follower is used throughout, since the point is what it remembers from call to call: how far
// it has read and how many lines it has skipped.
void RunFilesTest::followerTakesOnlyWholeLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("exp_Zdata.txt"));
    RunFiles::ZLogFollower follower(path);
    QVector<ZEntry> entries;
    QString error;
    // A missing log gives false and an error text. The same follower must still work once the file
    // appears.
    QVERIFY(!follower.readNew(&entries, &error));
    QVERIFY(!error.isEmpty());

    QVERIFY(write(path,
                  "header\r\n ; 1 ; 1 ; 10 ; 20 ; 30 ; 0\r\n ; 1 ; 1 ; 10 ; 20 ; 31 ; 1\r\n"
                  " ; 1 ; 2 ; 11 ; 21",
                  QIODevice::WriteOnly));
    // The file ends in " ; 1 ; 2 ; 11 ; 21" without a line end. That piece is held back and not
    // counted as skipped, and neither is the header.
    QVERIFY(follower.readNew(&entries));
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[1], (ZEntry{1, 1, 10, 20, 31, Channel::Epi}));
    QCOMPARE(follower.skippedLines(), 0);

    // The line being written is taken once it is whole, and only the new lines are read.
    QVERIFY(write(path, " ; 32 ; 0\r\n", QIODevice::Append));
    entries.clear();
    QVERIFY(follower.readNew(&entries));
    // The held-back piece and the appended " ; 32 ; 0" join into one entry. The list was cleared
    // before the call, so it shows what this call alone delivered.
    QCOMPARE(entries, (QVector<ZEntry>{{1, 2, 11, 21, 32, Channel::Dia}}));
    entries.clear();
    // Finding nothing new is a success with no entries, not an error.
    QVERIFY(follower.readNew(&entries));
    QVERIFY(entries.isEmpty());

    // A run cut short left a line that ends but lacks fields: skipped, and counted.
    QVERIFY(write(path, " ; 1 ; 2 ; 11\r\n ; 2 ; 1 ; 10 ; 20 ; 33 ; 0\r\n ; 2 ; 1",
                  QIODevice::Append));
    QVERIFY(follower.readNew(&entries));
    QCOMPARE(entries, (QVector<ZEntry>{{2, 1, 10, 20, 33, Channel::Dia}}));
    // Only " ; 1 ; 2 ; 11" counts, because it has its line end. The final " ; 2 ; 1" has none yet
    // and may still be completed.
    QCOMPARE(follower.skippedLines(), 1);
}

void RunFilesTest::followerRereadsALogMadeAnew()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("exp_Zdata.txt"));
    QVERIFY(write(path, "header\r\n ; 1 ; 1 ; 10 ; 20 ; 30 ; 0\r\n ; 1 ; 2 ; 10 ; 20 ; 30 ; 0\r\n",
                  QIODevice::WriteOnly));
    RunFiles::ZLogFollower follower(path);
    QVector<ZEntry> entries;
    QVERIFY(follower.readNew(&entries));
    QCOMPARE(entries.size(), 2);
    // A restart under the same base path makes the log anew.
    QVERIFY(write(path, "header\r\n ; 1 ; 5 ; 1 ; 2 ; 3 ; 1\r\n", QIODevice::WriteOnly));
    // The new log has 34 bytes where 66 had been read before, so the old reading place lies past
    // its end. Reading must start over from the top.
    entries.clear();
    QVERIFY(follower.readNew(&entries));
    QCOMPARE(entries, (QVector<ZEntry>{{1, 5, 1, 2, 3, Channel::Epi}}));
}

void RunFilesTest::imageName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<std::optional<RunFiles::ImageName>>("name");
    // The time that t20110307_140509 in the file names stands for.
    const QDateTime taken(QDate(2011, 3, 7), QTime(14, 5, 9));
    const std::optional<RunFiles::ImageName> none;
    QTest::newRow("with the base name") << QStringLiteral("exp1_dia_pos3_t20110307_140509.tif")
                                        << std::optional(
                                               RunFiles::ImageName{Channel::Dia, 3, taken});
    QTest::newRow("older run, no prefix") << QStringLiteral("_epi_pos12_t20110307_140509.tif")
                                          << std::optional(
                                                 RunFiles::ImageName{Channel::Epi, 12, taken});
    QTest::newRow("another experiment") << QStringLiteral("exp2_dia_pos3_t20110307_140509.tif")
                                        << none;
    // "exp10" begins with "exp1", so comparing the start of the name is not enough; the base name
    // must end where the channel part begins.
    QTest::newRow("a longer name beginning alike")
        << QStringLiteral("exp10_dia_pos3_t20110307_140509.tif") << none;
    QTest::newRow("no such date") << QStringLiteral("exp1_dia_pos3_t20110230_140509.tif") << none;
    QTest::newRow("no such hour") << QStringLiteral("exp1_dia_pos3_t20110307_250509.tif") << none;
    QTest::newRow("position 0") << QStringLiteral("exp1_dia_pos0_t20110307_140509.tif") << none;
    QTest::newRow("camera test image") << QStringLiteral("epitestTiff.tif") << none;
    QTest::newRow("a file being written")
        << QStringLiteral("exp1_dia_pos3_t20110307_140509.tif.part") << none;
}

void RunFilesTest::imageName()
{
    QFETCH(QString, fileName);
    QFETCH(std::optional<RunFiles::ImageName>, name);
    const auto got = RunFiles::parseImageName(fileName, u"exp1");
    // Checked first because a failed QCOMPARE leaves the function: below it, got holds a value
    // whenever name does.
    QCOMPARE(got.has_value(), name.has_value());
    if (name) {
        QCOMPARE(got->channel, name->channel);
        QCOMPARE(got->position, name->position);
        QCOMPARE(got->taken, name->taken);
    }
}

// The first switch is the line that begins with "Initial medium: ". Dated lines before it, such as
// the start times and the remarks, must not count, and "Sub 1 switched" carries no time at all.
void RunFilesTest::mediumSwitchesAfterTheFirstPassOnly()
{
    const QStringList notes{
        QStringLiteral("Experiment Notes"),
        QStringLiteral("Starting time: 2011-03-07 14:00:00"),
        QStringLiteral("Medium Switch ON"),
        QStringLiteral("Medium 1: YPD - 240 min"),
        QStringLiteral("Medium 2: SD - Leu - 120 min"),
        // Remarks may hold a date of their own.
        QStringLiteral("Remarks: plate A - 2011-03-01 09:00:00"),
        QStringLiteral("Dia period: 60"),
        QStringLiteral("Epi Off"),
        QStringLiteral("Start acquisition: 2011-03-07 14:00:05"),
        QStringLiteral("Sub 1 switched"),
        QStringLiteral("Initial medium: YPD - 2011-03-07 14:00:05"),
        QStringLiteral("Sub 1 switched"),
        QStringLiteral("SD - Leu - 2011-03-07 18:01:00"),
        QStringLiteral("Sub 1 switched"),
        QStringLiteral("YPD - 2011-03-07 20:02:00"),
        QStringLiteral("YPD - 2011-03-07 2"), // torn
    };
    // The name ends at the last " - ", so "SD - Leu - 2011-03-07 18:01:00" gives the medium "SD -
    // Leu". The flag is true for the initial medium only, and the torn last line gives no entry.
    const QVector<RunFiles::MediumSwitch> expected{
        {QDateTime(QDate(2011, 3, 7), QTime(14, 0, 5)), QStringLiteral("YPD"), true},
        {QDateTime(QDate(2011, 3, 7), QTime(18, 1, 0)), QStringLiteral("SD - Leu"), false},
        {QDateTime(QDate(2011, 3, 7), QTime(20, 2, 0)), QStringLiteral("YPD"), false},
    };
    QCOMPARE(RunFiles::mediumSwitches(notes), expected);
}

void RunFilesTest::basePathOfZLog()
{
    QCOMPARE(RunFiles::basePathOfZLog(QStringLiteral("/runs/exp1_Zdata.txt")),
             std::optional<QString>(QStringLiteral("/runs/exp1")));
    // An empty name after the folder is still a valid base path; nullopt is kept for names without
    // the _Zdata.txt ending.
    QCOMPARE(RunFiles::basePathOfZLog(QStringLiteral("/runs/_Zdata.txt")),
             std::optional<QString>(QStringLiteral("/runs/")));
    QCOMPARE(RunFiles::basePathOfZLog(QStringLiteral("/runs/exp1_info.txt")), std::nullopt);
}

QTEST_GUILESS_MAIN(RunFilesTest)
#include "tst_runfiles.moc"
