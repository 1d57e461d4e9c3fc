// A week alone, in minutes: an experiment of 10 000 passes over 100 positions (or the
// numbers given) on the manual clock, with all four windows created, measured side by
// side against a fresh one. Every so many passes of the long run a twin process starts
// a fresh experiment over the same positions in an empty folder, and passes of the two
// alternate, each timed alone: the aged pass against the fresh pass taken in the same
// seconds, so the load of the machine, which moves over half an hour, weighs on both.
// The ratio's trend is shown at 1000, 2500, 5000 and 10 000 passes.
//
// The folders lie on the disk that holds the build (never a tmpfs: its file system is
// shown). The images stay in their folder as a week leaves them there (10 000 passes
// over 100 positions: 1.3 million small images, about 5 GB), removed only at the end:
// removing them as they come would time the file system's reuse of the files just
// removed, which the passes of the two runs share unevenly. With --existing N the long
// run starts in a folder that already holds N images (empty files, made once beside
// the build and kept for the next run), standing for the end of a week.
//
// With --folder DIR it starts in DIR as it is (the folder another run has aged, say),
// under a base name of its own. With --twins-beside each twin starts in the long run's
// own folder, beside all its images, under a name of its own: the folder then weighs on
// both alike, and what is left between them is the program's own growth.
//
// Every sample is judged, not only those at the trend points: the median of all of them
// (goal <= 1.02), their p90 (goal <= 1.05), and each trend point (goal <= 1.05).
//
//   bench_soak [passes] [positions] [--existing N | --folder DIR] [--every P]
//              [--twins-beside]
#include "bench/BenchFigures.h"
#include "bench/FlatSample.h"
#include "app/SimulatedInstruments.h"
#include "camera/CameraWindow.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentState.h"
#include "experiment/MainWindow.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/SimulatedMicroscope.h"
#include "microscope/PositionList.h"
#include "valves/ValveWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sched.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

namespace {

using BenchFigures::residentMb;
using BenchFigures::median;

constexpr double GoalRatio = 1.05;       // every trend point, and the p90 of all samples
constexpr double GoalMedianRatio = 1.02; // the median of all samples
constexpr double GoalGrowthMb = 5.0;
// Dia every pass, Epi every third: passes of the two runs are compared in the same phase.
constexpr int Cycle = 3;
constexpr double PositionZ = 100.0;



double lowerQuartile(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 4];
}

// The quickest pass: what a pass costs when the neighbours let it run.
double quickest(const std::vector<double> &v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

void setText(QWidget &w, const char *name, const QString &text)
{
    w.findChild<QLineEdit *>(QString::fromLatin1(name))->setText(text);
}

// The file system of the folder, by name where it is a common one.
QString fileSystem(const QString &folder, bool *isTmpfs)
{
    *isTmpfs = false;
#ifdef Q_OS_LINUX
    struct statfs info{};
    if (::statfs(QFile::encodeName(folder).constData(), &info) != 0)
        return QStringLiteral("unknown");
    const auto type = static_cast<unsigned long>(info.f_type);
    *isTmpfs = type == 0x01021994UL || type == 0x858458f6UL; // tmpfs, ramfs
    const char *name = "another";
    switch (type) {
    case 0xEF53UL: name = "ext2/ext3/ext4"; break;
    case 0x58465342UL: name = "xfs"; break;
    case 0x9123683EUL: name = "btrfs"; break;
    case 0x01021994UL: name = "tmpfs"; break;
    case 0x858458f6UL: name = "ramfs"; break;
    case 0x794c7630UL: name = "overlayfs"; break;
    case 0x2fc12fc1UL: name = "zfs"; break;
    case 0x6969UL: name = "nfs"; break;
    default: break;
    }
    return QStringLiteral("%1 (f_type 0x%2)").arg(QLatin1String(name)).arg(type, 0, 16);
#else
    Q_UNUSED(folder);
    return QStringLiteral("unknown");
#endif
}

// A folder of `count` images made once: empty files under image names, kept for the
// next run (made again only when not complete).
bool makeExisting(const QString &folder, int count)
{
    const QString done = QDir(folder).filePath(QStringLiteral(".made"));
    if (QFile::exists(done))
        return true;
    if (!QDir().mkpath(folder))
        return false;
    std::fprintf(stderr, "making %d images in %s ...\n", count, qPrintable(folder));
    const QByteArray prefix = QFile::encodeName(QDir(folder).filePath(QStringLiteral("old")));
    for (int i = 0; i < count; ++i) {
        // Names as a week of passes over 100 positions leaves them.
        const QByteArray name = prefix + (i % 4 ? "_dia_pos" : "_epi_pos")
                                + QByteArray::number(i % 100 + 1) + "_t20110307_"
                                + QByteArray::number(100000 + i / 100) + ".tif";
#ifdef Q_OS_UNIX
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
#else
        QFile file(QFile::decodeName(name));
        if (!file.open(QIODevice::WriteOnly))
            return false;
#endif
    }
    QFile marker(done);
    return marker.open(QIODevice::WriteOnly);
}

// One experiment with its four windows, running in its folder.
class Run
{
public:
    Run(const QString &folder, int positions, int passes,
        const QString &name = QStringLiteral("soak"), qint64 aheadMs = 0)
    {
        WorkbenchOptions options;
        options.paths.home = folder;
        m_bench = std::make_unique<SimulatedWorkbench>(m_time, m_dialog, options);
        // The sample lies in focus at the positions' Z, where the stage stands.
        layFlatInFocus(m_bench->scope(), PositionZ);
        m_time.advance(std::chrono::milliseconds(aheadMs));
        MainWindow &main = m_bench->mainWindow();
        m_bench->microscopeWindow();
        CameraWindow &camera = m_bench->cameraWindow();
        m_bench->valveWindow();
        for (int i = 0; i < positions; ++i)
            m_bench->microscopeController().positions().append(
                Position{double(i * 10), double(i * 5), PositionZ});
        // Small frames keep a million images within minutes; the program's own work per
        // image is the same.
        for (const char *box : {"tbHbinDia", "tbVbinDia", "tbHbinEpi", "tbVbinEpi"})
            setText(camera, box, QStringLiteral("16"));
        for (const char *box :
             {"tbShutterDia", "tbDiaExposure", "tbShutterEpi", "tbEpiExposure"})
            setText(camera, box, QStringLiteral("0"));
        main.findChild<QCheckBox *>(QStringLiteral("cbDia"))->setChecked(true);
        main.findChild<QCheckBox *>(QStringLiteral("cbEpi"))->setChecked(true);
        setText(main, "tbTLIntervalEpi", QStringLiteral("180"));
        setText(main, "tbIterations", QString::number(passes));
        m_base = QDir(folder).filePath(name);
        m_dialog.answer(m_base);
        main.findChild<QAbstractButton *>(QStringLiteral("btnStartExp"))->click();
    }

    bool running() const { return m_bench->state().expRunning == 1; }
    int passesDone() const { return m_bench->mainWindow().experiment().passesDone(); }
    qint64 clockMs() const { return m_time.elapsedMs(); }

    // One pass when it is due, timed alone.
    double pass()
    {
        const ExperimentState &state = m_bench->state();
        if (state.nextAcquTime && m_time.now() <= *state.nextAcquTime)
            m_time.setNow(state.nextAcquTime->addSecs(1));
        QElapsedTimer timer;
        timer.start();
        m_bench->mainWindow().TimerPositionTimeLapse_Timer();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        QCoreApplication::processEvents();
        return ms;
    }

private:
    QString m_base;
    ManualTimeSource m_time;
    ScriptedSaveDialog m_dialog;
    std::unique_ptr<SimulatedWorkbench> m_bench;
};

// The long run and its twins keep to the same few processors (the twins inherit them):
// they take turns, and a pass measured on another processor than the one it is
// compared with would measure the processors. The processors kept, as text.
QString keepToFewProcessors()
{
#ifdef Q_OS_LINUX
    constexpr int Kept = 4;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return QStringLiteral("any (the processors allowed cannot be read)");
    cpu_set_t kept;
    CPU_ZERO(&kept);
    QStringList names;
    for (int cpu = 0; cpu < CPU_SETSIZE && names.size() < Kept; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &kept);
            names << QString::number(cpu);
        }
    }
    if (sched_setaffinity(0, sizeof kept, &kept) != 0)
        return QStringLiteral("any (they cannot be chosen)");
    return names.join(QStringLiteral(", "));
#else
    return QStringLiteral("any (this system cannot keep them)");
#endif
}

// The twin process: a fresh experiment in an empty folder under `parent`, or beside the
// long run's images in `parent` itself, warmed up to the phase asked for, then one timed
// pass for every "pass" line on standard input. Its clock stands where the long run's
// does, as far from the same start, so both runs' images carry stamps of the same day.
int reference(const QString &parent, int positions, int phase, qint64 clockMs, bool beside)
{
    QTemporaryDir home(QDir(parent).filePath(QStringLiteral("fresh-XXXXXX")));
    if (!home.isValid())
        return 1;
    // Removed with the others at the end, not while the long run goes on.
    home.setAutoRemove(false);
    const QString folder = beside ? parent : home.path();
    const QString name = beside ? QStringLiteral("fresh%1").arg(QCoreApplication::applicationPid())
                                : QStringLiteral("soak");
    // Enough passes for the rounds; more would not fit the disk guard's estimate.
    Run run(folder, positions, 1000, name, clockMs);
    if (!run.running())
        return 1;
    while (run.passesDone() < Cycle || run.passesDone() % Cycle != phase)
        run.pass();
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line == "pass") {
        std::printf("%.6f\n", run.pass());
        std::fflush(stdout);
    }
    return 0;
}

// A fresh twin to time passes against.
class Twin
{
public:
    Twin(const QString &program, const QString &parent, int positions, int phase,
         qint64 clockMs, bool beside)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, {QStringLiteral("--reference"), parent,
                                  QString::number(positions), QString::number(phase),
                                  QString::number(clockMs),
                                  beside ? QStringLiteral("beside") : QStringLiteral("apart")});
        m_ok = m_process.waitForStarted(10000) && line() == "ready";
    }
    ~Twin()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    bool ok() const { return m_ok; }
    // The fresh pass's milliseconds; below 0 when the twin fails.
    double pass()
    {
        m_process.write("pass\n");
        bool ok = false;
        const double ms = line().toDouble(&ok);
        m_ok = m_ok && ok;
        return ok ? ms : -1.0;
    }

private:
    QByteArray line()
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(60000))
                return {};
        }
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
    bool m_ok = false;
};

struct Sample
{
    int atPass = 0;
    double agedMs = 0;
    double freshMs = 0;
    double ratio = 0;         // the median of the rounds' ratios
    double quickestRatio = 0; // of the quickest passes, for comparison
    double quartileRatio = 0; // of the lower quartiles, for comparison
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Before any thread starts: every thread after it, and the twins, inherit them.
    const bool isTwin = argc == 7 && std::string_view(argv[1]) == "--reference";
    const QString processors = isTwin ? QString() : keepToFewProcessors();
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (isTwin)
        return reference(args[2], args[3].toInt(), args[4].toInt(), args[5].toLongLong(),
                         args[6] == QStringLiteral("beside"));

    int passes = 10000;
    int positions = 100;
    int existing = 0;
    QString given;
    int every = 250;
    bool twinsBeside = false;
    QStringList numbers;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--existing") && i + 1 < args.size())
            existing = std::max(0, args[++i].toInt());
        else if (args[i] == QStringLiteral("--folder") && i + 1 < args.size())
            given = args[++i];
        else if (args[i] == QStringLiteral("--twins-beside"))
            twinsBeside = true;
        else if (args[i] == QStringLiteral("--every") && i + 1 < args.size())
            every = std::max(10, args[++i].toInt());
        else
            numbers << args[i];
    }
    if (!numbers.isEmpty())
        passes = std::max(200, numbers[0].toInt());
    if (numbers.size() > 1)
        positions = std::clamp(numbers[1].toInt(), 1, PositionList::MaxCount);
    constexpr int early = 100; // memory is compared from this pass on
    constexpr int rounds = 45; // aged and fresh passes per sample, 15 cycles

    // Beside the build, on its disk.
    const QString disk = QCoreApplication::applicationDirPath();
    bool tmpfs = false;
    const QString system = fileSystem(disk, &tmpfs);
    std::printf("folders in %s, file system %s\n", qPrintable(disk), qPrintable(system));
    std::printf("the long run and its twins on processors %s\n", qPrintable(processors));
    std::printf("load average at the start %s\n", BenchFigures::loadAverage().constData());
    if (tmpfs) {
        std::printf("a tmpfs measures no disk: build on a real one: misses\n");
        return 1;
    }
    QTemporaryDir scratch(QDir(disk).filePath(QStringLiteral("soak-XXXXXX")));
    QString agedFolder = QDir(scratch.path()).filePath(QStringLiteral("aged"));
    const QString base = given.isEmpty() ? QStringLiteral("soak") : QStringLiteral("again");
    if (!given.isEmpty()) {
        agedFolder = given;
        std::printf("the long run starts in %s as it is\n", qPrintable(agedFolder));
    } else if (existing > 0) {
        agedFolder = QDir(disk).filePath(QStringLiteral("soak-existing-%1").arg(existing));
        if (!makeExisting(agedFolder, existing)) {
            std::printf("cannot make %d images in %s\n", existing, qPrintable(agedFolder));
            return 1;
        }
        std::printf("the long run starts in %s, beside %d images\n", qPrintable(agedFolder),
                    existing);
    } else {
        QDir().mkpath(agedFolder);
    }

    if (twinsBeside)
        std::printf("each twin starts beside the long run's images, in its folder\n");
    Run aged(agedFolder, positions, passes, base);
    if (!aged.running()) {
        std::printf("the experiment did not start\n");
        return 1;
    }
    std::vector<double> passMs;
    passMs.reserve(std::size_t(passes));
    std::vector<Sample> samples;
    double memoryEarly = 0.0;
    bool twinsOk = true;
    QElapsedTimer wall;
    wall.start();
    while (aged.running()) {
        const int done = aged.passesDone();
        const bool sampleNow = done > 0 && (done % every == 0 || passes - done <= rounds)
                               && (samples.empty() || samples.back().atPass + rounds < done);
        if (!sampleNow) {
            passMs.push_back(aged.pass());
            if (qEnvironmentVariableIsSet("SOAK_TRACE"))
                std::fprintf(stderr, "pass %zu %.3f ms\n", passMs.size(), passMs.back());
            if (int(passMs.size()) == early)
                memoryEarly = residentMb();
            if (passMs.size() % 1000 == 0)
                std::fprintf(stderr, "pass %zu, %.0f s\n", passMs.size(),
                             wall.elapsed() / 1000.0);
            continue;
        }
        // The twin starts in the phase of the aged run's next pass.
        Twin twin(QCoreApplication::applicationFilePath(),
                  twinsBeside ? agedFolder : scratch.path(), positions, done % Cycle,
                  aged.clockMs(), twinsBeside);
        if (!twin.ok()) {
            twinsOk = false;
            break;
        }
        Sample s;
        s.atPass = done;
        std::vector<double> agedRound, freshRound, ratios;
        for (int r = 0; r < rounds && aged.running(); ++r) {
            // Each goes first in every other round.
            const double before = r % 2 ? twin.pass() : 0.0;
            const double a = aged.pass();
            passMs.push_back(a);
            const double f = r % 2 ? before : twin.pass();
            if (f <= 0) {
                twinsOk = false;
                break;
            }
            agedRound.push_back(a);
            freshRound.push_back(f);
            ratios.push_back(a / f);
        }
        // Each round's two passes are taken within the same second, under the same load:
        // the median of the rounds' ratios is the figure the neighbours move least.
        s.agedMs = median(agedRound);
        s.freshMs = median(freshRound);
        s.ratio = median(ratios);
        s.quickestRatio = quickest(agedRound) / std::max(1e-9, quickest(freshRound));
        s.quartileRatio = lowerQuartile(agedRound) / std::max(1e-9, lowerQuartile(freshRound));
        samples.push_back(s);
        std::printf("pass %6d: aged %.3f ms, fresh %.3f ms (medians), aged / fresh %.3f "
                    "(median of the rounds' ratios; quickest %.3f, lower quartiles %.3f), "
                    "load %s\n",
                    s.atPass, s.agedMs, s.freshMs, s.ratio, s.quickestRatio, s.quartileRatio,
                    BenchFigures::loadAverage().constData());
        std::fflush(stdout);
        if (!twinsOk)
            break;
    }
    const double memoryLate = residentMb();
    const double growth = memoryLate - memoryEarly;
    // The folder of existing images is kept for the next run, without this run's files.
    if (existing > 0 || !given.isEmpty()) {
        const QDir folder(agedFolder);
        for (const QString &name :
             folder.entryList({base + u'*', u'.' + base + u'*', QStringLiteral("fresh*"),
                               QStringLiteral(".fresh*")},
                              QDir::Files | QDir::Hidden))
            QFile::remove(folder.filePath(name));
    }

    std::printf("%zu passes over %d positions, Dia 60 s and Epi 180 s, %.0f s of wall time\n",
                passMs.size(), positions, wall.elapsed() / 1000.0);
    std::printf("resident memory     after pass %d: %8.1f MB, at the end: %8.1f MB\n", early,
                memoryEarly, memoryLate);
    std::printf("memory growth       %8.2f MB (goal <= %.0f MB)\n", growth, GoalGrowthMb);
    // The trend: the sample nearest each point the run reached, and its last.
    std::printf("aged / fresh, side by side (median ratio of %d rounds of alternating "
                "passes):\n",
                rounds);
    double worst = 0.0;
    std::vector<int> points;
    for (int point : {1000, 2500, 5000, 10000}) {
        if (point <= int(passMs.size()))
            points.push_back(point);
    }
    if (!samples.empty() && (points.empty() || samples.back().atPass > points.back() + every))
        points.push_back(samples.back().atPass);
    for (int point : points) {
        const Sample *nearest = nullptr;
        for (const Sample &s : samples) {
            if (!nearest || std::abs(s.atPass - point) < std::abs(nearest->atPass - point))
                nearest = &s;
        }
        if (!nearest)
            continue;
        worst = std::max(worst, nearest->ratio);
        std::printf("  at pass %6d: aged %.3f ms, fresh %.3f ms, ratio %.3f (quickest %.3f, "
                    "lower quartiles %.3f)\n",
                    nearest->atPass, nearest->agedMs, nearest->freshMs, nearest->ratio,
                    nearest->quickestRatio, nearest->quartileRatio);
    }
    // Every sample, not only those nearest the trend points: a slow stretch between two
    // points counts as much as one at a point.
    std::vector<double> ratios;
    for (const Sample &s : samples)
        ratios.push_back(s.ratio);
    const double all = median(ratios);
    const double p90 = BenchFigures::quantile(ratios, 0.9);
    const double most = ratios.empty() ? 0.0 : *std::max_element(ratios.begin(), ratios.end());
    std::printf("all %zu samples: median %.3f (goal <= %.2f), p90 %.3f (goal <= %.2f), "
                "max %.3f\n",
                ratios.size(), all, GoalMedianRatio, p90, GoalRatio, most);
    QStringList above;
    for (const Sample &s : samples) {
        if (s.ratio > GoalRatio)
            above << QStringLiteral("pass %1: %2").arg(s.atPass).arg(s.ratio, 0, 'f', 3);
    }
    std::printf("samples above %.2f: %s\n", GoalRatio,
                above.isEmpty() ? "none" : qPrintable(above.join(QStringLiteral(", "))));
    const bool meets = twinsOk && !points.empty() && growth <= GoalGrowthMb && worst <= GoalRatio
                       && all <= GoalMedianRatio && p90 <= GoalRatio;
    std::printf("%s%s%s, load %s: memory growth %.2f MB (goal <= %.0f), trend points at most "
                "%.3f (goal <= %.2f), all samples' median %.3f (goal <= %.2f) and p90 %.3f "
                "(goal <= %.2f): %s\n",
                !given.isEmpty() ? "in the folder given"
                : existing > 0   ? "beside existing images"
                                 : "in an empty folder",
                twinsBeside ? ", the twins beside its images" : "",
                twinsOk ? "" : " (a fresh twin failed)",
                BenchFigures::loadAverage().constData(),
                growth, GoalGrowthMb, worst, GoalRatio, all, GoalMedianRatio, p90, GoalRatio,
                meets ? "meets" : "misses");
    return 0;
}
