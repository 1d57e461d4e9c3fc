// A pass over the longest position list against one over a short list: an experiment
// of 32 767 positions (the list's limit) and one of 100 (or the numbers given), both
// with the four windows created, on the manual clock, Dia at every pass, small frames
// and no exposure, in folders beside the build (the images stay there until the end).
// The short run's passes are taken around each long one, so both are timed in the same
// minutes.
//
// Shows the cost per position of the long pass against the short one, the resident
// memory over the long run's passes, and the state file's write (what the program
// does after every pass) against the long pass.
//
//   bench_positions [passes] [long] [short]
#include "bench/BenchFigures.h"
#include "bench/FlatSample.h"
#include "app/SimulatedInstruments.h"
#include "camera/CameraWindow.h"
#include "camera/StatusLog.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentRecord.h"
#include "experiment/ExperimentState.h"
#include "experiment/MainWindow.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/PositionList.h"
#include "microscope/SimulatedMicroscope.h"
#include "valves/ValveWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using BenchFigures::residentMb;
using BenchFigures::median;

constexpr double GoalPerPosition = 1.05;
constexpr double GoalMemoryMb = 2.0; // "flat": growth over the passes after the first
constexpr double GoalStateShare = 0.05;



void setText(QWidget &w, const char *name, const QString &text)
{
    w.findChild<QLineEdit *>(QString::fromLatin1(name))->setText(text);
}

class Run
{
public:
    Run(const QString &folder, int positions, int passes)
    {
        WorkbenchOptions options;
        options.paths.home = folder;
        m_bench = std::make_unique<SimulatedWorkbench>(m_time, m_dialog, options);
        // The positions' Z is not driven: the sample lies in focus where the stage's Z
        // stands.
        SimulatedMicroscope &scope = m_bench->scope();
        layFlatInFocus(scope, scope.drivePosition(Scope::Device::ZDrive));
        MainWindow &main = m_bench->mainWindow();
        CameraWindow &camera = m_bench->cameraWindow();
        m_bench->valveWindow();
        m_bench->microscopeWindow();
        PositionList &list = m_bench->microscopeController().positions();
        for (int i = 0; i < positions; ++i)
            list.append(Position{1520.5 + (i % 181) * 812.25, -310.0 - (i / 181) * 3.5,
                                 3702.25 + i * 0.125});
        for (const char *box : {"tbHbinDia", "tbVbinDia"})
            setText(camera, box, QStringLiteral("16"));
        for (const char *box : {"tbShutterDia", "tbDiaExposure"})
            setText(camera, box, QStringLiteral("0"));
        main.findChild<QCheckBox *>(QStringLiteral("cbDia"))->setChecked(true);
        setText(main, "tbIterations", QString::number(passes));
        m_base = QDir(folder).filePath(QStringLiteral("positions"));
        m_dialog.answer(m_base);
        main.findChild<QAbstractButton *>(QStringLiteral("btnStartExp"))->click();
    }

    bool running() const { return m_bench->state().expRunning == 1; }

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

    // The state file written as after a pass, the position text kept between writes as
    // the experiment keeps it; milliseconds, median of `times`.
    double stateWrite(int times, qint64 *bytes)
    {
        ExperimentRecord::PositionsText text;
        std::vector<double> ms;
        QString error;
        for (int i = 0; i < times; ++i) {
            QElapsedTimer timer;
            timer.start();
            if (!ExperimentRecord::write(m_bench->mainWindow().experiment().savedState(),
                                         &error, &text)) {
                std::printf("%s\n", qPrintable(error));
                return -1;
            }
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        *bytes = QFileInfo(ExperimentRecord::fileName(m_base)).size();
        return median(ms);
    }

private:
    QString m_base;
    ManualTimeSource m_time;
    ScriptedSaveDialog m_dialog;
    std::unique_ptr<SimulatedWorkbench> m_bench;
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int passes = argc > 1 ? std::max(3, std::atoi(argv[1])) : 10;
    const int large = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, PositionList::MaxCount)
                               : PositionList::MaxCount;
    const int small = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, large) : 100;
    constexpr int smallPerLarge = 10; // short passes taken around each long one

    QTemporaryDir scratch(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("positions-XXXXXX")));
    const QString longFolder = QDir(scratch.path()).filePath(QStringLiteral("long"));
    const QString shortFolder = QDir(scratch.path()).filePath(QStringLiteral("short"));
    if (!scratch.isValid() || !QDir().mkpath(longFolder) || !QDir().mkpath(shortFolder)) {
        std::printf("cannot make the folders\n");
        return 1;
    }
    // The first passes write the start lines, and the heap takes the sizes a long pass
    // asks for (the allocator keeps buffers of a size it has seen freed): not counted.
    constexpr int warmUp = 3;
    // The camera window keeps the newest status lines, a line an image, and shows the
    // newest of them: the long run fills both in its first pass, the short one only
    // after a hundred and more. Its passes before the count fill them too, so the
    // memory counted is what the passes keep, not a bounded list still filling.
    const int shortWarmUp = std::max(warmUp, StatusLog::MaximumKeptLines / small + 1);
    Run longRun(longFolder, large, passes + warmUp);
    Run shortRun(shortFolder, small, shortWarmUp + passes * smallPerLarge);
    if (!longRun.running() || !shortRun.running()) {
        std::printf("an experiment did not start\n");
        return 1;
    }
    for (int i = 0; i < warmUp; ++i)
        longRun.pass();
    for (int i = 0; i < shortWarmUp; ++i)
        shortRun.pass();
    const double memoryFirst = residentMb();
    double memoryMost = memoryFirst;
    std::vector<double> longMs, shortMs;
    for (int p = 0; p < passes; ++p) {
        for (int i = 0; i < smallPerLarge / 2; ++i)
            shortMs.push_back(shortRun.pass());
        longMs.push_back(longRun.pass());
        for (int i = 0; i < smallPerLarge / 2; ++i)
            shortMs.push_back(shortRun.pass());
        memoryMost = std::max(memoryMost, residentMb());
        std::fprintf(stderr, "long pass %d: %.1f ms, %.1f MB\n", p + 1, longMs.back(),
                     residentMb());
    }
    const double memoryLast = residentMb();
    qint64 stateBytes = 0;
    const double stateMs = longRun.stateWrite(20, &stateBytes);

    const double longPass = median(longMs);
    const double shortPass = median(shortMs);
    const double perLong = longPass / large;
    const double perShort = shortPass / small;
    const double ratio = perLong / std::max(1e-9, perShort);
    const double growth = memoryMost - memoryFirst;
    // Written as the pass begins (the pass in progress marked) and after it.
    constexpr int writesPerPass = 2;
    const double share = writesPerPass * stateMs / std::max(1e-9, longPass);
    std::printf("passes over %d and %d positions, Dia only, in %s\n", large, small,
                qPrintable(scratch.path()));
    std::printf("pass over %5d positions: %10.1f ms (median of %zu), %.4f ms a position\n",
                large, longPass, longMs.size(), perLong);
    std::printf("pass over %5d positions: %10.1f ms (median of %zu), %.4f ms a position\n",
                small, shortPass, shortMs.size(), perShort);
    std::printf("cost per position, long / short %.3f (goal <= %.2f)\n", ratio,
                GoalPerPosition);
    std::printf("resident memory after %d long passes %.1f MB, most %.1f MB, at the end "
                "%.1f MB: growth %.2f MB over %d passes (goal <= %.0f)\n",
                warmUp, memoryFirst, memoryMost, memoryLast, growth, passes, GoalMemoryMb);
    std::printf("state file of %lld bytes written in %.2f ms, twice a pass: %.2f %% of the "
                "long pass (goal <= %.0f %%)\n",
                static_cast<long long>(stateBytes), stateMs, 100.0 * share,
                100.0 * GoalStateShare);
    const bool meets = stateMs >= 0 && ratio <= GoalPerPosition && growth <= GoalMemoryMb
                       && share <= GoalStateShare;
    std::printf("per position %.3f, memory growth %.2f MB, state file %.2f %% of the pass: %s\n",
                ratio, growth, 100.0 * share, meets ? "meets" : "misses");
    return 0;
}
