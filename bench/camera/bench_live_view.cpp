// Live view at the shortest exposure on the real clock, the window shown and driven by
// its own live timer at the initial rate: Dia frames (set-up, exposure, readout, bitmap,
// display, and the event loop's turn with its painting between two ticks), and the
// frame rate against the limit that exposure plus readout set.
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
    constexpr double GoalShare = 0.95;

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
    window.findChild<QCheckBox *>(QStringLiteral("cbDiaLive"))->click();
    QApplication::exec();
    window.findChild<QCheckBox *>(QStringLiteral("cbDiaLive"))->click();

    const int frames = int(shown.size()) - 1;
    const double ms = frames > 0 ? std::chrono::duration<double, std::milli>(shown.back()
                                                                             - shown.front())
                                       .count()
                                 : 0.0;
    const double exposureMs = exposureBox->text().toDouble();
    const double limitFps = 1000.0 / (exposureMs + double(rig.camera.readoutMs()));
    const double fps = ms > 0 ? frames * 1000.0 / ms : 0.0;
    const double share = fps / limitFps;
    std::printf("live Dia by its timer (rate %s ms), %d frames, exposure %.0f ms, readout %d ms, "
                "real clock, window shown\n",
                qPrintable(rate), frames, exposureMs, rig.camera.readoutMs());
    std::printf("  frames per second:           %7.2f\n", fps);
    std::printf("  limit of exposure + readout: %7.2f\n", limitFps);
    std::printf("  time per frame beyond exposure and readout: %.2f ms\n",
                frames > 0 ? ms / frames - exposureMs - rig.camera.readoutMs() : 0.0);
    std::printf("live view frames per second / limit %.3f (goal >= %.2f): %s\n", share,
                GoalShare, share >= GoalShare && frames == Frames ? "meets" : "misses");
    return 0;
}
