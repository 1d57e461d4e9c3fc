// Measures the processor time the program spends while idle with all four windows
// open (the instrument windows' timers; the scheduler sleeps while no experiment
// runs), over a minute (or the number of seconds given).
#include "app/SimulatedInstruments.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "camera/CameraWindow.h"
#include "experiment/MainWindow.h"
#include "microscope/MicroscopeWindow.h"
#include "valves/ValveWindow.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
           + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;

    QTemporaryDir home;
    SystemTimeSource time;
    ScriptedSaveDialog dialog;
    WorkbenchOptions options;
    options.paths.home = home.path();
    SimulatedWorkbench bench(time, dialog, options);
    bench.mainWindow().show();
    bench.microscopeWindow().show();
    bench.cameraWindow().show();
    bench.valveWindow().show();

    // The windows' first layout and paint are not idle time.
    QTimer settle;
    settle.setSingleShot(true);
    QObject::connect(&settle, &QTimer::timeout, &app, &QApplication::quit);
    settle.start(2000);
    QApplication::exec();

    const double before = cpuSeconds();
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    QApplication::exec();
    const double used = cpuSeconds() - before;
    std::printf("idle for %d s with all four windows open\n", seconds);
    const double share = 100.0 * used / seconds;
    std::printf("processor time %.3f s, %.2f%% of one core\n", used, share);
    std::printf("idle share %.3f%% of one core (goal <= 0.2%%): %s\n", share,
                share <= 0.2 ? "meets" : "misses");
    return 0;
}
