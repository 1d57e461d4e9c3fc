// The run monitor's cost to a run. First, acquisition passes over N positions (100), both
// channels, minimum exposures, on the real clock and the simulated instruments, with the
// monitor open and with it closed, in alternate rounds: each round makes a pass, then
// times the next one; with the monitor open a look at the files (the first pass's 200 new
// images to make thumbnails of) starts as that pass begins, as the monitor's timer would
// start one, and runs beside it. Goal: open / closed at most 1.01 (medians).
// Then the thumbnails of a finished run of 1000 positions, both channels: the memory
// the monitor holds for them once shown. Goal: at most 100 MB.
//
//   bench_monitor [positions] [rounds]
#include "bench/BenchFigures.h"
#include "app/SimulatedInstruments.h"
#include "camera/CameraWindow.h"
#include "camera/ImageFiles.h"
#include "common/OpenDialog.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentState.h"
#include "experiment/RunMonitor.h"
#include "experiment/ZLog.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/PositionList.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <unistd.h>

namespace {

using BenchFigures::residentMb;

using Clock = std::chrono::steady_clock;

constexpr double GoalRatio = 1.01;
constexpr double GoalMemoryMb = 100.0;
constexpr int LookWaitMs = 120000;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Resident memory of the process, from the kernel's own account.

bool waitForLook(RunMonitor &monitor, QSignalSpy &looked)
{
    if (!monitor.isLooking())
        return true;
    return looked.wait(LookWaitMs);
}

struct PassFigures
{
    double closedMs = 0;
    double openMs = 0;
};

bool timePasses(int positions, int rounds, PassFigures *figures)
{
    QTemporaryDir home;
    SystemTimeSource time;
    ScriptedSaveDialog dialog;
    ScriptedOpenDialog openDialog;
    WorkbenchOptions options;
    options.paths.home = home.path();
    options.openDialog = &openDialog;
    SimulatedWorkbench bench(time, dialog, options);

    // The main window first: made later, its start-up would end the experiment below.
    bench.mainWindow();
    MicroscopeWindow &min = bench.microscopeWindow();
    for (int i = 0; i < positions; ++i)
        bench.microscopeController().positions().append(
            Position{double(i * 10), double(i * 5), 100.0 + i});
    CameraWindow &camera = bench.cameraWindow();
    for (const char *box : {"tbShutterDia", "tbDiaExposure", "tbShutterEpi", "tbEpiExposure"})
        camera.findChild<QLineEdit *>(QString::fromLatin1(box))->setText(QStringLiteral("0"));

    ExperimentState &s = bench.state();
    s.expBasePath = home.filePath(QStringLiteral("bench"));
    {
        QFile log(ZLog::fileName(s.expBasePath));
        if (!log.open(QIODevice::WriteOnly) || log.write("header\r\n") != 8) {
            std::fprintf(stderr, "cannot write the Z log in %s\n", qPrintable(home.path()));
            return false;
        }
    }
    s.expRunning = 1;
    s.iteration = 1;
    // The passes are made here, not by the main window's scheduler, which would run
    // whenever the monitor's events are handled.
    s.nextAcquTime = time.now().addYears(1);
    s.diaOn = 1;
    s.epiOn = 1;
    auto pass = [&] {
        const auto start = Clock::now();
        min.GoToPositions();
        ++s.iteration;
        return msSince(start);
    };
    pass(); // warm-up: the first images, the first folder entries
    const int made = QDir(home.path()).entryList({QStringLiteral("bench_*.tif")}).size();
    if (made != 2 * positions) {
        std::fprintf(stderr, "the pass made %d images, not %d\n", made, 2 * positions);
        return false;
    }

    std::vector<double> closed;
    std::vector<double> open;
    std::unique_ptr<RunMonitor> monitor;
    for (int round = 0; round < 2 * rounds; ++round) {
        // closed, open, open, closed, closed, open, ...: a drift of the machine falls on
        // both alike.
        const bool withMonitor = ((round + 1) / 2) % 2 == 1;
        if (withMonitor && !monitor) {
            monitor = std::make_unique<RunMonitor>(s, openDialog, bench.paths());
            monitor->show();
        } else if (!withMonitor) {
            monitor.reset();
        }
        std::unique_ptr<QSignalSpy> looked;
        if (monitor) {
            looked = std::make_unique<QSignalSpy>(monitor.get(), &RunMonitor::looked);
            // Caught up with the run so far.
            monitor->refresh();
            if (!waitForLook(*monitor, *looked))
                return false;
            QCoreApplication::processEvents();
        }
        pass();
        if (monitor)
            monitor->refresh();
        const double ms = pass();
        (withMonitor ? open : closed).push_back(ms);
        if (monitor) {
            if (!waitForLook(*monitor, *looked)) {
                std::fprintf(stderr, "the monitor's look did not end\n");
                return false;
            }
            QCoreApplication::processEvents();
        }
    }
    figures->closedMs = median(closed);
    figures->openMs = median(open);
    std::printf("pass over %d positions, %d images, %d rounds each\n", positions,
                2 * positions, rounds);
    std::printf("monitor closed      %10.1f ms (median)\n", figures->closedMs);
    std::printf("monitor open        %10.1f ms (median)\n", figures->openMs);
    return true;
}

struct MemoryFigures
{
    double thumbnailsMb = 0;
    double residentGrowthMb = 0;
    int shown = 0;
};

bool thumbnailMemory(int positions, MemoryFigures *figures)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("big"));
    Frame frame;
    frame.width = 512;
    frame.height = 512;
    frame.pixels.resize(frame.width * frame.height);
    std::mt19937 noise(1);
    for (auto &p : frame.pixels)
        p = std::uint16_t(1000 + noise() % 3000);
    const QString one = dir.filePath(QStringLiteral("frame.tif"));
    QString error;
    if (!ImageFiles::writeTiff16(one, frame, &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(one), qPrintable(error));
        return false;
    }
    QByteArray zlog = "header\r\n";
    for (int p = 1; p <= positions; ++p) {
        for (const char *channel : {"dia", "epi"}) {
            const QString name = QStringLiteral("big_%1_pos%2_t20110307_140509.tif")
                                     .arg(QLatin1String(channel))
                                     .arg(p);
            // One image under every name: hard links cost no disk.
            if (::link(QFile::encodeName(one).constData(),
                       QFile::encodeName(dir.filePath(name)).constData())
                != 0) {
                std::fprintf(stderr, "cannot link %s\n", qPrintable(name));
                return false;
            }
        }
        zlog += ZLog::line(1, p, p, p, 100, ZLog::Channel::Dia).toUtf8() + "\r\n";
        zlog += ZLog::line(1, p, p, p, 100, ZLog::Channel::Epi).toUtf8() + "\r\n";
    }
    QFile log(ZLog::fileName(base));
    if (!log.open(QIODevice::WriteOnly) || log.write(zlog) != zlog.size())
        return false;
    log.close();

    ExperimentState state;
    ScriptedOpenDialog openDialog;
    ProgramPaths paths{dir.path()};
    const double before = residentMb();
    {
        RunMonitor monitor(state, openDialog, paths);
        monitor.show();
        QCoreApplication::processEvents();
        QSignalSpy looked(&monitor, &RunMonitor::looked);
        monitor.open(base);
        if (!looked.wait(LookWaitMs)) {
            std::fprintf(stderr, "the look at %d positions did not end\n", positions);
            return false;
        }
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        const double after = residentMb();
        qsizetype bytes = 0;
        for (const RunRecord::Position &p : monitor.record().positions()) {
            for (const RunRecord::Latest &l : p.latest) {
                bytes += l.thumbnail.sizeInBytes();
                figures->shown += l.thumbnail.isNull() ? 0 : 1;
            }
        }
        figures->thumbnailsMb = double(bytes) / (1024.0 * 1024.0);
        figures->residentGrowthMb = after - before;
    }
    std::printf("thumbnails of %d positions, %d images\n", positions, figures->shown);
    std::printf("thumbnail images    %10.1f MB\n", figures->thumbnailsMb);
    std::printf("memory growth       %10.1f MB (resident, the window and its plot included)\n",
                figures->residentGrowthMb);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int positions = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 10000) : 100;
    const int rounds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 1000) : 5;

    MemoryFigures memory;
    if (!thumbnailMemory(1000, &memory))
        return 1;
    PassFigures passes;
    if (!timePasses(positions, rounds, &passes))
        return 1;
    const double ratio = passes.openMs / std::max(1e-9, passes.closedMs);
    std::printf("open / closed       %10.3f (goal: at most %.2f)\n", ratio, GoalRatio);
    std::printf("thumbnails' memory  %10.1f MB (goal: at most %.0f MB)\n",
                memory.residentGrowthMb, GoalMemoryMb);
    const bool meets = ratio <= GoalRatio && memory.residentGrowthMb <= GoalMemoryMb
                       && memory.shown == 2000;
    std::printf("%s: open / closed %.3f, thumbnails of 1000 positions %.1f MB\n",
                meets ? "meets" : "misses", ratio, memory.residentGrowthMb);
    return 0;
}
