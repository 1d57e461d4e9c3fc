// How late passes start on the real clock: Dia every second (passes 2 s apart) over one
// position, after 10 000 earlier timing lines, for 200 passes (or the number given).
// A pass is due at the instant the clock's second passes its due time; its lateness
// is the time from that instant to the pass's first timing line.
//
//   bench_pass_lateness [passes]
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
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int passes = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;

    QTemporaryDir home;
    SystemTimeSource time;
    ScriptedSaveDialog dialog;
    WorkbenchOptions options;
    options.paths.home = home.path();
    SimulatedWorkbench bench(time, dialog, options);
    MainWindow &main = bench.mainWindow();
    MicroscopeWindow &min = bench.microscopeWindow();
    CameraWindow &camera = bench.cameraWindow();
    bench.valveWindow();
    for (QWidget *w : std::initializer_list<QWidget *>{&main, &min, &camera, &bench.valveWindow()})
        w->show();
    MicroscopeController &microscope = bench.microscopeController();
    microscope.positions().append(Position{10.0, 20.0, 100.0});
    for (const char *box : {"tbShutterDia", "tbDiaExposure"})
        camera.findChild<QLineEdit *>(QString::fromLatin1(box))->setText(QStringLiteral("0"));
    for (int i = 0; i < 10000; ++i)
        microscope.addAcquTiming(QStringLiteral("Now # : earlier line %1").arg(i));

    // The due instant of each pass is one second after the due time the pass before
    // set; the first pass is due at once.
    std::optional<qint64> dueAt;
    std::vector<double> lateMs;
    auto *timing = min.findChild<QListWidget *>(QStringLiteral("lstAcquTiming"));
    QObject::connect(timing->model(), &QAbstractItemModel::rowsInserted, &app, [&] {
        const qint64 at = time.msecsSinceEpoch();
        const QString line = timing->item(timing->count() - 1)->text();
        if (!line.startsWith(QStringLiteral("Now # : ")))
            return;
        if (dueAt)
            lateMs.push_back(double(at - *dueAt));
        dueAt = bench.state().nextAcquTime->toMSecsSinceEpoch() + 1000;
    });

    main.findChild<QCheckBox *>(QStringLiteral("cbDia"))->setChecked(true);
    main.findChild<QLineEdit *>(QStringLiteral("tbTLIntervalDia"))->setText(QStringLiteral("1"));
    main.findChild<QLineEdit *>(QStringLiteral("tbIterations"))
        ->setText(QString::number(passes + 1));
    dialog.answer(home.filePath(QStringLiteral("late")));
    main.findChild<QAbstractButton *>(QStringLiteral("btnStartExp"))->click();
    QObject::connect(&bench.clock().timer(),
                     &QTimer::timeout, &app, [&] {
                         if (bench.state().expRunning != 1)
                             QApplication::quit();
                     });
    QApplication::exec();

    std::sort(lateMs.begin(), lateMs.end());
    const auto at = [&](double q) {
        if (lateMs.empty())
            return 0.0;
        return lateMs[std::min(lateMs.size() - 1, std::size_t(q * double(lateMs.size())))];
    };
    const double p99 = at(0.99);
    std::printf("%zu passes due 2 s apart, after 10 000 earlier timing lines\n", lateMs.size());
    std::printf("pass start after its due instant: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                at(0.5), p99, lateMs.empty() ? 0.0 : lateMs.back());
    std::printf("p99 lateness %.2f ms (goal <= 10 ms): %s\n", p99,
                p99 <= 10.0 && lateMs.size() >= std::size_t(passes) - 1 ? "meets" : "misses");
    return 0;
}
