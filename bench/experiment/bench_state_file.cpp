// Measures what keeping an experiment's state on disk costs after each pass: the
// state gathered from the windows and the position list, turned into JSON, written
// whole to a temporary name and renamed over the old file. 1000 positions by
// default (or the number given), in a fresh folder (or the folder given second).
#include "app/SimulatedInstruments.h"
#include "common/Question.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentRecord.h"
#include "experiment/MainWindow.h"
#include "microscope/MicroscopeWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int positions = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 32767) : 1000;
    QTemporaryDir temporary(argc > 2 ? QDir(QString::fromLocal8Bit(argv[2])).filePath(
                                           QStringLiteral("bench-XXXXXX"))
                                     : QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    if (!temporary.isValid()) {
        std::printf("cannot create a folder to write in\n");
        return 1;
    }

    ManualTimeSource time;
    ScriptedSaveDialog dialog;
    ScriptedQuestion question;
    WorkbenchOptions options;
    options.paths.home = temporary.path();
    options.question = &question;
    SimulatedWorkbench bench(time, dialog, options);
    MainWindow &main = bench.mainWindow();
    for (int i = 0; i < positions; ++i)
        bench.microscopeController().positions().append(
            Position{1520.5 + i * 812.25, -310.0 - i * 3.5, 3702.25 + i * 0.125});
    main.findChild<QCheckBox *>(QStringLiteral("cbDia"))->setChecked(true);
    dialog.answer(QDir(temporary.path()).filePath(QStringLiteral("bench")));
    main.findChild<QPushButton *>(QStringLiteral("btnStartExp"))->click();
    if (bench.state().expRunning != 1) {
        std::printf("the experiment did not start\n");
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    constexpr int rounds = 500;
    std::vector<double> ms;
    ms.reserve(rounds);
    QString error;
    // Kept from write to write, as the running experiment keeps it.
    ExperimentRecord::PositionsText positionsText;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!ExperimentRecord::write(main.experiment().savedState(), &error, &positionsText)) {
            std::printf("%s\n", qPrintable(error));
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // The text alone, without the file: the rest is the disk's (the data are synced
    // before the rename).
    std::vector<double> text;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const QByteArray json = ExperimentRecord::toJson(main.experiment().savedState(),
                                                         &positionsText);
        text.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (json.isEmpty())
            return 1;
    }
    std::sort(text.begin(), text.end());
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p95 = ms[ms.size() * 95 / 100];
    const qint64 bytes =
        QFileInfo(ExperimentRecord::fileName(bench.state().expBasePath)).size();
    std::printf("state file of %d positions, %lld bytes, written %d times in %s\n", positions,
                static_cast<long long>(bytes), rounds, qPrintable(temporary.path()));
    std::printf("median %.3f ms, 95th percentile %.3f ms, longest %.3f ms\n", median, p95,
                ms.back());
    std::printf("of which gathering the state and making its text %.3f ms\n",
                text[text.size() / 2]);
    std::printf("state file write %.3f ms per pass (goal < 1 ms): %s\n", median,
                median < 1.0 ? "meets" : "misses");
    return 0;
}
