// A week alone, in minutes: an experiment of 10 000 passes over 100 positions (or the
// numbers given) on the manual clock, with all four windows created. Prints the
// program's memory and the cost of a pass early and late in the run. What the run
// keeps must not grow: the images of each pass are removed after it, as they would
// leave the machine's disk for an archive.
//
//   bench_soak [passes] [positions]
#include "app/SimulatedInstruments.h"
#include "camera/CameraWindow.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentState.h"
#include "experiment/MainWindow.h"
#include "microscope/MicroscopeWindow.h"
#include "microscope/PositionList.h"
#include "valves/ValveWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0.0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void setText(QWidget &w, const char *name, const QString &text)
{
    w.findChild<QLineEdit *>(QString::fromLatin1(name))->setText(text);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int passes = argc > 1 ? std::max(200, std::atoi(argv[1])) : 10000;
    const int positions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    constexpr int early = 100; // memory and cost are compared from this pass on
    constexpr int window = 50; // passes per cost sample

    QTemporaryDir home;
    ManualTimeSource time;
    ScriptedSaveDialog dialog;
    WorkbenchOptions options;
    options.paths.home = home.path();
    SimulatedWorkbench bench(time, dialog, options);
    MainWindow &main = bench.mainWindow();
    MicroscopeWindow &min = bench.microscopeWindow();
    CameraWindow &camera = bench.cameraWindow();
    bench.valveWindow();
    for (int i = 0; i < positions; ++i)
        min.positions().append(Position{double(i * 10), double(i * 5), 100.0});
    // Small frames keep a million images within minutes; the program's own work per
    // image is the same.
    for (const char *box : {"tbHbinDia", "tbVbinDia", "tbHbinEpi", "tbVbinEpi"})
        setText(camera, box, QStringLiteral("16"));
    for (const char *box : {"tbShutterDia", "tbDiaExposure", "tbShutterEpi", "tbEpiExposure"})
        setText(camera, box, QStringLiteral("0"));

    main.findChild<QCheckBox *>(QStringLiteral("cbDia"))->setChecked(true);
    main.findChild<QCheckBox *>(QStringLiteral("cbEpi"))->setChecked(true);
    setText(main, "tbTLIntervalEpi", QStringLiteral("180"));
    setText(main, "tbIterations", QString::number(passes));
    const QString base = home.filePath(QStringLiteral("soak"));
    dialog.answer(base);
    main.findChild<QAbstractButton *>(QStringLiteral("btnStartExp"))->click();
    const ExperimentState &state = bench.state();
    if (state.expRunning != 1) {
        std::printf("the experiment did not start\n");
        return 1;
    }

    const QDir folder(home.path());
    const QStringList images{QStringLiteral("*_pos*_t*.tif")};
    std::vector<double> passMs;
    passMs.reserve(std::size_t(passes));
    double memoryEarly = 0.0;
    QElapsedTimer wall;
    wall.start();
    while (state.expRunning == 1) {
        if (state.nextAcquTime && time.now() <= *state.nextAcquTime)
            time.setNow(state.nextAcquTime->addSecs(1));
        QElapsedTimer pass;
        pass.start();
        main.TimerPositionTimeLapse_Timer();
        passMs.push_back(double(pass.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents();
        for (const QString &name : folder.entryList(images, QDir::Files))
            QFile::remove(folder.filePath(name));
        if (int(passMs.size()) == early)
            memoryEarly = residentMb();
        if (passMs.size() % 1000 == 0)
            std::fprintf(stderr, "pass %zu, %.0f s\n", passMs.size(), wall.elapsed() / 1000.0);
    }
    const double memoryLate = residentMb();
    const std::vector<double> atEarly(passMs.begin() + early - window / 2,
                                      passMs.begin() + early + window / 2);
    const std::vector<double> atEnd(passMs.end() - window, passMs.end());
    const double costEarly = median(atEarly);
    const double costLate = median(atEnd);
    const double growth = memoryLate - memoryEarly;
    const double ratio = costLate / std::max(1e-9, costEarly);

    std::printf("%zu passes over %d positions, Dia 60 s and Epi 180 s, %.0f s of wall time\n",
                passMs.size(), positions, wall.elapsed() / 1000.0);
    std::printf("resident memory     after pass %d: %8.1f MB, at the end: %8.1f MB\n", early,
                memoryEarly, memoryLate);
    std::printf("memory growth       %8.2f MB (goal <= 5 MB)\n", growth);
    std::printf("pass cost (median of %d) at pass %d: %.3f ms, at the end: %.3f ms\n", window,
                early, costEarly, costLate);
    std::printf("cost ratio          %8.3f (goal <= 1.1)\n", ratio);
    const bool meets = growth <= 5.0 && ratio <= 1.1;
    std::printf("memory growth %.2f MB, cost ratio %.3f: %s\n", growth, ratio,
                meets ? "meets" : "misses");
    return 0;
}
