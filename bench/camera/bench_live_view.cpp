// Live view at the shortest exposure on the real clock: a fixed number of Dia frames
// (set-up, exposure, readout, bitmap, display), as the live timer takes them, and the
// frame rate against the limit that exposure plus readout set.
#include "bench/camera/BenchTiming.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

#include <cstdio>

using namespace BenchTiming;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int Frames = 100;

    CameraBench<SystemTimeSource> rig;
    CameraWindow &window = rig.window;
    window.findChild<QLineEdit *>(QStringLiteral("tbDiaExposure"))->setText(QStringLiteral("0"));
    window.findChild<QCheckBox *>(QStringLiteral("cbDiaLive"))->click();

    const auto t0 = Clock::now();
    for (int i = 0; i < Frames; ++i) {
        window.timerDiaLive_Timer();
        QApplication::processEvents();
    }
    const double ms = msSince(t0);
    const double limitFps = 1000.0 / double(rig.camera.readoutMs());
    const double fps = Frames * 1000.0 / ms;
    std::printf("live Dia, %d frames, exposure 0 ms, readout %d ms, real clock\n", Frames,
                rig.camera.readoutMs());
    std::printf("  frames per second:           %7.2f\n", fps);
    std::printf("  limit of exposure + readout: %7.2f\n", limitFps);
    std::printf("  share of the limit:          %7.1f %%\n", 100.0 * fps / limitFps);
    std::printf("  time per frame beyond the readout: %.2f ms\n",
                ms / Frames - rig.camera.readoutMs());
    return 0;
}
