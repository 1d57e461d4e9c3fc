// What the watcher costs a run. First, passes over N positions (100), both channels,
// minimum exposures, on the real clock and the simulated instruments, in alternate rounds
// with timelapse-watch looking at the run every 200 ms (ten times as often as it does by
// default) and a page client asking for status.json ten times a second, and without
// them (the watcher stopped, the client idle). Goal: with / without at most 1.01
// (medians). Then the watcher's processor time over a run of 1000 passes over P
// positions (100), both channels, a look after each pass; goal: at most 0.1 % of the
// run's own time at a 60 s step. Last, its memory over the run monitor's week: 1000
// positions x 500 passes x both channels, a million Z log lines and images (links to one
// file); goal: at most 100 MB.
//
//   bench_watch [positions] [rounds] [passes]
#include "bench/BenchFigures.h"
#include "app/SimulatedInstruments.h"
#include "camera/CameraWindow.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentRecord.h"
#include "experiment/ExperimentState.h"
#include "experiment/ZLog.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/PositionList.h"
#include "watch/RunLook.h"
#include "watch/RunWatch.h"
#include "watch/StatusPage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

using BenchFigures::residentMb;
using Clock = std::chrono::steady_clock;
constexpr double GoalRatio = 1.01;
constexpr double GoalCpuShare = 0.001;
constexpr double GoalMemoryMb = 100.0;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// One GET of status.json on its own connection, the answer read to its end.
bool askStatus(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    const char request[] = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ok = ok && ::send(fd, request, sizeof request - 1, 0) == ssize_t(sizeof request - 1);
    char buffer[16384];
    while (ok && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
    return ok;
}

// The files of a run, pass by pass, as the pass writes them: Z log lines and images
// (links to one empty file: the watcher reads their names).
struct RunWriter
{
    QString base;
    int positions = 0;
    int passes = 0;
    QDateTime start = QDateTime(QDate(2026, 12, 1), QTime(8, 0, 0));
    QFile zlog;
    QByteArray linkTo;
    int links = 0;

    bool begin()
    {
        const QString frame = base + QStringLiteral("_frame");
        QFile(frame).open(QIODevice::WriteOnly);
        linkTo = QFile::encodeName(frame);
        zlog.setFileName(ZLog::fileName(base));
        QFile notes(base + QStringLiteral("_info.txt"));
        if (!notes.open(QIODevice::WriteOnly) || !zlog.open(QIODevice::WriteOnly))
            return false;
        notes.write("Experiment Notes\r\nStart acquisition: 2026-12-01 08:00:00\r\n");
        ExperimentRecord::Saved saved;
        saved.basePath = base;
        saved.settings.dia = saved.settings.epi = true;
        saved.settings.diaPeriod = saved.settings.epiPeriod = QStringLiteral("60");
        saved.settings.iterations = QStringLiteral("100000");
        saved.baseInterval = 60;
        for (int p = 0; p < positions; ++p)
            saved.positions.append({double(p), double(p), 0.0});
        return zlog.write("header\r\n") == 8 && ExperimentRecord::write(saved, nullptr);
    }
    bool pass()
    {
        ++passes;
        QByteArray lines;
        const QString stamp =
            start.addSecs(qint64(passes) * 61).toString(QStringLiteral("yyyyMMdd_HHmmss"));
        for (int p = 1; p <= positions; ++p) {
            for (const auto channel : {ZLog::Channel::Dia, ZLog::Channel::Epi}) {
                lines += ZLog::line(passes, p, p, p, 100.0 + p + passes * 0.01, channel).toUtf8()
                         + "\r\n";
                // A file takes some 65 000 links at most.
                if (++links % 60000 == 0) {
                    const QString copy = QString::fromUtf8(linkTo) + QString::number(links);
                    QFile(copy).open(QIODevice::WriteOnly);
                    linkTo = QFile::encodeName(copy);
                }
                const QString name = base
                                     + (channel == ZLog::Channel::Dia ? QStringLiteral("_dia_pos")
                                                                      : QStringLiteral("_epi_pos"))
                                     + QString::number(p) + QStringLiteral("_t") + stamp
                                     + QStringLiteral(".tif");
                if (::link(linkTo.constData(), QFile::encodeName(name).constData()) != 0)
                    return false;
            }
        }
        return zlog.write(lines) == lines.size() && zlog.flush();
    }
};

bool timePasses(int positions, int rounds, double *withoutMs, double *withMs)
{
    QTemporaryDir home;
    SystemTimeSource time;
    ScriptedSaveDialog dialog;
    WorkbenchOptions options;
    options.paths.home = home.path();
    SimulatedWorkbench bench(time, dialog, options);
    bench.mainWindow();
    MicroscopeWindow &min = bench.microscopeWindow();
    for (int i = 0; i < positions; ++i)
        bench.microscopeController().positions().append(Position{double(i * 10), double(i * 5), 100.0 + i});
    CameraWindow &camera = bench.cameraWindow();
    for (const char *box : {"tbShutterDia", "tbDiaExposure", "tbShutterEpi", "tbEpiExposure"})
        camera.findChild<QLineEdit *>(QString::fromLatin1(box))->setText(QStringLiteral("0"));
    ExperimentState &s = bench.state();
    s.expBasePath = home.filePath(QStringLiteral("bench"));
    QFile log(ZLog::fileName(s.expBasePath));
    if (!log.open(QIODevice::WriteOnly) || log.write("header\r\n") != 8)
        return false;
    log.close();
    ExperimentRecord::Saved saved = bench.experiment().savedState();
    saved.ended = false;
    saved.settings.dia = true;
    saved.baseInterval = 60;
    saved.basePath = s.expBasePath;
    ExperimentRecord::write(saved, nullptr);
    s.expRunning = 1;
    s.iteration = 1;
    // The passes are made here, not by the scheduler.
    s.nextAcquTime = time.now().addYears(1);
    s.diaOn = 1;
    s.epiOn = 1;
    auto pass = [&] {
        const auto start = Clock::now();
        min.GoToPositions();
        ++s.iteration;
        return msSince(start);
    };
    pass();

    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const int port = probe.serverPort();
    probe.close();
    QProcess watcher;
    watcher.start(QStringLiteral(TIMELAPSE_WATCH_PATH),
                  {s.expBasePath, QStringLiteral("--home"), home.path(), QStringLiteral("--page"),
                   QString::number(port), QStringLiteral("--look-every"), QStringLiteral("200")});
    if (!watcher.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot start %s\n", TIMELAPSE_WATCH_PATH);
        return false;
    }
    std::atomic<bool> polling{false};
    std::atomic<bool> quit{false};
    std::atomic<int> answered{0};
    std::thread client([&] {
        while (!quit) {
            if (polling && askStatus(port))
                ++answered;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const pid_t pid = pid_t(watcher.processId());
    std::vector<double> without;
    std::vector<double> with;
    for (int round = 0; round < 2 * rounds; ++round) {
        // without, with, with, without, ...: a drift of the machine falls on both alike.
        const bool watched = ((round + 1) / 2) % 2 == 1;
        ::kill(pid, watched ? SIGCONT : SIGSTOP);
        polling = watched;
        // The watcher catches up with what was made while it stood still.
        std::this_thread::sleep_for(std::chrono::milliseconds(watched ? 600 : 100));
        (watched ? with : without).push_back(pass());
    }
    quit = true;
    client.join();
    ::kill(pid, SIGCONT);
    watcher.terminate();
    watcher.waitForFinished(10000);
    *withoutMs = BenchFigures::median(without);
    *withMs = BenchFigures::median(with);
    std::printf("pass over %d positions, %d images, %d rounds each; the page answered %d times\n",
                positions, 2 * positions, rounds, answered.load());
    std::printf("without the watcher  %10.1f ms (median)\n", *withoutMs);
    std::printf("with the watcher     %10.1f ms (median)\n", *withMs);
    return answered > 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int positions = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 10000) : 100;
    const int rounds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 100) : 3;
    const int passes = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 100000) : 1000;

    double withoutMs = 0;
    double withMs = 0;
    if (!timePasses(positions, rounds, &withoutMs, &withMs))
        return 1;
    const double ratio = withMs / withoutMs;
    std::printf("with / without       %10.3f (goal at most %.2f)\n", ratio, GoalRatio);

    // The watcher's looks over a long run, one after each pass.
    double lookCpuMs = 0;
    {
        QTemporaryDir dir;
        RunWriter run;
        run.base = dir.filePath(QStringLiteral("long"));
        run.positions = 100;
        if (!run.begin())
            return 1;
        ManualTimeSource time;
        RunReader reader(run.base, {});
        RunWatch watch(time);
        for (int i = 0; i < passes; ++i) {
            if (!run.pass())
                return 1;
            time.advance(std::chrono::seconds(61));
            const double before = threadCpuMs();
            watch.take(reader.look());
            watch.takeMessages();
            lookCpuMs += threadCpuMs() - before;
        }
    }
    const double runSeconds = double(passes) * 61.0;
    const double share = lookCpuMs / 1000.0 / runSeconds;
    std::printf("%d passes over 100 positions: the watcher's processor time %.2f s "
                "(%.2f ms a look), %.4f %% of the run's %.0f s\n",
                passes, lookCpuMs / 1000.0, lookCpuMs / passes, 100.0 * share, runSeconds);

    // A week: the run monitor's made folder.
    double memoryMb = 0;
    {
        QTemporaryDir dir;
        RunWriter run;
        run.base = dir.filePath(QStringLiteral("week"));
        run.positions = 1000;
        if (!run.begin())
            return 1;
        const auto made = Clock::now();
        for (int i = 0; i < 500; ++i) {
            if (!run.pass())
                return 1;
        }
        std::printf("a week: 1000 positions x 500 passes x 2 channels made in %.1f s\n",
                    msSince(made) / 1000.0);
        const double before = residentMb();
        ManualTimeSource time;
        RunReader reader(run.base, {});
        RunWatch watch(time);
        const auto looked = Clock::now();
        watch.take(reader.look());
        const double firstMs = msSince(looked);
        const QByteArray json = StatusPage::json(watch.status(), time.now());
        const QByteArray html = StatusPage::html(watch.status(), time.now());
        watch.take(reader.look());
        memoryMb = residentMb() - before;
        std::printf("first look %.0f ms; status.json %lld KB, the page %lld KB; "
                    "the watcher's memory %.1f MB (resident growth)\n",
                    firstMs, qlonglong(json.size() / 1024), qlonglong(html.size() / 1024),
                    memoryMb);
    }
    const bool meets = ratio <= GoalRatio && share <= GoalCpuShare && memoryMb <= GoalMemoryMb;
    std::printf("%s: pass with / without the watcher %.3f (<= %.2f), its processor time %.4f %% "
                "of the run (<= %.1f %%), its memory at a week %.1f MB (<= %.0f)\n",
                meets ? "meets" : "misses", ratio, GoalRatio, 100.0 * share,
                100.0 * GoalCpuShare, memoryMb, GoalMemoryMb);
    return 0;
}
