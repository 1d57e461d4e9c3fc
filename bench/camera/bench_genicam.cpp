// Single acquisitions per second from the library's in-process fake camera, taken through
// the program (the driver layer on the GenICam camera) against the same acquisitions
// made with the library directly. Goal: the program keeps at least 0.9 of the rate.
#include "camera/CameraDriver.h"
#include "camera/GenICamCamera.h"
#include "camera/StatusLog.h"
#include "common/LastResult.h"
#include "OfflineNamespace.h"

#include <arv.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Rounds = 5;
constexpr int PerRound = 20;
constexpr double GoalRatio = 0.9;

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

    Clock::duration program{};
    Clock::duration direct{};
    int failures = 0;
    // Rounds alternate, so a slow stretch of the machine falls on both sides.
    for (int round = 0; round < Rounds; ++round) {
        auto start = Clock::now();
        for (int i = 0; i < PerRound; ++i) {
            if (driver.startAcquisition() != CameraSdk::Success
                || driver.waitForAcquisition() != CameraSdk::Success)
                ++failures;
        }
        program += Clock::now() - start;
        start = Clock::now();
        for (int i = 0; i < PerRound; ++i) {
            ArvBuffer *buffer = arv_camera_acquisition(camera.handle(), 5000000, nullptr);
            if (buffer == nullptr || arv_buffer_get_status(buffer) != ARV_BUFFER_STATUS_SUCCESS)
                ++failures;
            if (buffer != nullptr)
                g_object_unref(buffer);
        }
        direct += Clock::now() - start;
    }
    const double frames = double(Rounds * PerRound);
    const double programRate = frames / seconds(program);
    const double directRate = frames / seconds(direct);
    const double ratio = programRate / directRate;
    std::printf("single acquisitions per second: program %.1f, library %.1f, failures %d\n",
                programRate, directRate, failures);
    std::printf("ratio %.3f (goal >= %.1f)\n", ratio, GoalRatio);
    camera.ShutDown();
    arv_shutdown();
    std::printf("%s\n", ratio >= GoalRatio && failures == 0 ? "meets" : "misses");
    return 0;
}
