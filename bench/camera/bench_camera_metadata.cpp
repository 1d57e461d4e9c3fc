// Times an image's save with its OME-XML against the same save without, side by side:
// the two alternate, each to a new name, the disk having taken the writes before each,
// so the machine's load falls on both alike. At 512 x 512 through the simulated
// camera's SaveAsTiffEx (the metadata as the pass hands it over); at 2048 x 2048 the
// same last step of a camera's save, the TIFF with its description written from the
// frame. Also the XML's making alone. Prints the load average first and the figure last.
#include "bench/camera/BenchTiming.h"
#include "camera/ImageFiles.h"
#include "camera/OmeXml.h"
#include "camera/SimulatedCamera.h"
#include "common/CallLog.h"
#include "common/NumberText.h"
#include "common/TimeSource.h"
#include "microscope/SimulatedMicroscope.h"
#include "tests/camera/ScopeLight.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace BenchTiming;

namespace {

constexpr double GoalRatio = 1.05;

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("unknown");
}

// What the pass hands over with an image: every field it fills.
ImageMetadata passMetadata(const QString &fileName)
{
    ImageMetadata m;
    m.fileName = fileName;
    m.name = fileName.chopped(4);
    m.uuid = QUuid::createUuid();
    m.channel = QStringLiteral("Dia");
    // The run's start as the pass hands it over, its offset from UTC fixed.
    const QDateTime now = QDateTime::currentDateTime();
    m.acquisitionDate = now.toOffsetFromUtc(now.offsetFromUtc());
    m.plane.deltaT = 86400.125;
    m.plane.exposureTime = 0.05;
    m.plane.positionX = NumberText::general(12345.678);
    m.plane.positionY = NumberText::general(-2345.5);
    m.plane.positionZ = NumberText::general(3702.25);
    m.plane.positionZUnit = QStringLiteral("\u00b5m");
    m.annotations << std::pair{QStringLiteral("Pass"), QStringLiteral("9999")}
                  << std::pair{QStringLiteral("Position"), QStringLiteral("100")}
                  << std::pair{QStringLiteral("Medium"), QStringLiteral("YPD")}
                  << std::pair{QStringLiteral("Medium number"), QStringLiteral("1")}
                  << std::pair{QStringLiteral("Autofocus"), QStringLiteral("found")}
                  << std::pair{QStringLiteral("Autofocus Z"), QStringLiteral("3702.25")};
    return m;
}

struct Sides
{
    double with = 0;
    double without = 0;
    // The median of the rounds' own ratios: each round's two saves are taken within a
    // millisecond of each other, under the same load.
    double ratio = 0;
};

// Rounds of the two saves, alternating which goes first; the medians of each.
Sides sideBySide(int rounds, const std::function<bool(int, bool)> &save)
{
    std::vector<double> with;
    std::vector<double> without;
    std::vector<double> ratios;
    for (int i = 0; i < rounds; ++i) {
        for (const bool described : {i % 2 == 0, i % 2 != 0}) {
            DurableFile::flushToDisk();
            const auto t0 = Clock::now();
            if (!save(i, described)) {
                std::fprintf(stderr, "save failed\n");
                std::exit(1);
            }
            (described ? with : without).push_back(msSince(t0));
        }
        ratios.push_back(with.back() / without.back());
    }
    DurableFile::flushToDisk();
    return {median(with), median(without), median(ratios)};
}

} // namespace

int main(int argc, char *argv[])
{
    const int rounds = argc > 1 ? std::max(11, std::atoi(argv[1])) : 1001;
    std::printf("load average before: %s\n", loadAverage().constData());
    QTemporaryDir dir(QDir::current().filePath(QStringLiteral("bench-metadata-XXXXXX")));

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
    // The pass has the image's values at hand before the save: made beforehand, each with
    // its own name and identity.
    std::vector<ImageMetadata> prepared;
    for (int i = 0; i < rounds; ++i)
        prepared.push_back(
            passMetadata(QStringLiteral("run_dia_pos%1_t20260101_000000.tif").arg(i)));
    const Sides small = sideBySide(rounds, [&](int i, bool described) {
        const QString name = QStringLiteral("run_dia_pos%1_t20260101_000000.tif").arg(i)
                             .replace(QStringLiteral("dia"), described ? "dia" : "epi");
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        if (!described)
            return camera.SaveAsTiffEx(path, "", 1, 1, 1) == CameraSdk::Success;
        return camera.SaveAsTiffExDescribed(path, "", 1, 1, 1, prepared[size_t(i)])
               == CameraSdk::Success;
    });

    Frame large;
    large.width = large.height = 2048;
    large.pixels.resize(2048 * 2048);
    for (qsizetype i = 0; i < large.pixels.size(); ++i)
        large.pixels[i] = std::uint16_t(i * 2654435761u >> 20);
    const Sides big = sideBySide(std::max(11, rounds / 10), [&](int i, bool described) {
        const QString name = QStringLiteral("big%1%2.tif").arg(i).arg(described ? "d" : "p");
        if (!described)
            return ImageFiles::writeTiff16(dir.filePath(name), large);
        return ImageFiles::writeTiff16(dir.filePath(name), large,
                                       ImageFiles::description(&prepared[size_t(i)], large));
    });

    // The document alone, as a save makes it.
    std::vector<double> making;
    const ImageMetadata m = passMetadata(QStringLiteral("run_dia_pos100_t20260101_000000.tif"));
    const Frame &frame = camera.lastFrame();
    qsizetype bytes = 0;
    for (int i = 0; i < 2001; ++i) {
        const auto t0 = Clock::now();
        bytes = ImageFiles::description(&m, frame).size();
        making.push_back(msSince(t0) * 1000.0);
    }

    std::printf("load average after:  %s\n", loadAverage().constData());
    std::printf("the OME-XML of an image of the pass: %lld bytes, made in %.1f us (median)\n",
                static_cast<long long>(bytes), median(making));
    std::printf("512 x 512, SaveAsTiffEx, median of %d each: with %.3f ms, without %.3f ms; "
                "the rounds' ratio %.3f\n",
                rounds, small.with, small.without, small.ratio);
    std::printf("2048 x 2048, the TIFF written, median of %d each: with %.3f ms, without "
                "%.3f ms; the rounds' ratio %.3f\n",
                std::max(11, rounds / 10), big.with, big.without, big.ratio);
    const double worst = std::max(small.ratio, big.ratio);
    std::printf("save with metadata / without, the larger of both sizes %.3f (goal <= %.2f): "
                "%s\n",
                worst, GoalRatio, worst <= GoalRatio ? "meets" : "misses");
    return 0;
}
