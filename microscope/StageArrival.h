#pragma once

#include "microscope/Microscope.h"
#include "microscope/PositionList.h"

#include <chrono>

class TimeSource;

// Waiting for the stage to stand where it was sent. A drive that reads within the
// tolerance of its target has arrived; so has one that stopped further off, as real ones
// may: stopped means its readings have not changed for the settle time (a controller
// may report a moving drive's position only every few milliseconds). A stage that reads
// at the target already costs no wait and no sleep.
namespace StageArrival {

// Within this of the target a drive counts as there: a fraction of what any image of a
// cell could show, and more than the few tenths a stopped drive stands off.
constexpr double Tolerance = 1.0;
constexpr std::chrono::milliseconds PollInterval{1};
constexpr std::chrono::milliseconds SettleTime{20};
constexpr std::chrono::seconds LongestWait{60};

struct Outcome
{
    bool arrived = false;
    // A drive that could not be read: the wait ends there (the caller tells it).
    bool readFailed = false;
};

// Waits, through the time seam, until X and Y (and Z when withZ) stand still at or near
// the target, or the longest wait has passed.
Outcome waitUntilStanding(Microscope &scope, TimeSource &time, const Position &target,
                          bool withZ, std::chrono::milliseconds longest = LongestWait);

} // namespace StageArrival
