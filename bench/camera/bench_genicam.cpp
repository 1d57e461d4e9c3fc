// Single acquisitions per second from the library's in-process fake camera, taken through
// the program (the driver layer on the GenICam camera) against the same acquisitions
// made with the library directly, in rounds that alternate, each side first in every
// other round: the median of the rounds' ratios is the figure. Goal: the program keeps
// at least 0.95 of the rate.
//
// The frame path on the thread that calls the driver, the window's thread in the
// program (here the benchmark's main thread): the stream made, its buffer handed to the
// library, the acquisition started, the wait until the frame is in, its pixels copied
// into the frame the program keeps, the status line, the stream dropped. Only the
// library's own threads (its stream's, the fake camera's) run beside it.
//
// With --load N, N threads of its own keep N processors busy meanwhile.
//
//   bench_genicam [--load N]
#include "bench/BenchFigures.h"
#include "bench/camera/BenchLoad.h"
#include "camera/CameraDriver.h"
#include "camera/GenICamCamera.h"
#include "camera/StatusLog.h"
#include "common/LastResult.h"
#include "OfflineNamespace.h"

#include <arv.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Rounds = 15;
constexpr int PerRound = 20;
constexpr double GoalRatio = 0.95;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char *argv[])
{
    // The library's discovery asks on every interface it finds: only loopback is here.
    std::string why;
    if (!OfflineNamespace::enter(&why)) {
        std::printf("not measured: no network namespace of its own can be made here (%s)\n"
                    "misses\n", why.c_str());
        return 1;
    }
    std::printf("in a network namespace of its own: loopback only\n");
    QCoreApplication app(argc, argv);
    arv_enable_interface("Fake");
    GenICamCamera camera(QStringLiteral("Fake_1"));
    LastResult last;
    StatusLog log;
    CameraDriver driver(camera, last, log);
    if (!driver.vbInitialize() || !driver.vbGetDetector() || !driver.vbSetExposureTime(0.001f)
        || !driver.vbSetImage(1, 1)) {
        std::printf("the fake camera did not start: %s\nmisses\n",
                    qPrintable(driver.lastMessage()));
        return 1;
    }
    // The fake paces its frames by its frame rate: as fast as it allows, so the figure
    // shows what each side adds.
    double low = 0.0;
    double high = 0.0;
    arv_camera_get_frame_rate_bounds(camera.handle(), &low, &high, nullptr);
    arv_camera_set_frame_rate(camera.handle(), high, nullptr);

    const int loadThreads = BenchLoad::fromArguments(QCoreApplication::arguments());
    const QByteArray loadBefore = BenchFigures::loadAverage();
    Clock::duration program{};
    Clock::duration direct{};
    std::vector<double> ratios;
    int failures = 0;
    auto throughProgram = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < PerRound; ++i) {
            if (driver.startAcquisition() != CameraSdk::Success
                || driver.waitForAcquisition() != CameraSdk::Success)
                ++failures;
        }
        return Clock::now() - start;
    };
    auto throughLibrary = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < PerRound; ++i) {
            ArvBuffer *buffer = arv_camera_acquisition(camera.handle(), 5000000, nullptr);
            if (buffer == nullptr || arv_buffer_get_status(buffer) != ARV_BUFFER_STATUS_SUCCESS)
                ++failures;
            if (buffer != nullptr)
                g_object_unref(buffer);
        }
        return Clock::now() - start;
    };
    QByteArray loadDuring;
    {
        BenchLoad load(loadThreads);
        // Rounds alternate, so a slow stretch of the machine falls on both sides.
        for (int round = 0; round < Rounds; ++round) {
            Clock::duration p{};
            Clock::duration d{};
            if (round % 2) {
                d = throughLibrary();
                p = throughProgram();
            } else {
                p = throughProgram();
                d = throughLibrary();
            }
            program += p;
            direct += d;
            ratios.push_back(seconds(d) / seconds(p));
        }
        loadDuring = BenchFigures::loadAverage();
    }
    const double frames = double(Rounds * PerRound);
    const double programRate = frames / seconds(program);
    const double directRate = frames / seconds(direct);
    const double ratio = BenchFigures::median(ratios);
    std::printf("load average before %s, at the end %s; %d busy threads of the benchmark's "
                "own beside it\n",
                loadBefore.constData(), loadDuring.constData(), loadThreads);
    std::printf("on the thread that calls the driver (the window's, in the program): the "
                "stream made, the acquisition started, the wait for the frame, its pixels "
                "copied, the status line; the library's stream thread receives the frame\n");
    std::printf("single acquisitions per second: program %.1f, library %.1f, failures %d "
                "(%d rounds of %d each)\n",
                programRate, directRate, failures, Rounds, PerRound);
    std::printf("rounds' ratios: lowest %.3f, median %.3f, highest %.3f\n",
                BenchFigures::quantile(ratios, 0.0), ratio, BenchFigures::quantile(ratios, 1.0));
    std::printf("program / library %.3f (median of the rounds, goal >= %.2f), %d threads of "
                "load, load average %s\n",
                ratio, GoalRatio, loadThreads, loadDuring.constData());
    camera.ShutDown();
    arv_shutdown();
    std::printf("%s\n", ratio >= GoalRatio && failures == 0 ? "meets" : "misses");
    return 0;
}
