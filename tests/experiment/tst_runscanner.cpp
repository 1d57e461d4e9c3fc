#include "experiment/RunImages.h"
#include "experiment/RunRecord.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <functional>
#include <random>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif

namespace {

constexpr int WatchdogMs = 30000;
// What a case may take beyond the process's address space before it: a look keeps a
// few megabytes, reads a few more at once.
constexpr rlim_t RoomBytes = 256u * 1024 * 1024;
const QString ImageName = QStringLiteral("run_dia_pos1_t20261201_080000.tif");

bool write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A sparse file: as large as asked, no disk taken.
bool sparse(const QString &path, qint64 size, const QByteArray &head = {})
{
    if (!write(path, head))
        return false;
    return ::truncate(QFile::encodeName(path).constData(), off_t(size)) == 0;
}

QByteArray noise(qsizetype size)
{
    std::mt19937 random(7);
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out)
        c = char(random());
    return out;
}

void put16(QByteArray &b, quint16 v)
{
    b.append(char(v & 0xff)).append(char(v >> 8));
}

void put32(QByteArray &b, quint32 v)
{
    put16(b, quint16(v & 0xffff));
    put16(b, quint16(v >> 16));
}

// A little-endian grey TIFF of one strip, of which only `data` bytes follow the header.
QByteArray tiff(quint32 width, quint32 height, qint64 data)
{
    QByteArray b("II*\0", 4);
    put32(b, 8);
    const quint16 entries = 8;
    put16(b, entries);
    const quint32 stripAt = 8 + 2 + entries * 12 + 4;
    const auto entry = [&b](quint16 tag, quint16 type, quint32 value) {
        put16(b, tag);
        put16(b, type);
        put32(b, 1);
        if (type == 3) {
            put16(b, quint16(value));
            put16(b, 0);
        } else {
            put32(b, value);
        }
    };
    entry(256, 4, width);                  // ImageWidth
    entry(257, 4, height);                 // ImageLength
    entry(258, 3, 16);                     // BitsPerSample
    entry(259, 3, 1);                      // Compression: none
    entry(262, 3, 1);                      // Photometric: black is zero
    entry(273, 4, stripAt);                // StripOffsets
    entry(278, 4, height);                 // RowsPerStrip
    entry(279, 4, width * height * 2);     // StripByteCounts
    put32(b, 0);
    QByteArray pixels(data, Qt::Uninitialized);
    for (qsizetype i = 0; i < pixels.size(); ++i)
        pixels[i] = char(i * 7);
    return b + pixels;
}

// Runs the case in a child process: an address-space limit around it shows that it
// stays bounded (beyond the limit it would die), a watchdog that it never hangs.
// The child's result: empty when it passed, else what went wrong.
QString inChild(const std::function<QString()> &body)
{
    int out[2];
    if (::pipe(out) != 0)
        return QStringLiteral("no pipe");
    const pid_t pid = ::fork();
    if (pid < 0)
        return QStringLiteral("no fork");
    if (pid == 0) {
        ::close(out[0]);
#ifndef UNDER_ASAN
        // The address space it has, and a bounded room more.
        QFile status(QStringLiteral("/proc/self/status"));
        rlim_t used = 0;
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("VmSize:"))
                    used = rlim_t(line.mid(7).trimmed().split(' ').value(0).toULongLong()) * 1024;
            }
        }
        const rlimit limit{used + RoomBytes, used + RoomBytes};
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        const QByteArray why = body().toUtf8();
        if (!why.isEmpty() && ::write(out[1], why.constData(), size_t(why.size())) < 0)
            ::_exit(3);
        ::_exit(why.isEmpty() ? 0 : 2);
    }
    ::close(out[1]);
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && clock.elapsed() < WatchdogMs) {
        // Not a wait on the program: the child is another process, watched from here.
        ::usleep(2000);
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ::close(out[0]);
        return QStringLiteral("hung: no end within %1 ms").arg(WatchdogMs);
    }
    QByteArray said;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, n);
    ::close(out[0]);
    if (WIFSIGNALED(status))
        return QStringLiteral("died of signal %1").arg(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0)
        return QString::fromUtf8(said).isEmpty()
                   ? QStringLiteral("ended with %1").arg(WEXITSTATUS(status))
                   : QString::fromUtf8(said);
    return QString();
}

} // namespace

class RunScannerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostileFiles_data();
    void hostileFiles();
    void thinnedLineIsBoundedNewestWholeOlderEven();
    void roundTicksOverAnyRange_data();
    void roundTicksOverAnyRange();
    void manyPositionsKeepFewerPointsEach();
    void waitingLinesAreBounded();
    void numbersNoRunWritesAreSkipped_data();
    void numbersNoRunWritesAreSkipped();
    void switchesOnlyFromMediumSwitchLines();
};

void RunScannerTest::hostileFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    // The notes file, the Z log and an image, each as something no run writes.
    const QString notes = QStringLiteral("Error: cannot read the notes file ");
    const QString zlog = QStringLiteral("Error: cannot read the Z log ");
    const QString image = QStringLiteral("Error: cannot show the image ") + ImageName;
    for (const auto &[file, error] :
         {std::pair{QStringLiteral("notes"), notes}, std::pair{QStringLiteral("zlog"), zlog},
          std::pair{QStringLiteral("image"), image}}) {
        const QByteArray f = file.toUtf8();
        QTest::newRow(f + ", FIFO") << file << QStringLiteral("fifo")
                                    << error + QStringLiteral("*a named pipe, not a regular file");
        QTest::newRow(f + ", link to /dev/zero")
            << file << QStringLiteral("zero")
            << error + QStringLiteral("*a device, not a regular file");
        QTest::newRow(f + ", directory")
            << file << QStringLiteral("directory")
            << error + QStringLiteral("*a folder, not a regular file");
        // Noise: no TIFF, no Z log line; a notes file of no switch.
        const QString noise =
            file == QStringLiteral("image")
                ? image + QStringLiteral(": not a readable TIFF file")
            : file == QStringLiteral("zlog")
                ? QStringLiteral("Warning: * lines of *_Zdata.txt are no Z log lines, skipped")
                : QString();
        QTest::newRow(f + ", binary") << file << QStringLiteral("binary") << noise;
    }
    // Too large: a gigabyte of nothing (no line end) as the notes file or the Z log is
    // passed over in bounded reads; an image too large by its bytes or by its header
    // is refused unread.
    QTest::newRow("notes, 1 GB") << QStringLiteral("notes") << QStringLiteral("huge")
                                 << QStringLiteral("Warning: 1 lines of *_info.txt are too long, "
                                                   "skipped");
    QTest::newRow("zlog, 1 GB") << QStringLiteral("zlog") << QStringLiteral("huge")
                                << QStringLiteral("Warning: 1 lines of *_Zdata.txt are no Z log "
                                                  "lines, skipped");
    QTest::newRow("image, 1 GB") << QStringLiteral("image") << QStringLiteral("huge")
                                 << image + QStringLiteral(": * bytes, over the *");
    QTest::newRow("image, 16384 x 16384 header")
        << QStringLiteral("image") << QStringLiteral("header")
        << image + QStringLiteral(": 16384 x 16384 pixels, more than the 8388608 of the "
                                  "largest image taken");
    QTest::newRow("image, 4096 x 4096 header")
        << QStringLiteral("image") << QStringLiteral("pixels")
        << image + QStringLiteral(": 4096 x 4096 pixels, more than the 8388608 of the largest "
                                  "image taken");
    // Torn: what is whole is taken, the rest waits.
    QTest::newRow("notes, truncated") << QStringLiteral("notes") << QStringLiteral("truncated")
                                      << QString();
    QTest::newRow("zlog, truncated") << QStringLiteral("zlog") << QStringLiteral("truncated")
                                     << QString();
    QTest::newRow("image, truncated") << QStringLiteral("image") << QStringLiteral("truncated")
                                      << image + QStringLiteral(": line * cannot be read");
}

void RunScannerTest::hostileFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, said);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = dir.filePath(QStringLiteral("run"));
    const QString notesPath = base + QStringLiteral("_info.txt");
    const QString zlogPath = base + QStringLiteral("_Zdata.txt");
    const QString imagePath = dir.filePath(ImageName);
    const QByteArray goodNotes = "Experiment Notes\r\nMedium Switch ON\r\nMedium 1: YPD - 240 "
                                 "min\r\nMedium 2: SD - 120 min\r\nStart acquisition: "
                                 "2026-12-01 08:00:00\r\nSub 1 switched\r\nInitial medium: YPD - "
                                 "2026-12-01 08:00:00\r\n";
    const QByteArray goodZlog = "header\r\n ; 1 ; 1 ; 10 ; 20 ; 30 ; 0\r\n";
    QVERIFY(write(notesPath, goodNotes));
    QVERIFY(write(zlogPath, goodZlog));
    QVERIFY(write(imagePath, tiff(64, 32, 64 * 32 * 2)));

    const QString path = file == QStringLiteral("notes") ? notesPath
                         : file == QStringLiteral("zlog") ? zlogPath
                                                          : imagePath;
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(QFile::remove(path));
    if (kind == QStringLiteral("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == QStringLiteral("zero")) {
        QCOMPARE(::symlink("/dev/zero", name.constData()), 0);
    } else if (kind == QStringLiteral("directory")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QStringLiteral("binary")) {
        QVERIFY(write(path, noise(32 * 1024)));
    } else if (kind == QStringLiteral("huge")) {
        QVERIFY(sparse(path, qint64(1) << 30, file == QStringLiteral("image") ? tiff(64, 32, 0)
                                                                               : QByteArray()));
    } else if (kind == QStringLiteral("header")) {
        QVERIFY(write(path, tiff(16384, 16384, 0)));
    } else if (kind == QStringLiteral("pixels")) {
        QVERIFY(write(path, tiff(4096, 4096, 0)));
    } else if (kind == QStringLiteral("truncated")) {
        if (file == QStringLiteral("notes"))
            QVERIFY(write(path, goodNotes + "Sub 1 switched\r\nSD - 2026-12-01 1"));
        else if (file == QStringLiteral("zlog"))
            QVERIFY(write(path, goodZlog + " ; 2 ; 1 ; 10 ; 2"));
        else
            QVERIFY(write(path, tiff(512, 512, 1000)));
    }

    const QString failed = inChild([&]() -> QString {
        RunScanner scanner(base);
        QStringList lines;
        RunScan first = scanner.scan();
        lines << first.errors;
        // A second look must not hang either, nor say a failure again.
        RunScan second = scanner.scan();
        lines << second.errors;
        const QString all = lines.join(QLatin1Char('\n'));
        if (!said.isEmpty()) {
            // '*' for anything, paths included.
            QStringList parts = said.split(QLatin1Char('*'));
            for (QString &part : parts)
                part = QRegularExpression::escape(part);
            const QRegularExpression expected(QLatin1Char('^') + parts.join(QStringLiteral(".*"))
                                              + QLatin1Char('$'));
            if (lines.filter(expected).size() != 1)
                return QStringLiteral("expected once: ") + said + QStringLiteral("\ngot:\n") + all;
        } else if (!lines.isEmpty()) {
            return QStringLiteral("expected no line, got:\n") + all;
        }
        // What is sound in the run is still shown.
        if (file != QStringLiteral("notes") && first.switches.size() != 1)
            return QStringLiteral("the initial medium is not shown");
        if (file == QStringLiteral("notes") && kind == QStringLiteral("truncated")
            && first.switches.size() != 1)
            return QStringLiteral("a torn switch line is taken");
        if (file == QStringLiteral("image") && first.lines.size() != 1)
            return QStringLiteral("the Z log's point is not shown");
        return QString();
    });
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

void RunScannerTest::thinnedLineIsBoundedNewestWholeOlderEven()
{
    ThinnedLine line;
    const int count = 100000;
    for (int i = 0; i < count; ++i)
        line.add(QPointF(i, i * 0.5));
    const QList<QPointF> points = line.points();
    QVERIFY(points.size() <= 2 * ThinnedLine::MostHalf);
    QVERIFY(points.size() > ThinnedLine::MostHalf);
    // The newest whole.
    for (int i = 0; i < ThinnedLine::MostHalf; ++i)
        QCOMPARE(points[points.size() - 1 - i].x(), double(count - 1 - i));
    // The older ones from the very first, evenly apart, in order.
    QCOMPARE(points.first().x(), 0.0);
    const qsizetype older = points.size() - ThinnedLine::MostHalf;
    for (qsizetype i = 1; i < older; ++i)
        QCOMPARE(points[i].x() - points[i - 1].x(), double(line.stride()));
    // A point of the other channel a little late goes to its place.
    line.add(QPointF(count - 1.5, 7.0));
    const QList<QPointF> after = line.points();
    QVERIFY(std::is_sorted(after.cbegin(), after.cend(),
                           [](QPointF a, QPointF b) { return a.x() < b.x(); }));
}

void RunScannerTest::roundTicksOverAnyRange_data()
{
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("interval");
    QTest::addColumn<int>("decimals");
    // The narrowest range the plot shows: every point at one Z, half a micrometre about it.
    QTest::newRow("one Z") << 49.5 << 50.5 << 0.2 << 1;
    QTest::newRow("positions millimetres apart") << -132.0 << 3886.0 << 500.0 << 0;
    // A step of ten times a power needs one decimal fewer than the power.
    QTest::newRow("tenths") << 0.0 << 0.55 << 0.1 << 1;
    QTest::newRow("tens") << 0.0 << 55.0 << 10.0 << 0;
    QTest::newRow("negative") << -1e6 << 1e6 << 200000.0 << 0;
    // Never finer than a thousandth, the finest a Z is shown to.
    QTest::newRow("flat") << 7.0 << 7.0 << 0.001 << 3;
}

void RunScannerTest::roundTicksOverAnyRange()
{
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, interval);
    QFETCH(int, decimals);
    const RoundTicks ticks = RoundTicks::over(low, high);
    QVERIFY2(qFuzzyCompare(ticks.interval, interval), qPrintable(QString::number(ticks.interval)));
    QCOMPARE(ticks.decimals, decimals);
}

void RunScannerTest::manyPositionsKeepFewerPointsEach()
{
    // Many positions: the plot's points all together stay bounded.
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("run"));
    QByteArray zlog = "header\r\n";
    const int positions = 2000;
    const int passes = 40;
    for (int pass = 1; pass <= passes; ++pass) {
        for (int p = 1; p <= positions; ++p)
            zlog += ZLog::line(pass, p, 1, 2, 100 + pass, ZLog::Channel::Dia).toUtf8() + "\r\n";
    }
    QVERIFY(write(base + QStringLiteral("_Zdata.txt"), zlog));
    // The images of the first three positions: one file, linked under each name.
    const QString frame = dir.filePath(QStringLiteral("frame.tif"));
    QVERIFY(write(frame, tiff(8, 8, 128)));
    for (int p = 1; p <= 3; ++p) {
        for (int pass = 1; pass <= passes; ++pass) {
            const QString name = RunFiles::imageFileName(
                QStringLiteral("run"), true, ZLog::Channel::Dia, p,
                20261201080000 + qint64(pass / 60) * 100 + pass % 60);
            QCOMPARE(::link(QFile::encodeName(frame).constData(),
                            QFile::encodeName(dir.filePath(name)).constData()),
                     0);
        }
    }
    RunScanner scanner(base);
    const RunScan scan = scanner.scan();
    QCOMPARE(scan.lines.size(), 3);
    QCOMPARE(scan.thumbnails.size(), 3);
    qsizetype points = 0;
    for (const RunScan::Line &line : scan.lines)
        points += line.points.size();
    QVERIFY(points <= RunScanner::MostPlotPoints / positions * 3 + 3);
    QVERIFY(points >= 3 * 8);
    // The images of each, newest last, for stepping through.
    QCOMPARE(scan.images.size(), 3);
    QCOMPARE(scan.images.first().stamps.size(), passes);
    const QList<qint64> &stamps = scan.images.first().stamps;
    QVERIFY(std::is_sorted(stamps.cbegin(), stamps.cend()));
}

void RunScannerTest::waitingLinesAreBounded()
{
    // A Z log of many lines for a position whose images are gone: what waits for them
    // is bounded, and said once.
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("run"));
    QByteArray zlog = "header\r\n";
    for (int pass = 1; pass <= 5000; ++pass)
        zlog += ZLog::line(pass, 1, 1, 2, 3, ZLog::Channel::Epi).toUtf8() + "\r\n";
    QVERIFY(write(base + QStringLiteral("_Zdata.txt"), zlog));
    RunScanner scanner(base);
    const RunScan scan = scanner.scan();
    QCOMPARE(scan.errors.filter(QStringLiteral("do not match up")).size(), 1);
    QVERIFY(scan.lines.isEmpty());
    QVERIFY(scanner.scan().errors.isEmpty());
}

void RunScannerTest::numbersNoRunWritesAreSkipped_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("largest position") << QByteArray(" ; 1 ; 2147483647 ; 1 ; 2 ; 3 ; 0");
    QTest::newRow("position past the list") << QByteArray(" ; 1 ; 32768 ; 1 ; 2 ; 3 ; 0");
    QTest::newRow("Z near the largest double") << QByteArray(" ; 1 ; 1 ; 1 ; 2 ; 1.8e308 ; 0");
    QTest::newRow("Z near the lowest double") << QByteArray(" ; 1 ; 1 ; 1 ; 2 ; -1.8e308 ; 0");
    QTest::newRow("X far beyond any stage") << QByteArray(" ; 1 ; 1 ; 1e300 ; 2 ; 3 ; 0");
}

// A Z log line with a number no run writes is skipped and counted, never kept: a
// position beyond the list would overflow the monitor's keys, a Z of 1e308 its plot.
void RunScannerTest::numbersNoRunWritesAreSkipped()
{
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("run"));
    const QByteArray good = ZLog::line(1, 2, 1, 2, 4.5, ZLog::Channel::Dia).toUtf8();
    QVERIFY(write(base + QStringLiteral("_Zdata.txt"), "header\r\n" + line + "\r\n" + good + "\r\n"));
    RunScanner scanner(base);
    const RunScan scan = scanner.scan();
    QCOMPARE(scan.errors.filter(QStringLiteral("Warning: 1 lines of")).size(), 1);
}

void RunScannerTest::switchesOnlyFromMediumSwitchLines()
{
    // As the monitor reads a notes file that grows: the notes of a run resumed after a
    // stop, a switch with no subset ticked, one torn and then completed.
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("run"));
    const QString notes = base + QStringLiteral("_info.txt");
    QVERIFY(write(base + QStringLiteral("_Zdata.txt"), "header\r\n"));
    QVERIFY(write(notes, "Experiment Notes\r\nMedium Switch ON\r\nMedium 1: YPD - 240 min\r\n"
                         "Medium 2: SD - Leu - 120 min\r\nRemarks: 2026-11-30 09:00:00\r\n"
                         "Start acquisition: 2026-12-01 08:00:00\r\nSub 1 & 3 switched\r\n"
                         "Initial medium: YPD - 2026-12-01 08:00:00\r\n"
                         "Resumed acquisition - 2026-12-01 09:00:00\r\n"
                         "Passes missed while the program was down: 2\r\n"
                         "SD - Leu - 2026-12-01 12:00:00\r\nSub 1 & 3 switched\r\nYP"));
    RunScanner scanner(base);
    RunScan scan = scanner.scan();
    QVERIFY(scan.switchesRead);
    const auto at = [](int h) { return QDateTime(QDate(2026, 12, 1), QTime(h, 0)); };
    QCOMPARE(scan.switches,
             (QVector<RunFiles::MediumSwitch>{{at(8), QStringLiteral("YPD"), true},
                                              {at(12), QStringLiteral("SD - Leu"), false}}));
    QFile f(notes);
    QVERIFY(f.open(QIODevice::Append));
    f.write("D old - 2026-12-01 14:00:00\r\n");
    f.close();
    // A medium that is neither of the two, after a subset line: a switch still (the
    // name box may have been changed during the run).
    scan = scanner.scan();
    QCOMPARE(scan.switches.size(), 3);
    QCOMPARE(scan.switches.last().medium, QStringLiteral("YPD old"));
    // Nothing new, nothing sent.
    QVERIFY(!scanner.scan().switchesRead);
}

QTEST_GUILESS_MAIN(RunScannerTest)
#include "tst_runscanner.moc"
