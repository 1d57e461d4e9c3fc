// Live view at the shortest exposure on the real clock, the window shown and driven by
// its own live timer at the initial rate: Dia frames (set-up, exposure, readout, bitmap,
// display, and the event loop's turn with its painting between two ticks), and the
// frame rate against the limit that exposure plus readout set.
//
// With --load N, N threads of its own keep N processors busy meanwhile, as a stress tool
// would: the figure under a load the benchmark makes, beside what the machine has.
//
//   bench_live_view [--load N]
#include "bench/BenchFigures.h"
#include "bench/camera/BenchLoad.h"
#include "bench/camera/BenchTiming.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

using namespace BenchTiming;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int Frames = 200;
    constexpr double GoalShare = 0.97;
    const int loadThreads = BenchLoad::fromArguments(QCoreApplication::arguments());

    CameraBench<SystemTimeSource> rig;
    CameraWindow &window = rig.window;
    auto *exposureBox = window.findChild<QLineEdit *>(QStringLiteral("tbDiaExposure"));
    exposureBox->setText(QStringLiteral("0"));
    const QString rate = window.findChild<QLineEdit *>(QStringLiteral("tbLiveRefresh"))->text();

    // Frames are counted as they are shown: from the first to the last shown.
    std::vector<Clock::time_point> shown;
    QObject::connect(&rig.control, &CameraControl::liveFrameSaved, &app, [&] {
        shown.push_back(Clock::now());
        if (int(shown.size()) > Frames)
            QApplication::quit();
    });
    // However slow, the run ends.
    QTimer::singleShot(std::chrono::seconds(60), &app, &QApplication::quit);
    const QByteArray loadBefore = BenchFigures::loadAverage();
    QByteArray loadDuring;
    {
        BenchLoad load(loadThreads);
        window.findChild<QCheckBox *>(QStringLiteral("cbDiaLive"))->click();
        QApplication::exec();
        window.findChild<QCheckBox *>(QStringLiteral("cbDiaLive"))->click();
        loadDuring = BenchFigures::loadAverage();
    }

    const int frames = int(shown.size()) - 1;
    const double ms = frames > 0 ? std::chrono::duration<double, std::milli>(shown.back()
                                                                             - shown.front())
                                       .count()
                                 : 0.0;
    const double exposureMs = exposureBox->text().toDouble();
    const double limitFps = 1000.0 / (exposureMs + double(rig.camera.readoutMs()));
    const double fps = ms > 0 ? frames * 1000.0 / ms : 0.0;
    const double share = fps / limitFps;
    std::printf("load average before %s, at the end %s; %d busy threads of the benchmark's "
                "own beside it\n",
                loadBefore.constData(), loadDuring.constData(), loadThreads);
    std::printf("live Dia by its timer (rate %s ms), %d frames, exposure %.0f ms, readout %d ms, "
                "real clock, window shown\n",
                qPrintable(rate), frames, exposureMs, rig.camera.readoutMs());
    std::printf("on the window's thread: the camera's calls (set-up, start, the wait for the "
                "readout, the bitmap the camera library writes), the status lines, and the "
                "box painting a frame made ready while the next one exposes; on the preview's "
                "thread: the bitmap read, converted and scaled to the box\n");
    std::printf("  frames per second:           %7.2f\n", fps);
    std::printf("  limit of exposure + readout: %7.2f\n", limitFps);
    std::printf("  time per frame beyond exposure and readout: %.2f ms\n",
                frames > 0 ? ms / frames - exposureMs - rig.camera.readoutMs() : 0.0);
    std::printf("live view frames per second / limit %.3f (goal >= %.2f), %d threads of load, "
                "load average %s: %s\n",
                share, GoalShare, loadThreads, loadDuring.constData(),
                share >= GoalShare && frames == Frames ? "meets" : "misses");
    return 0;
}
