// Times the simulated camera's save of a full 512 x 512 image (SaveAsTiffEx: TIFF
// encoding, temporary name, rename) against a plain file write of the same number of
// pixel bytes, each to a new name as a pass writes its images, and prints the ratio. The
// frame itself is taken once, outside the timing. Before each timed write the disk has
// taken the writes before it, so neither is timed against the other's flush.
#include "bench/camera/BenchTiming.h"
#include "camera/ImageFiles.h"
#include "camera/SimulatedCamera.h"
#include "common/CallLog.h"
#include "common/TimeSource.h"
#include "microscope/SimulatedMicroscope.h"
#include "tests/camera/ScopeLight.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace BenchTiming;

int main()
{
    constexpr int Repeats = 201;
    constexpr double GoalRatio = 1.3;
    QTemporaryDir dir;
    ManualTimeSource time;
    CallLog log;
    log.setRecording(false);
    SimulatedMicroscope scope(time, log);
    SimulatedCamera camera(time, log, lightOf(scope));
    camera.Initialize("");
    camera.SetExposureTime(0.05f);
    scope.setShutterOpen(Scope::Device::DiaShutter, true);
    camera.StartAcquisition();
    camera.WaitForAcquisition();

    const Frame &frame = camera.lastFrame();
    const QByteArray raw(reinterpret_cast<const char *>(frame.pixels.constData()),
                         frame.pixels.size() * int(sizeof(std::uint16_t)));

    std::vector<double> save;
    std::vector<double> plain;
    for (int i = 0; i < Repeats; ++i) {
        const QByteArray tiffPath =
            QFile::encodeName(dir.filePath(QStringLiteral("_dia_pos%1.tif").arg(i)));
        DurableFile::flushToDisk();
        auto t0 = Clock::now();
        if (camera.SaveAsTiffEx(tiffPath, "", 1, 1, 1) != CameraSdk::Success) {
            std::fprintf(stderr, "SaveAsTiffEx failed\n");
            return 1;
        }
        save.push_back(msSince(t0));

        DurableFile::flushToDisk();
        t0 = Clock::now();
        QFile file(dir.filePath(QStringLiteral("plain%1.raw").arg(i)));
        if (!file.open(QIODevice::WriteOnly) || file.write(raw) != raw.size()) {
            std::fprintf(stderr, "plain write failed\n");
            return 1;
        }
        file.close();
        plain.push_back(msSince(t0));
    }
    DurableFile::flushToDisk();
    const double s = median(save);
    const double p = median(plain);
    const double ratio = s / p;
    std::printf("512 x 512 x 16-bit image, %lld bytes of pixels, a new name each time, "
                "median of %d\n",
                static_cast<long long>(raw.size()), Repeats);
    std::printf("SaveAsTiffEx (TIFF, temporary name, rename): %8.3f ms\n", s);
    std::printf("plain file write of the pixel bytes:         %8.3f ms\n", p);
    std::printf("simulated TIFF save / plain write %.2f (goal <= %.1f): %s\n", ratio, GoalRatio,
                ratio <= GoalRatio ? "meets" : "misses");
    return 0;
}
