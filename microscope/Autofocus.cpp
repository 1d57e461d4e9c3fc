#include "microscope/Autofocus.h"

#include "common/TimeSource.h"
#include "microscope/Microscope.h"
#include "microscope/StageReader.h"

#include <algorithm>
#include <cmath>

namespace {

struct Middle
{
    int x0 = 0;
    int x1 = 0;
    int y0 = 0;
    int y1 = 0;
};

// The central half of the image in each direction; null for an image too small to score.
std::optional<Middle> middleOf(const FocusImage &image)
{
    if (image.width < 8 || image.height < 8
        || image.pixels.size() < qsizetype(image.width) * image.height)
        return std::nullopt;
    return Middle{image.width / 4, image.width - image.width / 4, image.height / 4,
                  image.height - image.height / 4};
}

struct Sample
{
    double z = 0.0;
    double score = 0.0;
};

// The top of the parabola through three points, x0 < x1 < x2 with y1 the highest; within
// [x0, x2].
double parabolaTop(Sample a, Sample b, Sample c)
{
    // Fitted to the score's reciprocal: the score falls off with the distance from focus
    // more like 1 / (1 + d^2) than like a parabola, and its reciprocal is one.
    for (Sample *s : {&a, &b, &c})
        s->score = s->score > 0.0 ? -1.0 / s->score : -HUGE_VAL;
    const double d0 = b.z - a.z;
    const double d2 = b.z - c.z;
    const double num = d0 * d0 * (b.score - c.score) - d2 * d2 * (b.score - a.score);
    const double den = d0 * (b.score - c.score) - d2 * (b.score - a.score);
    if (!(std::fabs(den) > 0.0))
        return b.z;
    return std::clamp(b.z - 0.5 * num / den, a.z, c.z);
}

} // namespace

namespace FocusScore {

double normalisedVariance(const FocusImage &image)
{
    const std::optional<Middle> m = middleOf(image);
    if (!m)
        return 0.0;
    // Whole-number sums: exact, and fast enough for a 512 x 512 image well under a
    // millisecond.
    std::uint64_t sum = 0;
    std::uint64_t squares = 0;
    for (int y = m->y0; y < m->y1; ++y) {
        const std::uint16_t *row = image.pixels.constData() + qsizetype(y) * image.width;
        for (int x = m->x0; x < m->x1; ++x) {
            const std::uint64_t v = row[x];
            sum += v;
            squares += v * v;
        }
    }
    const double n = double(m->x1 - m->x0) * (m->y1 - m->y0);
    const double mean = double(sum) / n;
    if (!(mean > 0.0))
        return 0.0;
    const double variance = std::max(0.0, double(squares) / n - mean * mean);
    return variance / mean;
}

double gradient(const FocusImage &image)
{
    const std::optional<Middle> m = middleOf(image);
    if (!m)
        return 0.0;
    std::uint64_t sum = 0;
    std::uint64_t squares = 0;
    for (int y = m->y0; y < m->y1; ++y) {
        const std::uint16_t *row = image.pixels.constData() + qsizetype(y) * image.width;
        const std::uint16_t *below = row + 2 * image.width;
        for (int x = m->x0; x < m->x1; ++x) {
            const std::int64_t across = std::int64_t(row[x + 2]) - row[x];
            const std::int64_t down = std::int64_t(below[x]) - row[x];
            sum += row[x];
            squares += std::uint64_t(across * across + down * down);
        }
    }
    const double n = double(m->x1 - m->x0) * (m->y1 - m->y0);
    const double mean = double(sum) / n;
    if (!(mean > 0.0))
        return 0.0;
    return double(squares) / n / mean;
}

} // namespace FocusScore

BoundedNumber AutofocusSettings::rangeFromText(const QString &text)
{
    return BoundedNumber::read(text, QStringLiteral("Autofocus range"), LeastRangeUm,
                               MostRangeUm, QStringLiteral("µm"),
                               BoundedNumber::Rounding::None);
}

BoundedNumber AutofocusSettings::imagesFromText(const QString &text)
{
    return BoundedNumber::read(text, QStringLiteral("Autofocus images"), LeastImages,
                               MostImages);
}

Autofocus::Autofocus(MoveZ moveZ, TakeImage takeImage)
    : m_moveZ(std::move(moveZ))
    , m_takeImage(std::move(takeImage))
    , m_score(FocusScore::normalisedVariance)
{}

Autofocus::MoveZ Autofocus::zDriveOf(Microscope &scope, TimeSource &time,
                                     std::function<void(const QString &line)> fail)
{
    return [&scope, &time, fail = std::move(fail)](double z) {
        using Device = Scope::Device;
        if (!scope.setPosition(Device::ZDrive, z)) {
            if (fail)
                fail(Scope::callFailedLine(scope.lastError()));
            return false;
        }
        constexpr auto Poll = std::chrono::milliseconds(2);
        constexpr qint64 LongestMs = 61000;
        std::optional<QString> last;
        for (qint64 waited = 0; waited <= LongestMs; waited += Poll.count()) {
            const DriveReading reading = StageReader::readDrive(scope, Device::ZDrive);
            if (!reading.ok()) {
                if (fail)
                    fail(Scope::callFailedLine(reading.error));
                return false;
            }
            if (last == reading.text)
                return true;
            last = reading.text;
            time.sleep(Poll);
        }
        return false;
    };
}

QString Autofocus::noFocusLine(int position)
{
    if (position <= 0)
        return QStringLiteral("Warning: no focus found here; Z kept");
    return QStringLiteral("Warning: no focus found at position %1; its stored Z kept")
        .arg(position);
}

AutofocusResult Autofocus::run(double startZ, const AutofocusSettings &settings, int position)
{
    AutofocusResult result;
    const double unit =
        std::isfinite(settings.zUnitUm) && settings.zUnitUm > 0.0 ? settings.zUnitUm : 1.0;
    const double range =
        std::clamp(std::isnan(settings.rangeUm) ? AutofocusSettings::DefaultRangeUm
                                                : settings.rangeUm,
                   AutofocusSettings::LeastRangeUm, AutofocusSettings::MostRangeUm)
        / unit;
    const int most = std::clamp(settings.mostImages, AutofocusSettings::LeastImages,
                                AutofocusSettings::MostImages);
    const double step =
        std::clamp(std::isfinite(settings.stepUm) ? settings.stepUm / unit : 0.0, range / 20,
                   range);
    // The drive's travel, and within it the range around the start.
    const double lowest = std::isnan(settings.lowestZ) ? -HUGE_VAL : settings.lowestZ;
    const double highest =
        std::isnan(settings.highestZ) ? HUGE_VAL : std::max(lowest, settings.highestZ);
    const double start = std::clamp(std::isfinite(startZ) ? startZ : 0.0, lowest, highest);
    const double lo = std::max(lowest, start - range);
    const double hi = std::min(highest, start + range);
    // Two places closer than this are one.
    const double same = step / 100;
    // A refinement closer than this to an image taken changes nothing worth an image.
    const double settled = 0.1 / unit;
    result.z = start;

    std::vector<Sample> taken;
    bool failed = false;
    auto take = [&](double z) {
        z = std::clamp(z, lo, hi);
        for (const Sample &s : taken) {
            if (std::fabs(s.z - z) < same)
                return false;
        }
        if (failed || int(taken.size()) >= most)
            return false;
        if (!m_moveZ(z)) {
            failed = true;
            return false;
        }
        const std::optional<FocusImage> image = m_takeImage();
        if (!image) {
            failed = true;
            return false;
        }
        const double score = m_score(*image);
        taken.push_back(Sample{z, std::isfinite(score) ? score : 0.0});
        result.scores.emplace_back(z, taken.back().score);
        return true;
    };
    // The images in order of Z, and which is the best.
    auto ordered = [&] {
        std::vector<Sample> byZ = taken;
        std::sort(byZ.begin(), byZ.end(), [](const Sample &a, const Sample &b) {
            return a.z < b.z;
        });
        return byZ;
    };
    auto bestOf = [](const std::vector<Sample> &byZ) {
        return int(std::max_element(byZ.begin(), byZ.end(),
                                    [](const Sample &a, const Sample &b) {
                                        return a.score < b.score;
                                    })
                   - byZ.begin());
    };

    // Upwards first, as a warming sample drifts up more often than down; then on the side
    // that scored better, until the score falls again.
    take(start);
    take(start + step);
    double stride = step;
    int climbs = 0;
    while (!failed && int(taken.size()) < most) {
        const std::vector<Sample> byZ = ordered();
        const int best = bestOf(byZ);
        const bool atBottom = best == 0 && byZ.front().z > lo + same;
        const bool atTop = best == int(byZ.size()) - 1 && byZ.back().z < hi - same;
        if (!atBottom && !atTop)
            break;
        // Far from focus the steps grow, so that the whole range is reached.
        if (++climbs > 2)
            stride *= 3;
        if (!take(atTop ? byZ.back().z + stride : byZ.front().z - stride))
            break;
    }

    // Refine: once at the parabola's top, and again while the images either side of the
    // best are further than a step.
    double top = start;
    bool refined = false;
    while (!taken.empty()) {
        const std::vector<Sample> byZ = ordered();
        const int best = bestOf(byZ);
        if (best == 0 || best == int(byZ.size()) - 1) {
            // The best lies at the edge of the range: close in on it from inside.
            top = byZ[best].z;
            if (byZ.size() < 2)
                break;
            const Sample &inner = best == 0 ? byZ[1] : byZ[byZ.size() - 2];
            const double gap = std::fabs(inner.z - top);
            if (gap <= step + same || !take(top + (inner.z - top) * step / gap))
                break;
            continue;
        }
        const Sample &below = byZ[best - 1];
        const Sample &above = byZ[best + 1];
        top = parabolaTop(below, byZ[best], above);
        const bool wide =
            above.z - byZ[best].z > step + same || byZ[best].z - below.z > step + same;
        const double nearest = std::min({std::fabs(top - below.z), std::fabs(top - byZ[best].z),
                                         std::fabs(top - above.z)});
        if ((refined && !wide) || nearest <= settled || !take(top))
            break;
        refined = true;
    }

    result.images = int(taken.size());
    double least = HUGE_VAL;
    double greatest = -HUGE_VAL;
    for (const Sample &s : taken) {
        least = std::min(least, s.score);
        greatest = std::max(greatest, s.score);
    }
    result.flat = taken.size() >= 2 && !(greatest - least > FlatShare * std::fabs(greatest));
    if (failed || result.flat || taken.size() < 3) {
        // Back where it started: the stored Z is kept.
        m_moveZ(start);
        result.z = start;
        result.lines << noFocusLine(position);
        return result;
    }
    result.found = m_moveZ(top);
    result.z = top;
    if (!result.found)
        result.lines << noFocusLine(position);
    return result;
}
