// The run monitor over a run of a week's scale: 1000 positions x 500 passes x 2
// channels, a million Z log lines and images (hard links to one 512 x 512 frame, so
// they cost no disk). The monitor is shown over the first passes made beforehand,
// takes its first look, then follows the last passes as they are made on the window's
// thread, due every PassMs on the real clock, each started by a precise timer at its
// due instant. Figures: how late the passes start (p99), the window's work of each look, a
// repaint of the monitor, and the memory the monitor holds.
// Goals: lateness p99 <= 10 ms, a look's window work < 16 ms, repaint <= 50 ms,
// memory <= 100 MB.
//
//   bench_monitor_scale [positions] [passes] [live passes]
#include "bench/BenchFigures.h"
#include "camera/ImageFiles.h"
#include "common/OpenDialog.h"
#include "common/ProgramPaths.h"
#include "experiment/ExperimentState.h"
#include "experiment/RunMonitor.h"
#include "experiment/ZLog.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include <unistd.h>

namespace {

using BenchFigures::residentMb;

using Clock = std::chrono::steady_clock;

constexpr double GoalLateMs = 10.0;
constexpr double GoalShowMs = 16.0;
constexpr double GoalRepaintMs = 50.0;
constexpr double GoalMemoryMb = 100.0;
constexpr int PassMs = 700;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}


// The files of a run, pass by pass: Z log lines and images, as the pass writes them.
struct RunWriter
{
    QString base;
    QString frame;
    int positions = 0;
    QDateTime start;
    int passes = 0;
    QFile zlog;
    // A file takes some 65 000 links at most: a copy of the frame every 60 000.
    int links = 0;
    QByteArray linkedTo;

    bool begin()
    {
        zlog.setFileName(ZLog::fileName(base));
        if (!zlog.open(QIODevice::WriteOnly) || zlog.write("header\r\n") != 8)
            return false;
        QFile notes(base + QStringLiteral("_info.txt"));
        if (!notes.open(QIODevice::WriteOnly))
            return false;
        const QString t = start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        notes.write(QStringLiteral("Experiment Notes\r\nMedium Switch ON\r\nMedium 1: YPD - 240 "
                                   "min\r\nMedium 2: SD - 120 min\r\nStart acquisition: %1\r\n"
                                   "Sub 1 switched\r\nInitial medium: YPD - %1\r\n")
                        .arg(t)
                        .toUtf8());
        return true;
    }
    bool pass()
    {
        ++passes;
        QByteArray lines;
        const QDateTime at = start.addSecs(qint64(passes) * 600);
        const QString stamp = at.toString(QStringLiteral("yyyyMMdd_HHmmss"));
        for (int p = 1; p <= positions; ++p) {
            for (const auto channel : {ZLog::Channel::Dia, ZLog::Channel::Epi}) {
                lines += ZLog::line(passes, p, p, p, 100.0 + p + passes * 0.01, channel).toUtf8()
                         + "\r\n";
                const QString name = base + (channel == ZLog::Channel::Dia
                                                 ? QStringLiteral("_dia_pos")
                                                 : QStringLiteral("_epi_pos"))
                                     + QString::number(p) + QStringLiteral("_t") + stamp
                                     + QStringLiteral(".tif");
                if (links++ % 60000 == 0) {
                    const QString copy = frame + QString::number(links);
                    if (!QFile::copy(frame, copy))
                        return false;
                    linkedTo = QFile::encodeName(copy);
                }
                if (::link(linkedTo.constData(), QFile::encodeName(name).constData()) != 0)
                    return false;
            }
        }
        return zlog.write(lines) == lines.size() && zlog.flush();
    }
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int positions = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 10000) : 1000;
    const int passes = argc > 2 ? std::clamp(std::atoi(argv[2]), 2, 100000) : 500;
    const int live = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, passes - 1) : 40;

    QTemporaryDir dir;
    Frame frame;
    frame.width = 512;
    frame.height = 512;
    frame.pixels.resize(size_t(frame.width) * size_t(frame.height));
    std::mt19937 noise(1);
    for (auto &p : frame.pixels)
        p = std::uint16_t(1000 + noise() % 3000);
    RunWriter run;
    run.base = dir.filePath(QStringLiteral("week"));
    run.frame = dir.filePath(QStringLiteral("frame.tif"));
    run.positions = positions;
    run.start = QDateTime(QDate(2026, 12, 1), QTime(8, 0, 0));
    QString error;
    if (!ImageFiles::writeTiff16(run.frame, frame, &error) || !run.begin()) {
        std::fprintf(stderr, "cannot write in %s\n", qPrintable(dir.path()));
        return 1;
    }
    const auto made = Clock::now();
    for (int i = 0; i < passes - live; ++i) {
        if (!run.pass()) {
            std::fprintf(stderr, "cannot write pass %d\n", i + 1);
            return 1;
        }
    }
    std::printf("a run of %d positions x %d passes x 2 channels; %d passes made in %.1f s\n",
                positions, passes, passes - live, msSince(made) / 1000.0);

    ExperimentState state;
    ScriptedOpenDialog openDialog;
    ProgramPaths paths{dir.path()};
    const double before = residentMb();
    RunMonitor monitor(state, openDialog, paths);
    monitor.show();
    QCoreApplication::processEvents();
    QSignalSpy looked(&monitor, &RunMonitor::looked);
    const auto first = Clock::now();
    monitor.open(run.base);
    if (!looked.wait(600000)) {
        std::fprintf(stderr, "the first look did not end\n");
        return 1;
    }
    const double firstLookMs = msSince(first);
    const double firstShowMs = monitor.lastShowMs();
    std::vector<double> repaints;
    auto repaint = [&] {
        const auto at = Clock::now();
        monitor.repaint();
        repaints.push_back(msSince(at));
    };
    repaint();
    std::printf("first look           %10.1f ms (on the look's thread), window %.1f ms\n",
                firstLookMs, firstShowMs);

    // A look with nothing new.
    const auto idle = Clock::now();
    monitor.refresh();
    if (!looked.wait(600000))
        return 1;
    const double idleLookMs = msSince(idle);
    std::printf("a look, nothing new  %10.1f ms, window %.1f ms\n", idleLookMs,
                monitor.lastShowMs());

    // The last passes, made as the scheduler's timer makes them, the monitor looking
    // on its own every two seconds.
    std::vector<double> lateMs;
    std::vector<double> showMs{firstShowMs};
    std::vector<double> passMs;
    QObject::connect(&monitor, &RunMonitor::looked, &app, [&] {
        showMs.push_back(monitor.lastShowMs());
        repaint();
    });
    // Each pass is started by a precise timer at its due instant: its lateness is what
    // the window's thread, busy elsewhere, adds. (The scheduler's own 10 ms tick adds
    // up to a tick more to every pass, monitor or not.)
    auto dueAt = Clock::now() + std::chrono::milliseconds(PassMs);
    bool failed = false;
    QTimer scheduler;
    scheduler.setSingleShot(true);
    scheduler.setTimerType(Qt::PreciseTimer);
    QObject::connect(&scheduler, &QTimer::timeout, &app, [&] {
        const auto now = Clock::now();
        if (now < dueAt) {
            scheduler.start(1);
            return;
        }
        lateMs.push_back(std::chrono::duration<double, std::milli>(now - dueAt).count());
        const auto at = Clock::now();
        if (!run.pass())
            failed = true;
        passMs.push_back(msSince(at));
        dueAt += std::chrono::milliseconds(PassMs);
        if (failed || run.passes >= passes) {
            QApplication::quit();
            return;
        }
        scheduler.start(int(std::max<qint64>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(dueAt - Clock::now())
                   .count())));
    });
    scheduler.start(PassMs);
    QApplication::exec();
    if (failed) {
        std::fprintf(stderr, "cannot write a pass\n");
        return 1;
    }
    // The last pass seen.
    monitor.refresh();
    looked.wait(600000);
    QCoreApplication::processEvents();
    const double memory = residentMb() - before;

    qsizetype points = 0;
    for (const RunRecord::Position &p : monitor.record().positions())
        points += p.points.size();

    const double lateP99 = quantile(lateMs, 0.99);
    const double showMax = *std::max_element(showMs.begin(), showMs.end());
    const double repaintMax = *std::max_element(repaints.begin(), repaints.end());
    std::printf("%zu passes due %d ms apart (writing a pass: median %.1f ms)\n", lateMs.size(),
                PassMs, quantile(passMs, 0.5));
    std::printf("pass lateness        median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                quantile(lateMs, 0.5), lateP99, quantile(lateMs, 1.0));
    std::printf("window's work a look median %.2f ms, max %.2f ms over %zu looks\n",
                quantile(showMs, 0.5), showMax, showMs.size());
    std::printf("repaint              median %.2f ms, max %.2f ms\n", quantile(repaints, 0.5),
                repaintMax);
    std::printf("points in the plot   %lld over %lld lines\n", qlonglong(points),
                qlonglong(monitor.record().positions().size()));
    std::printf("monitor's memory     %10.1f MB (resident growth)\n", memory);
    const bool meets = lateP99 <= GoalLateMs && showMax < GoalShowMs
                       && repaintMax <= GoalRepaintMs && memory <= GoalMemoryMb;
    std::printf("%s: lateness p99 %.1f ms (<= %.0f), look's window work %.1f ms (< %.0f), "
                "repaint %.1f ms (<= %.0f), memory %.1f MB (<= %.0f)\n",
                meets ? "meets" : "misses", lateP99, GoalLateMs, showMax, GoalShowMs,
                repaintMax, GoalRepaintMs, memory, GoalMemoryMb);
    return 0;
}
