// The autofocus over a long run, on the manual clock, the simulated microscope and camera:
// 20 positions, the sample drifting as it does by default (tilted, rising about 2 um an
// hour with a random walk), visited every P minutes (30) for H hours (48) as the pass
// visits them: the stage arrives, the autofocus runs from the position's last focus, the
// Dia image is taken. Measured:
//   - the focus error |Z - focal plane| at every image, with the autofocus and without it
//     (the stored Z of the start kept): goal p95 <= 0.25 um with it;
//   - the images per focus: goal median <= 4;
//   - the time the autofocus adds at a position against the exposure and readout of its
//     images: goal <= 1.2;
//   - the processor time of the score of a 512 x 512 image: goal <= 1 ms.
// Beforehand, both scores are tried from offsets across the range, for the choice
// between them.
//
//   bench_autofocus [hours] [minutes between passes]
#include "camera/SimulatedCamera.h"
#include "common/CallLog.h"
#include "common/TimeSource.h"
#include "microscope/Autofocus.h"
#include "microscope/SimulatedMicroscope.h"
#include "microscope/StageArrival.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using Device = Scope::Device;
using namespace std::chrono_literals;

constexpr int Positions = 20;
constexpr double GoalP95Um = 0.25;
constexpr double GoalMedianImages = 4;
constexpr double GoalTimeRatio = 1.2;
constexpr double GoalScoreMs = 1.0;
// The program's stage rate at speed 1, units per second.
constexpr double MoveRate = 20000.0;
constexpr float DiaExposureSeconds = 0.02f;

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

// A microscope with a camera on it, the camera lit by the microscope's shutters and
// looking at its sample.
struct Rig
{
    ManualTimeSource time;
    CallLog log;
    SimulatedMicroscope scope{time, log};
    StageArrival::StageWait wait{scope, time};
    SimulatedCamera camera{time, log, [this] {
                               LightState light;
                               light.diaOpen = scope.shutterOpen(Device::DiaShutter);
                               light.epiOpen = scope.shutterOpen(Device::EpiShutter);
                               light.stageX = scope.drivePosition(Device::XDrive);
                               light.stageY = scope.drivePosition(Device::YDrive);
                               light.defocus = scope.defocus();
                               return light;
                           }};
    std::vector<double> errors; // at each image taken, um

    Rig()
    {
        scope.setMoveRate(MoveRate);
        scope.setStopOffset(Device::ZDrive, 0.02);
        camera.Initialize("");
        camera.SetExposureTime(DiaExposureSeconds);
        camera.SetImage(1, 1, 1, 512, 1, 512);
    }

    double imageMs() const { return DiaExposureSeconds * 1000.0 + camera.readoutMs(); }

    // As the pass takes a Dia image.
    std::optional<FocusImage> snap()
    {
        scope.open(Device::DiaShutter);
        errors.push_back(std::fabs(scope.defocus()));
        if (camera.StartAcquisition() != CameraSdk::Success)
            return std::nullopt;
        time.sleep(std::chrono::milliseconds(int(DiaExposureSeconds * 1000)));
        const std::int32_t waited = camera.WaitForAcquisition();
        scope.close(Device::DiaShutter);
        if (waited != CameraSdk::Success)
            return std::nullopt;
        const Frame &f = camera.lastFrame();
        return FocusImage{f.width, f.height, f.pixels};
    }

    Autofocus autofocus()
    {
        return Autofocus(Autofocus::zDriveOf(scope, wait, [](const QString &line) {
                             std::printf("%s\n", qPrintable(line));
                         }),
                         [this] { return snap(); });
    }

    void goTo(double x, double y)
    {
        // Arrived once both drives read the same twice in a row.
        scope.setPosition(Device::XDrive, x);
        scope.setPosition(Device::YDrive, y);
        std::pair<QString, QString> last;
        for (;;) {
            const std::pair<QString, QString> now{*scope.position(Device::XDrive),
                                                  *scope.position(Device::YDrive)};
            if (now == last)
                break;
            last = now;
            time.sleep(2ms);
        }
    }
};

struct Place
{
    double x = 0;
    double y = 0;
};

std::vector<Place> places()
{
    std::vector<Place> out;
    for (int i = 0; i < Positions; ++i)
        out.push_back(Place{(i % 5) * 2000.0 - 4000.0, (i / 5) * 1500.0 - 2000.0});
    return out;
}

// Both scores from offsets across the range at every position, at the start of the run.
void compareScores()
{
    struct Measure
    {
        const char *name;
        Autofocus::Score score;
    };
    const Measure measures[] = {{"normalised variance", FocusScore::normalisedVariance},
                                {"gradient", FocusScore::gradient}};
    const double offsets[] = {-19, -14, -9, -5, -2, -0.7, 0.4, 1.3, 3, 6, 11, 17};
    std::printf("score from offsets across the range (-19 to 17 um), %d positions, "
                "default settings:\n", Positions);
    for (const Measure &m : measures) {
        Rig rig;
        std::vector<double> errors;
        std::vector<double> images;
        int notFound = 0;
        for (const Place &p : places()) {
            rig.goTo(p.x, p.y);
            const double truth = rig.scope.focalPlane(p.x, p.y, rig.time.elapsedMs());
            for (double offset : offsets) {
                Autofocus af = rig.autofocus();
                af.setScore(m.score);
                const AutofocusResult r = af.run(truth + offset, AutofocusSettings());
                notFound += r.found ? 0 : 1;
                images.push_back(r.images);
                errors.push_back(std::fabs(r.z - rig.scope.focalPlane(p.x, p.y,
                                                                       rig.time.elapsedMs())));
            }
        }
        std::printf("  %-20s error median %.3f um, p95 %.3f um, worst %.3f um; images median "
                    "%.0f, most %.0f; not found %d of %zu\n",
                    m.name, quantile(errors, 0.5), quantile(errors, 0.95),
                    quantile(errors, 1.0), quantile(images, 0.5), quantile(images, 1.0),
                    notFound, errors.size());
    }
    // The score against the distance from focus, each over its value at focus.
    Rig rig;
    std::printf("  score / score at focus by distance (um):");
    const double distances[] = {0, 0.5, 1, 1.5, 3, 6, 10, 15, 20};
    for (double d : distances)
        std::printf(" %6.1f", d);
    std::printf("\n");
    for (const Measure &m : measures) {
        std::printf("  %-40s", m.name);
        double atFocus = 0;
        for (double d : distances) {
            rig.scope.setDrivePositionDirect(
                Device::ZDrive, rig.scope.focalPlane(0, 0, rig.time.elapsedMs()) + d);
            const double s = m.score(*rig.snap());
            atFocus = d == 0 ? s : atFocus;
            std::printf(" %6.3f", s / atFocus);
        }
        std::printf("\n");
    }
}

double scoreMs(const Autofocus::Score &score, const FocusImage &image)
{
    constexpr int Rounds = 400;
    volatile double sink = 0;
    const std::clock_t c0 = std::clock();
    for (int i = 0; i < Rounds; ++i)
        sink = sink + score(image);
    return double(std::clock() - c0) * 1000.0 / CLOCKS_PER_SEC / Rounds;
}

} // namespace

int main(int argc, char *argv[])
{
    const double hours = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 48.0;
    const double period = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 30.0;
    const int passes = int(hours * 60.0 / period);

    compareScores();

    // The run, twice: with the autofocus and without it.
    const std::vector<Place> list = places();
    Rig on;
    std::vector<double> stored(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Focused by eye at the start, within a few tenths of a micrometre.
        stored[i] = on.scope.focalPlane(list[i].x, list[i].y, 0) + 0.3 * (int(i % 3) - 1);
    }
    std::vector<double> storedOff = stored;
    std::vector<double> images;
    std::vector<double> ratios;
    std::vector<double> offErrors;
    int notFound = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const auto passStart = std::chrono::milliseconds(qint64(pass * period * 60000.0));
        on.time.advance(std::max(0ms, passStart - std::chrono::milliseconds(on.time.elapsedMs())));
        for (std::size_t i = 0; i < list.size(); ++i) {
            on.goTo(list[i].x, list[i].y);
            const qint64 t0 = on.time.elapsedMs();
            Autofocus af = on.autofocus();
            const std::size_t before = on.errors.size();
            const AutofocusResult r = af.run(stored[i], AutofocusSettings(), int(i + 1));
            on.errors.resize(before); // the autofocus images are not the position's
            const double took = double(on.time.elapsedMs() - t0);
            images.push_back(r.images);
            ratios.push_back(took / (r.images * on.imageMs()));
            if (r.found)
                stored[i] = r.z;
            else
                ++notFound;
            on.snap();
            // Without the autofocus the image is taken at the stored Z, at the same instant.
            offErrors.push_back(std::fabs(storedOff[i] - on.scope.focalPlane(
                                              list[i].x, list[i].y, on.time.elapsedMs())));
        }
    }

    Rig scoreRig;
    const FocusImage frame = *scoreRig.snap();
    const double nvMs = scoreMs(FocusScore::normalisedVariance, frame);
    const double gradientMs = scoreMs(FocusScore::gradient, frame);

    const double p95 = quantile(on.errors, 0.95);
    const double medianImages = quantile(images, 0.5);
    const double ratio = quantile(ratios, 0.5);
    std::printf("%d passes over %d positions, one every %.0f min for %.0f h, the default drift; "
                "Dia exposure %.0f ms, readout %d ms\n",
                passes, Positions, period, hours, DiaExposureSeconds * 1000.0,
                on.camera.readoutMs());
    std::printf("focus error with autofocus:    median %.3f um, p95 %.3f um, worst %.3f um "
                "(%zu images; no focus found %d times)\n",
                quantile(on.errors, 0.5), p95, quantile(on.errors, 1.0), on.errors.size(),
                notFound);
    std::printf("focus error without autofocus: median %.3f um, p95 %.3f um, worst %.3f um\n",
                quantile(offErrors, 0.5), quantile(offErrors, 0.95), quantile(offErrors, 1.0));
    std::printf("images per focus: median %.0f, p95 %.0f, most %.0f\n", medianImages,
                quantile(images, 0.95), quantile(images, 1.0));
    std::printf("autofocus time at a position / (exposure + readout) of its images: median "
                "%.3f, p95 %.3f\n",
                ratio, quantile(ratios, 0.95));
    std::printf("score processor time, 512 x 512: normalised variance %.3f ms, gradient %.3f "
                "ms\n",
                nvMs, gradientMs);
    const bool meets = p95 <= GoalP95Um && medianImages <= GoalMedianImages
                       && quantile(ratios, 0.95) <= GoalTimeRatio && nvMs <= GoalScoreMs;
    std::printf("focus error p95 %.3f um (goal <= %.2f), images per focus median %.0f (goal <= "
                "%.0f), added time p95 %.3f (goal <= %.1f), score %.3f ms (goal <= %.0f): %s\n",
                p95, GoalP95Um, medianImages, GoalMedianImages, quantile(ratios, 0.95),
                GoalTimeRatio, nvMs, GoalScoreMs, meets ? "meets" : "misses");
    return 0;
}
