// How much processor a medium switch's purge wait takes on the real clock: the wait
// keeps handling window events, but must give the processor up between passes.
#include "common/TimeSource.h"
#include "valves/RecordingSerialLink.h"
#include "valves/ValveBoard.h"
#include "valves/ValveController.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace {

class IdlePanel final : public ValvePanel
{
public:
    bool lineTicked(BoardPort, int) const override { return false; }
    void setLineTicked(BoardPort, int, bool) override {}
    SubsetValves subsetValves(int) const override { return {}; }
    QString purgeTimeText() const override { return QStringLiteral("2"); }
};

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SystemTimeSource time;
    IdlePanel panel;
    ValveBoard board(std::make_unique<RecordingSerialLink>(), [](const QString &) {});
    ValveController controller(board, &panel, time, [](const QString &) {});

    // A 100 ms timer stands in for the valve test's, so the wait has events to handle.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(100);

    constexpr double purgeSeconds = 2.0;
    const double cpuBefore = processorSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    controller.sleepFor(purgeSeconds);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = processorSeconds() - cpuBefore;

    std::printf("purge wait of %.1f s: wall %.3f s, processor %.3f s (%.1f %%), "
                "timer ticks handled %d\n",
                purgeSeconds, wall, cpu, 100.0 * cpu / wall, ticks);
    return wall >= purgeSeconds && cpu < 0.1 * wall ? 0 : 1;
}
