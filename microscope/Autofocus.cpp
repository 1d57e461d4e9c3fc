/*
 * Finds the Z at which a sample looks sharpest by moving the drive, taking an image, scoring it
 * and deciding from the scores where to look next. Autofocus::run holds the whole search: it turns
 * the settings into limits in drive units, climbs towards better scores, refines with a parabola,
 * then moves to the peak or back to the start. The drive, the camera and the score are reached
 * only through the three functions the object holds, so zDriveOf is the one place here that
 * touches a microscope. A search keeps its samples in locals of run, and nothing carries over to
 * the next but those functions.
 */
#include "microscope/Autofocus.h"

#include "common/NumberText.h"
#include "microscope/Microscope.h"
#include "microscope/StageArrival.h"

#include <algorithm>
#include <cmath>

namespace {

// Half-open bounds in pixels: x0 and y0 are inside the middle, x1 and y1 just past it.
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
    // The least size of 8 also protects gradient, which reads two pixels past the middle: from 8
    // on, the margin of a quarter is at least 2. The product is taken in qsizetype so that large
    // dimensions do not overflow an int.
    if (image.width < 8 || image.height < 8
        || image.pixels.size() < qsizetype(image.width) * image.height)
        return std::nullopt;
    // An 8 pixel width gives 2 to 6. Subtracting the margin, rather than halving the width, keeps
    // both margins equal for odd sizes: 9 gives 2 to 7.
    return Middle{image.width / 4, image.width - image.width / 4, image.height / 4,
                  image.height - image.height / 4};
}

// One image taken: its place in drive units and its score there.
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
    // With focus at 1 and scores 1 / (1 + d^2), places 0, 1.5 and 3 score 0.5, 0.8 and 0.2, which
    // become -2, -1.25 and -5. Then num and den are both 6.75, and the top is 1.5 - 0.5 = 1, the
    // true focus.
    const double d0 = b.z - a.z;
    const double d2 = b.z - c.z;
    const double num = d0 * d0 * (b.score - c.score) - d2 * d2 * (b.score - a.score);
    const double den = d0 * (b.score - c.score) - d2 * (b.score - a.score);
    // Three level points have no top and give den 0; written as a negation, the test also catches
    // a den that is not a number.
    if (!(std::fabs(den) > 0.0))
        return b.z;
    return std::clamp(b.z - 0.5 * num / den, a.z, c.z);
}

} // namespace

namespace FocusScore {

// Mean of the squares less the square of the mean, over the mean. Pixels half at 100 and half at
// 300 have mean 200 and variance 10000, so they score 50. Twice the brightness doubles the score,
// so only images taken with the same exposure compare.
double normalisedVariance(const FocusImage &image)
{
    const std::optional<Middle> m = middleOf(image);
    if (!m)
        return 0.0;
    // Whole-number sums: exact, and fast enough for a 512 x 512 image well under a
    // millisecond.
    std::uint64_t sum = 0;
    // A squared 16-bit pixel stays below 2^32, so 64 bits hold the sum of 2^32 of them.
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
    // A black middle would divide by zero; it scores 0, as an image too small does.
    if (!(mean > 0.0))
        return 0.0;
    // Rounding can take the difference of two nearly equal numbers slightly below zero for an even
    // image.
    const double variance = std::max(0.0, double(squares) / n - mean * mean);
    return variance / mean;
}

// The mean squared difference is divided once by the mean: differences of 20 across and 0 down at
// mean 100 score 400 / 100 = 4.
double gradient(const FocusImage &image)
{
    const std::optional<Middle> m = middleOf(image);
    if (!m)
        return 0.0;
    std::uint64_t sum = 0;
    std::uint64_t squares = 0;
    for (int y = m->y0; y < m->y1; ++y) {
        const std::uint16_t *row = image.pixels.constData() + qsizetype(y) * image.width;
        // Two rows down; for the last row of the middle this still lies inside the image because
        // of the margin middleOf leaves.
        const std::uint16_t *below = row + 2 * image.width;
        for (int x = m->x0; x < m->x1; ++x) {
            // Widened before squaring: 65535 squared does not fit a signed 32-bit int.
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

// run clamps the range, the image count and the drift again, so settings filled in without these
// readers are bounded as well.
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

BoundedNumber AutofocusSettings::maxDriftFromText(const QString &text)
{
    return BoundedNumber::read(text, QStringLiteral("Autofocus drift"), LeastMaxDriftUm,
                               MostMaxDriftUm, QStringLiteral("µm"),
                               BoundedNumber::Rounding::None);
}

// run calls both functions without testing them, so neither may be empty.
Autofocus::Autofocus(MoveZ moveZ, TakeImage takeImage)
    : m_moveZ(std::move(moveZ))
    , m_takeImage(std::move(takeImage))
    , m_score(FocusScore::normalisedVariance)
{}

// The returned function keeps references to scope and wait, so both must outlive it; fail is moved
// in and may be empty.
Autofocus::MoveZ Autofocus::zDriveOf(Microscope &scope, StageArrival::StageWait &wait,
                                     std::function<void(const QString &line)> fail)
{
    return [&scope, &wait, fail = std::move(fail)](double z) {
        using Device = Scope::Device;
        using StageArrival::Result;
        if (!scope.setPosition(Device::ZDrive, z)) {
            if (fail)
                fail(Scope::callFailedLine(scope.lastError()));
            return Moved::Refused;
        }
        // Accepting the move is not enough: an image taken while Z still travels would be scored
        // for the wrong place.
        const StageArrival::Outcome outcome =
            wait.untilStanding(Position{0, 0, z}, StageArrival::Axes{false, false, true});
        switch (outcome.result) {
        case Result::Arrived: return Moved::There;
        case Result::StoppedAway: return Moved::StoppedAway;
        case Result::NotStanding:
        case Result::NotWaited: return Moved::NotSettled;
        case Result::Stopped: return Moved::Stopped;
        // A position that could not be read leaves the switch, is reported with the wait's own
        // error and counts as refused.
        case Result::ReadFailed: break;
        }
        if (fail)
            fail(Scope::callFailedLine(wait.readError()));
        return Moved::Refused;
    };
}

QString Autofocus::failureWords(AutofocusResult::Failure failure)
{
    using Failure = AutofocusResult::Failure;
    switch (failure) {
    // None leaves the switch and gives an empty text.
    case Failure::None: break;
    case Failure::Flat: return QStringLiteral("no image was sharper than the others");
    case Failure::NoImage: return QStringLiteral("no image could be taken");
    case Failure::ZRefused: return QStringLiteral("the Z drive refused to move");
    case Failure::ZNotSettled: return QStringLiteral("the Z drive did not settle");
    case Failure::ZStoppedAway:
        return QStringLiteral("the Z drive stopped away from where it was sent");
    case Failure::AtRangeEdge:
        return QStringLiteral("the sharpest image lay at the edge of the range");
    case Failure::AtTravelEnd:
        return QStringLiteral("the sharpest image lay at the end of the Z drive's travel");
    case Failure::NoPeak:
        return QStringLiteral("the images still grew sharper at the last one allowed");
    case Failure::BeyondDrift:
        return QStringLiteral("the sharpest image lay at the most drift allowed");
    case Failure::Stopped: return QStringLiteral("the run was stopped");
    }
    return {};
}

QString Autofocus::noFocusLine(int position, const AutofocusResult &result,
                               const AutofocusSettings &settings)
{
    using Failure = AutofocusResult::Failure;
    if (result.failure == Failure::Stopped)
        return {};
    // result.z is printed as the last good Z, so run sets it to the start before asking for this
    // line. Without a position number there is no stored Z to name, and the general wording below
    // serves.
    if (result.failure == Failure::BeyondDrift && position > 0) {
        return QStringLiteral("Warning: the focus at position %1 lies more than %2 µm from its "
                              "stored Z %3; kept at its last good Z %4")
            .arg(QString::number(position), NumberText::general(settings.maxDriftUm),
                 NumberText::general(settings.storedZ), NumberText::general(result.z));
    }
    const QString why = failureWords(result.failure);
    if (position <= 0)
        return QStringLiteral("Warning: no focus found here (%1); Z kept").arg(why);
    return QStringLiteral("Warning: no focus found at position %1 (%2); its stored Z kept")
        .arg(QString::number(position), why);
}

namespace {

// run divides by this, so a zero, negative or non-finite unit counts as 1.
double unitOf(const AutofocusSettings &settings)
{
    return std::isfinite(settings.zUnitUm) && settings.zUnitUm > 0.0 ? settings.zUnitUm : 1.0;
}

// Not a number is replaced before the clamp, which would pass it through; an infinite drift
// becomes the largest allowed.
double driftUmOf(const AutofocusSettings &settings)
{
    return std::clamp(std::isnan(settings.maxDriftUm) ? AutofocusSettings::DefaultMaxDriftUm
                                                      : settings.maxDriftUm,
                      AutofocusSettings::LeastMaxDriftUm, AutofocusSettings::MostMaxDriftUm);
}

} // namespace

AutofocusResult Autofocus::run(double startZ, const AutofocusSettings &settings, int position)
{
    using Failure = AutofocusResult::Failure;
    AutofocusResult result;
    // Limits are clamped in micrometres and then divided by the unit: at 0.1 µm a unit, a range of
    // 20 µm is 200 units and a step of 1.5 µm is 15.
    const double unit = unitOf(settings);
    const double range =
        std::clamp(std::isnan(settings.rangeUm) ? AutofocusSettings::DefaultRangeUm
                                                : settings.rangeUm,
                   AutofocusSettings::LeastRangeUm, AutofocusSettings::MostRangeUm)
        / unit;
    const int most = std::clamp(settings.mostImages, AutofocusSettings::LeastImages,
                                AutofocusSettings::MostImages);
    // A twentieth of the range is the least step, so a 500 µm range turns 1.5 µm into 25; a 1 µm
    // range cuts it to 1. A step that is not finite becomes that least one.
    const double step =
        std::clamp(std::isfinite(settings.stepUm) ? settings.stepUm / unit : 0.0, range / 20,
                   range);
    // The drive's travel, and within it the range around the start and the drift's bound
    // around the stored Z; each end of the search knows which of them it is.
    const double lowest = std::isnan(settings.lowestZ) ? -HUGE_VAL : settings.lowestZ;
    // Raised to lowest if below it, since std::clamp needs its bounds in order.
    const double highest =
        std::isnan(settings.highestZ) ? HUGE_VAL : std::max(lowest, settings.highestZ);
    const double start = std::clamp(std::isfinite(startZ) ? startZ : 0.0, lowest, highest);
    const bool bounded = std::isfinite(settings.storedZ);
    const double drift = driftUmOf(settings) / unit;
    const double driftLow = bounded ? settings.storedZ - drift : -HUGE_VAL;
    const double driftHigh = bounded ? settings.storedZ + drift : HUGE_VAL;
    const double lo = std::max({lowest, driftLow, start - range});
    const double hi = std::min({highest, driftHigh, start + range});
    // Exact comparison works because lo and hi are copies of one of these values. Where limits
    // coincide, the drift is named before the travel, and the travel before the range.
    auto endFailure = [&](bool top) {
        const double end = top ? hi : lo;
        if (end == (top ? driftHigh : driftLow))
            return Failure::BeyondDrift;
        if (end == (top ? highest : lowest))
            return Failure::AtTravelEnd;
        return Failure::AtRangeEdge;
    };
    // Two places closer than this are one.
    const double same = step / 100;
    // A refinement closer than this to an image taken changes nothing worth an image.
    const double settled = 0.1 / unit;
    result.z = start;

    std::vector<Sample> taken;
    bool failed = false;
    Failure failure = Failure::None;
    // True only when a new image was scored. False without failed set means there was nothing to
    // gain: the place was already imaged or the images are used up.
    auto take = [&](double z) {
        if (failed || !(lo <= hi))
            return false;
        // Clamped before the duplicate check, so a stride past the limit images the limit itself,
        // once.
        z = std::clamp(z, lo, hi);
        for (const Sample &s : taken) {
            if (std::fabs(s.z - z) < same)
                return false;
        }
        if (int(taken.size()) >= most)
            return false;
        const Moved moved = m_moveZ(z);
        if (moved != Moved::There) {
            failed = true;
            failure = moved == Moved::Refused       ? Failure::ZRefused
                      : moved == Moved::NotSettled  ? Failure::ZNotSettled
                      : moved == Moved::StoppedAway ? Failure::ZStoppedAway
                                                    : Failure::Stopped;
            return false;
        }
        const std::optional<FocusImage> image = m_takeImage();
        if (!image) {
            failed = true;
            failure = Failure::NoImage;
            return false;
        }
        const double score = m_score(*image);
        // A score that is not a number would break the ordering the sample comparisons rely on.
        taken.push_back(Sample{z, std::isfinite(score) ? score : 0.0});
        result.scores.emplace_back(z, taken.back().score);
        return true;
    };
    // The images in order of Z, and which is the best.
    auto ordered = [&] {
        // Sorts a copy; taken stays in the order of imaging.
        std::vector<Sample> byZ = taken;
        std::sort(byZ.begin(), byZ.end(), [](const Sample &a, const Sample &b) {
            return a.z < b.z;
        });
        return byZ;
    };
    // Of images scoring the same, the one at an end: the scores stand level towards it,
    // a peak lies further on or none does.
    auto bestOf = [](const std::vector<Sample> &byZ) {
        const int first = int(std::max_element(byZ.begin(), byZ.end(),
                                                [](const Sample &a, const Sample &b) {
                                                    return a.score < b.score;
                                                })
                              - byZ.begin());
        const int last = int(byZ.size()) - 1;
        return byZ[last].score >= byZ[first].score ? last : first;
    };

    // Upwards first, as a warming sample drifts up more often than down; then on the side
    // that scored better, until the score falls again.
    take(start);
    // With the start at the upper limit this clamps onto the first image and is dropped; the lone
    // image then counts as the bottom one and the climb goes down.
    take(start + step);
    double stride = step;
    int climbs = 0;
    while (!failed && int(taken.size()) < most) {
        const std::vector<Sample> byZ = ordered();
        const int best = bestOf(byZ);
        // An end of the images is followed only while there is room beyond it.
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
    // best are further than a step. A best at either end of the images is no peak: it
    // is closed in on from inside while images are left, and stays no focus otherwise.
    double top = start;
    bool refined = false;
    Failure edge = Failure::None;
    while (!taken.empty() && !failed) {
        const std::vector<Sample> byZ = ordered();
        const int best = bestOf(byZ);
        if (best == 0 || best == int(byZ.size()) - 1) {
            top = byZ[best].z;
            const bool atEnd = best == 0 ? top <= lo + same : top >= hi - same;
            // Set afresh on each round, so what remains after the loop describes the last set of
            // images.
            edge = atEnd ? endFailure(best != 0) : Failure::NoPeak;
            if (byZ.size() < 2)
                break;
            const Sample &inner = best == 0 ? byZ[1] : byZ[byZ.size() - 2];
            const double gap = std::fabs(inner.z - top);
            // Images one step inside the best: with the best at 20 and its neighbour at 9, the
            // next is at 18.5. If that scores higher, the peak is enclosed; if not, the gap is now
            // one step and the loop ends with edge still set.
            if (gap <= step + same || !take(top + (inner.z - top) * step / gap))
                break;
            continue;
        }
        edge = Failure::None;
        const Sample &below = byZ[best - 1];
        const Sample &above = byZ[best + 1];
        top = parabolaTop(below, byZ[best], above);
        // Neighbours this far apart come from the tripled strides, and a parabola over them places
        // the top only roughly.
        const bool wide =
            above.z - byZ[best].z > step + same || byZ[best].z - below.z > step + same;
        const double nearest = std::min({std::fabs(top - below.z), std::fabs(top - byZ[best].z),
                                         std::fabs(top - above.z)});
        // take comes last so that no image is spent once another test ends the loop. With focus at
        // 10.6 and a start at 10, images at 10, 11.5 and 8.5 lead to a fourth at 10.6; the next
        // round ends here with the top recomputed from it.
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
    // Scores of 50 and 49.2 differ by less than 2 % of 50, so they are flat; 50 and 48 are not.
    // The negation makes all-zero scores flat too.
    result.flat = taken.size() >= 2 && !(greatest - least > FlatShare * std::fabs(greatest));
    if (!failed) {
        // Tested before edge, because level scores also put the best at an end and would be
        // reported as a limit reached.
        if (result.flat)
            failure = Failure::Flat;
        else if (edge != Failure::None)
            failure = edge;
        else if (taken.size() < 3)
            // Too narrow a room to search: the ends closed in on the start.
            failure = !(lo <= hi) || hi - lo < 2 * step ? endFailure(hi - start < start - lo)
                                                        : Failure::NoImage;
    }
    if (failure == Failure::None) {
        // Z still stands at the last image, which need not be the top, so a last move is needed;
        // if it fails, the focus counts as not found.
        const Moved moved = m_moveZ(top);
        if (moved == Moved::There) {
            result.found = true;
            result.z = top;
            return result;
        }
        failure = moved == Moved::Refused       ? Failure::ZRefused
                  : moved == Moved::NotSettled  ? Failure::ZNotSettled
                  : moved == Moved::StoppedAway ? Failure::ZStoppedAway
                                                : Failure::Stopped;
    }
    // Back where it started: the stored Z is kept.
    result.failure = failure;
    // Done after a stop or a failed move too. The outcome is not looked at: result.z says where Z
    // was sent.
    m_moveZ(start);
    result.z = start;
    if (const QString line = noFocusLine(position, result, settings); !line.isEmpty())
        result.lines << line;
    return result;
}
