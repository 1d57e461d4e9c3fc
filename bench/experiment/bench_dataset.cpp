// Times "timelapse --dataset" over a week's folder: P positions (100) x N passes
// (10 000), Dia and Epi at every pass, their Z log and notes file; the images are hard
// links to one frame (made once beside the program and kept, the first run takes a
// while), so each names another file in its metadata and is described by its name and
// Z log line, the longer way. The command runs as the operator runs it, a process of
// its own: its wall time (goal: at most a minute) and its peak resident memory (goal:
// at most 256 MB, one position's document at a time). Prints the load average with it.
#include "camera/ImageFiles.h"
#include "common/LineFile.h"
#include "experiment/NotesFile.h"
#include "experiment/ZLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr double GoalSeconds = 60.0;
constexpr double GoalMb = 256.0;

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("unknown");
}

bool makeFolder(const QString &folder, int positions, int passes)
{
    const QString marker = QDir(folder).filePath(QStringLiteral("made"));
    const QByteArray made = QByteArray::number(positions) + ' ' + QByteArray::number(passes);
    QFile done(marker);
    if (done.open(QIODevice::ReadOnly) && done.readAll() == made)
        return true;
    done.close();
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder))
        return false;
    std::printf("making %d x %d x 2 images in %s ...\n", positions, passes, qPrintable(folder));
    std::fflush(stdout);
    const QString base = QDir(folder).filePath(QStringLiteral("week"));
    const QDateTime start(QDate(2026, 1, 5), QTime(8, 0, 0));
    if (!LineFile(NotesFile::fileName(base))
             .create({QStringLiteral("Experiment Notes"),
                      QStringLiteral("Starting time: ") + start.toString("yyyy-MM-dd HH:mm:ss")}))
        return false;
    Frame frame;
    frame.width = frame.height = 512;
    frame.pixels.fill(std::uint16_t(1000), 512 * 512);
    ImageMetadata m;
    m.fileName = QStringLiteral("frame.tif");
    m.name = QStringLiteral("frame");
    m.uuid = QUuid::createUuid();
    m.channel = QStringLiteral("Dia");
    // A file takes some 65 000 names at most (ext4): a frame of its own for each 50 000.
    const QByteArray description = ImageFiles::description(&m, frame);
    QByteArray target;
    qint64 linked = 0;
    QFile zlog(ZLog::fileName(base));
    if (!zlog.open(QIODevice::WriteOnly))
        return false;
    zlog.write("header\r\n");
    for (int pass = 1; pass <= passes; ++pass) {
        const QDateTime at = start.addSecs(qint64(pass) * 60);
        const QString stamp = at.toString(QStringLiteral("yyyyMMdd_HHmmss"));
        QByteArray lines;
        for (int p = 1; p <= positions; ++p) {
            for (const char *channel : {"dia", "epi"}) {
                const QByteArray name = QFile::encodeName(
                    base + QStringLiteral("_%1_pos%2_t").arg(QLatin1String(channel)).arg(p)
                    + stamp + QStringLiteral(".tif"));
                if (linked++ % 50000 == 0) {
                    const QString one = QDir(folder).filePath(
                        QStringLiteral("frame%1.tif").arg(linked / 50000));
                    if (!ImageFiles::writeTiff16(one, frame, description))
                        return false;
                    target = QFile::encodeName(one);
                }
                if (::link(target.constData(), name.constData()) != 0)
                    return false;
                lines += ZLog::line(pass, p, 100.0 * p + 0.5, -50.0 * p, 3000 + pass * 0.01,
                                    channel[0] == 'd' ? ZLog::Channel::Dia : ZLog::Channel::Epi)
                             .toUtf8()
                         + "\r\n";
            }
        }
        zlog.write(lines);
        if (pass % 1000 == 0) {
            std::printf("  %d passes\n", pass);
            std::fflush(stdout);
        }
    }
    zlog.close();
    return done.open(QIODevice::WriteOnly) && done.write(made) == made.size();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int positions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    const QString folder = QDir(QCoreApplication::applicationDirPath())
                               .filePath(QStringLiteral("dataset-week-%1-%2")
                                             .arg(positions)
                                             .arg(passes));
    if (!makeFolder(folder, positions, passes)) {
        std::printf("cannot make the folder %s: misses\n", qPrintable(folder));
        return 1;
    }
    const QString base = QDir(folder).filePath(QStringLiteral("week"));
    // The disk holds the folder's entries and the images' first bytes from the making,
    // as it holds a run's folder that was written this week.
    std::printf("load average before: %s\n", loadAverage().constData());
    QProcess command;
    command.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    command.start(QStringLiteral(TIMELAPSE_PATH), {QStringLiteral("--dataset"), base});
    if (!command.waitForFinished(-1)) {
        std::printf("the command did not run: misses\n");
        return 1;
    }
    const double seconds = double(timer.elapsed()) / 1000.0;
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const double peakMb = double(usage.ru_maxrss) / 1024.0;
    const QByteArray said = command.readAll();
    std::printf("load average after:  %s\n", loadAverage().constData());
    const qint64 images = qint64(positions) * passes * 2;
    const QByteArray expected = "Datasets written: " + QByteArray::number(positions)
                                + " positions, " + QByteArray::number(images) + " images";
    if (command.exitCode() != 0 || !said.contains(expected)) {
        std::printf("%s\nthe command did not describe the whole folder: misses\n",
                    said.right(2000).constData());
        return 1;
    }
    std::printf("%lld images of %d positions: %.1f s, peak memory %.0f MB\n",
                static_cast<long long>(images), positions, seconds,
                peakMb);
    const bool meets = seconds <= GoalSeconds && peakMb <= GoalMb;
    std::printf("--dataset over the folder %.1f s (goal <= %.0f s), peak memory %.0f MB "
                "(goal <= %.0f MB): %s\n",
                seconds, GoalSeconds, peakMb, GoalMb, meets ? "meets" : "misses");
    return 0;
}
