// Appends 10 000 messages to the camera window's status log, shown, and prints the
// cost per message over the first and the last thousand: appending must not grow
// with the log. Then the same once the box is full (5000 lines, the oldest dropped).
#include "bench/camera/BenchTiming.h"

#include <QApplication>

#include <cstdio>

using namespace BenchTiming;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int Messages = 10000;
    constexpr int Window = 1000;

    CameraBench<ManualTimeSource> rig;
    CameraWindow &window = rig.window;
    QApplication::processEvents();

    std::vector<double> each;
    each.reserve(Messages * 2);
    for (int i = 0; i < Messages * 2; ++i) {
        const auto t0 = Clock::now();
        window.PrintStatusMsg(QStringLiteral("0   100 message %1").arg(i));
        each.push_back(msSince(t0) * 1000.0);
        if (i % 500 == 0)
            QApplication::processEvents(); // let the box repaint now and then
    }
    auto average = [&](int from) {
        double sum = 0;
        for (int i = from; i < from + Window; ++i)
            sum += each[size_t(i)];
        return sum / Window;
    };
    std::printf("status log, microseconds per message (mean of %d):\n", Window);
    std::printf("  messages     1 to  1000: %7.2f\n", average(0));
    std::printf("  messages  9001 to 10000: %7.2f\n", average(Messages - Window));
    std::printf("  messages 19001 to 20000: %7.2f (box full, oldest lines dropped)\n",
                average(2 * Messages - Window));
    std::printf("  ratio last / first thousand: %.2f\n", average(Messages - Window) / average(0));
    return 0;
}
