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
    // Where a frame's time beyond its exposure and readout goes: from its start to its
    // bitmap saved (the wait's end and the camera library's bitmap), and from that to
    // the next start (the event loop's turn, the next set-up).
    std::vector<Clock::time_point> started;
    QObject::connect(&rig.control, &CameraControl::exposing, &app,
                     [&] { started.push_back(Clock::now()); });
    QObject::connect(&rig.control, &CameraControl::liveFrameSaved, &app, [&] {
        shown.push_back(Clock::now());
        if (int(shown.size()) > Frames)
            QApplication::quit();
    });
    // What the simulated camera does beside the window's thread: each frame is made on a
    // thread of the camera's own during its exposure and readout, as a sensor's frame
    // exists when its readout ends. Made alone here, on a quiet processor or not.
    std::vector<double> renderMs;
    for (int i = 0; i < 10; ++i) {
        SceneExposure e;
        e.diaLight = true;
        e.index = i;
        const auto t0 = Clock::now();
        const Frame frame = rig.camera.scene().render(e);
        renderMs.push_back(msSince(t0));
        Q_UNUSED(frame);
    }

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
    std::printf("  the simulated camera makes a frame on its own thread in %.1f ms (median of "
                "10, alone before the run), within the readout\n",
                BenchTiming::median(renderMs));
    std::printf("  frames per second:           %7.2f\n", fps);
    std::printf("  limit of exposure + readout: %7.2f\n", limitFps);
    std::printf("  time per frame beyond exposure and readout: %.2f ms\n",
                frames > 0 ? ms / frames - exposureMs - rig.camera.readoutMs() : 0.0);
    std::vector<double> inFrame, between;
    for (std::size_t i = 0; i + 1 < shown.size() && i + 1 < started.size(); ++i) {
        inFrame.push_back(std::chrono::duration<double, std::milli>(shown[i] - started[i]).count()
                          - exposureMs - rig.camera.readoutMs());
        between.push_back(
            std::chrono::duration<double, std::milli>(started[i + 1] - shown[i]).count());
    }
    std::printf("  from a start to its bitmap saved, beyond exposure and readout: median "
                "%.2f ms, p90 %.2f ms\n",
                BenchFigures::median(inFrame), BenchFigures::quantile(inFrame, 0.9));
    std::printf("  from a bitmap saved to the next start: median %.2f ms, p90 %.2f ms\n",
                BenchFigures::median(between), BenchFigures::quantile(between, 0.9));
    std::printf("live view frames per second / limit %.3f (goal >= %.2f), %d threads of load, "
                "load average %s: %s\n",
                share, GoalShare, loadThreads, loadDuring.constData(),
                share >= GoalShare && frames == Frames ? "meets" : "misses");
    return 0;
}
