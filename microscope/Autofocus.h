#pragma once

#include "common/BoundedNumber.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

class Microscope;

namespace StageArrival {
class StageWait;
}

// A 16-bit greyscale image as the camera reads it out, row by row from the top.
struct FocusImage
{
    int width = 0;
    int height = 0;
    QVector<std::uint16_t> pixels;
};

// Sharpness scores of an image's middle (the central half of its width and height, where
// the lamp is even and the sample lies flattest). Both grow as the image gets sharper.
namespace FocusScore {

// The variance of the pixels over their mean: high where cells stand out of the medium.
// Falls steadily with the distance from focus over tens of micrometres.
double normalisedVariance(const FocusImage &image);
// The squared differences of pixels two apart, across and down, over the squared mean:
// high where edges are sharp. Falls faster near focus, then lies flat on the noise.
double gradient(const FocusImage &image);

} // namespace FocusScore

// How far and with how many images the autofocus searches. The range and the image
// count are typed by the operator; each is bounded, with a line saying what was used.
struct AutofocusSettings
{
    static constexpr double DefaultRangeUm = 20.0;
    static constexpr double LeastRangeUm = 1.0;
    static constexpr double MostRangeUm = 500.0;
    static constexpr int DefaultImages = 7;
    static constexpr int LeastImages = 3; // a peak needs three
    static constexpr int MostImages = 50;
    static constexpr double DefaultMaxDriftUm = 50.0;
    static constexpr double LeastMaxDriftUm = 1.0;
    // A Z drive's whole travel, about.
    static constexpr double MostMaxDriftUm = 10000.0;

    // Micrometres either side of the start.
    double rangeUm = DefaultRangeUm;
    // Images at most per focus.
    int mostImages = DefaultImages;
    // The distance between the first images, micrometres: about the depth of field and a
    // half, where the score still falls clearly on either side of focus.
    double stepUm = 1.5;
    // Micrometres one unit of the Z drive moves.
    double zUnitUm = 1.0;
    // The Z drive's travel, drive units; no image is taken beyond it.
    double lowestZ = -std::numeric_limits<double>::infinity();
    double highestZ = std::numeric_limits<double>::infinity();
    // Where the operator stored the position, drive units, and how far from it a focus
    // may lie, micrometres: the search stays within, so a sample that keeps scoring
    // better in one direction (dust, a scratch, a brighter layer) cannot walk Z away
    // pass after pass. Not a number: no such bound (a focus where the stage stands).
    double storedZ = std::numeric_limits<double>::quiet_NaN();
    double maxDriftUm = DefaultMaxDriftUm;

    // The typed range (micrometres), image count and drift (micrometres), bounded, with
    // the line that says so when the bound was used ("Warning: Autofocus range "900" is
    // over 500 µm; 500 µm used"); a text that is no number reads as 0.
    static BoundedNumber rangeFromText(const QString &text);
    static BoundedNumber imagesFromText(const QString &text);
    static BoundedNumber maxDriftFromText(const QString &text);
};

// What one focus came to.
struct AutofocusResult
{
    // Why no focus was found.
    enum class Failure {
        None,
        // Every image as sharp as the others.
        Flat,
        NoImage,
        // The Z drive refused a move (the microscope's line says why).
        ZRefused,
        ZNotSettled,
        // The Z drive stood away from where it was sent.
        ZStoppedAway,
        // The sharpest image lay at the end of the search: no peak within it.
        AtRangeEdge,
        AtTravelEnd,
        // The images allowed ran out while they still grew sharper.
        NoPeak,
        // The sharpest image lay at the drift's bound around the stored Z.
        BeyondDrift,
        Stopped,
    };

    // A peak was found and Z moved to it.
    bool found = false;
    Failure failure = Failure::None;
    // The scores did not change with Z (an empty field, a closed shutter, a sample far
    // beyond the range): Z was sent back to where it started.
    bool flat = false;
    // Where Z was sent at the end, drive units: the focus, or the start.
    double z = 0.0;
    int images = 0;
    // Every Z imaged and its score, in the order taken.
    std::vector<std::pair<double, double>> scores;
    // For the operator, once per position: empty when focus was found.
    QStringList lines;
};

// An image-based autofocus free of windows and of any instrument: it reaches the Z drive
// and the camera only through the two functions it is given.
//
// From the start (the position's last focus) it images at the start and a step above;
// then it steps on to the side that scored better, the steps tripling after the second,
// until the score falls again or the range ends. It takes one more image at the top of
// the parabola through the best image and its two neighbours (fitted to the scores'
// reciprocals), more while those neighbours lie further than a step, and sends Z to the
// top of the last parabola. Following a slow drift that is four images.
//
// It never takes more than the most images, never leaves the range around the start,
// the drift's bound around the stored Z nor the Z drive's travel, and saves nothing. A
// best image at the end of what it may search is no focus: the peak lies beyond, or
// there is none (a score that keeps rising one way), and Z goes back to the start.
class Autofocus
{
public:
    enum class Moved { There, Refused, NotSettled, StoppedAway, Stopped };
    // Moves Z to the position (drive units) and returns once the drive stands there, or
    // why it does not.
    using MoveZ = std::function<Moved(double z)>;
    // Takes one image with the Dia channel's settings and hands its pixels over; nullopt
    // when none could be taken (the camera says why itself).
    using TakeImage = std::function<std::optional<FocusImage>()>;
    using Score = std::function<double(const FocusImage &)>;

    Autofocus(MoveZ moveZ, TakeImage takeImage);

    // The score used; the normalised variance unless told otherwise.
    void setScore(Score score) { m_score = std::move(score); }

    // Focuses from startZ (drive units). position numbers the warning line ("at position
    // 3"); 0 is the stage's current place.
    AutofocusResult run(double startZ, const AutofocusSettings &settings, int position = 0);

    // Moving a microscope's Z drive: sends it, then waits until it stands as it declares
    // (within its tolerance for its settle time), through the wait given; a call that
    // fails hands its line to fail.
    static MoveZ zDriveOf(Microscope &scope, StageArrival::StageWait &wait,
                          std::function<void(const QString &line)> fail);

    // The line of a focus not found, with why: "Warning: no focus found at position 3
    // (the Z drive did not settle); its stored Z kept". Empty for a focus the operator
    // stopped.
    static QString noFocusLine(int position, const AutofocusResult &result,
                               const AutofocusSettings &settings);
    static QString failureWords(AutofocusResult::Failure failure);

    // Scores closer than this share of the best count as the same: an image's noise moves
    // the normalised variance of a 256 x 256 middle by some 0.1 %.
    static constexpr double FlatShare = 0.02;

private:
    MoveZ m_moveZ;
    TakeImage m_takeImage;
    Score m_score;
};
