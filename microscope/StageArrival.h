#pragma once

#include "microscope/Microscope.h"
#include "microscope/PositionList.h"

#include <QString>

#include <array>
#include <chrono>
#include <functional>

class TimeSource;

// Waiting for drives to stand where they were sent. A drive stands once its readings have
// stayed within the tolerance it declares of one another for its settle time: a reading
// that dithers in its last digits stands, one that hunts beyond the tolerance does not,
// nor one still moving. Standing within the tolerance of its target it has arrived;
// standing further off it stopped away (jammed, or short of its target). Every wait
// lasts the settle time at least: a reading at the target once is no stand.
namespace StageArrival {

constexpr std::chrono::milliseconds PollInterval{1};
// How often a wait that handles window events does so: often enough for a click to be
// seen at once, seldom enough to cost nothing beside a settling drive.
constexpr std::chrono::milliseconds EventInterval{10};
// No move of a drive lasts longer: a wait for one position, or one move of the focus.
constexpr std::chrono::seconds LongestWait{60};
// What the waits of one pass may spend, together, on drives that never stood: enough
// for a few stalled positions, not a day for a pass over thousands.
constexpr std::chrono::minutes PassBudget{5};

enum class Result {
    Arrived,
    // Standing, further than its tolerance from its target.
    StoppedAway,
    // Still not standing when its wait ran out.
    NotStanding,
    // The budget was spent already: not waited for at all.
    NotWaited,
    // A drive could not be read: the wait ends there (the caller tells it).
    ReadFailed,
    // The operator stopped the run during the wait.
    Stopped,
};

// The drives waited for, in the order X, Y, Z.
struct Axes
{
    bool x = true;
    bool y = true;
    bool z = false;
};

struct Outcome
{
    Result result = Result::Arrived;
    // The last readings, and how long the wait lasted.
    Position reading;
    std::chrono::milliseconds waited{0};
};

// The waits of one pass, or of one focus: each bounded by the longest wait, and those
// that run out with a drive not standing bounded together by the budget. With a stop
// test the waits handle window events as they go (Stop and the windows stay live) and
// end as soon as it says so; without one they only sleep.
class StageWait
{
public:
    using Stopped = std::function<bool()>;

    StageWait(Microscope &scope, TimeSource &time, Stopped stopped = {},
              std::chrono::milliseconds budget = PassBudget);

    Outcome untilStanding(const Position &target, Axes axes);

    // The budget is spent: a pass images where the stage stands.
    bool budgetSpent() const { return m_budgetLeft.count() <= 0; }
    std::chrono::milliseconds budget() const { return m_budget; }
    // The error of the read that failed.
    QString readError() const { return m_readError; }

private:
    Microscope &m_scope;
    TimeSource &m_time;
    Stopped m_stopped;
    std::chrono::milliseconds m_budget;
    std::chrono::milliseconds m_budgetLeft;
    QString m_readError;
};

// "X 500 units off (at 0 for 500)" for every drive waited for that stands further than
// its tolerance from its target, joined by ", ".
QString offTarget(Microscope &scope, const Position &target, const Position &reading,
                  Axes axes);

} // namespace StageArrival
