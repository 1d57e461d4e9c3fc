#pragma once

#include "common/FailureReport.h"

#include <QStringList>

#include <functional>
#include <optional>

class ExperimentInstruments;
class ExperimentPanel;
class TimeSource;
struct ExperimentState;
struct LastResult;

// The medium-switch schedule: each medium is fed for its own period in minutes, then
// the chosen subsets switch to the other through the valve controller's purge
// sequence, and the switch is recorded in the notes file.
class MediumSchedule
{
public:
    using Notes = std::function<void(const QStringList &lines)>;

    // The longest a medium is fed before it switches: a year of minutes. Beyond it the
    // next switch would overflow the clock and land in the past.
    static constexpr qint64 LongestPeriodMinutes = 365 * 24 * 60;

    MediumSchedule(ExperimentState &state, ExperimentPanel &panel,
                   ExperimentInstruments &instruments, TimeSource &time, LastResult &lastResult,
                   Notes notes);

    // One switch of the chosen subsets to medium 1 or 2. False when it was not made: the
    // valves did not get it (told once while the same reason lasts, in the message list
    // and the notes file) or the medium is neither; the medium state then stays.
    bool mediumSwitch(int med);
    // The switch that is not made, as told; empty when none is failing.
    const QString &failure() const { return m_pendingFailure; }
    // Called after every switch that changed the medium state.
    void setOnSwitched(std::function<void()> onSwitched) { m_onSwitched = std::move(onSwitched); }
    // At the first pass: the initial medium goes in, or no switch is made at all.
    void firstPassStep();
    // At every pass: switches when the next switch has fallen due.
    void scheduledStep();

private:
    bool initialSwitch(int med, bool chosen);

    ExperimentState &m_state;
    ExperimentPanel &m_panel;
    ExperimentInstruments &m_instruments;
    TimeSource &m_time;
    LastResult &m_lastResult;
    Notes m_notes;
    std::function<void()> m_onSwitched;
    // Keys a failing switch by its reason: told once until it works or the reason changes.
    FailureReport m_failures;
    QString m_pendingFailure;
    // The initial medium, while its switch did not reach the valves.
    std::optional<int> m_pendingInitial;
};
