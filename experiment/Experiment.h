#pragma once

#include "experiment/AcquisitionPass.h"
#include "experiment/MediumSchedule.h"
#include "experiment/TimeLapseScheduler.h"

#include <QString>

#include <functional>
#include <optional>

class ExperimentInstruments;
class ExperimentPanel;
class TimeSource;
struct ExperimentState;
struct LastResult;
struct ProgramPaths;

// A time-lapse experiment, free of windows: Start with its notes file and Z log, Stop,
// the scheduler's tick with the pass and the medium schedule, and the progress shown
// beside the message list. The main window reads its boxes through the panel and
// calls in; the instruments are reached through their ports.
class Experiment
{
public:
    // What Start writes as typed, besides the panel's boxes.
    struct StartTexts
    {
        QString experimentName;
        QString remarks;
        QString subsets;
    };
    // Asks the operator for the experiment base path; nullopt when cancelled.
    using AskBasePath = std::function<std::optional<QString>()>;

    struct Progress
    {
        QString text;
        int done = 0;
        int total = 1;
    };

    // The longest channel period a Start accepts: a year of seconds. Longer ones, and
    // ones that read as infinite, would put the next pass beyond any date-time.
    static constexpr double LongestPeriodSeconds = 365.0 * 24 * 3600;

    Experiment(ExperimentState &state, ExperimentPanel &panel, ExperimentInstruments &instruments,
               TimeSource &time, LastResult &lastResult, const ProgramPaths &paths);

    void start(const StartTexts &texts, const AskBasePath &askBasePath);
    void stop();
    void tick() { m_scheduler.tick(); }
    std::optional<std::chrono::milliseconds> nextWait() const { return m_scheduler.nextWait(); }
    bool isTicking() const { return m_scheduler.isTicking(); }
    int passesDone() const { return m_scheduler.passesDone(); }

    void mediumSwitch(int med) { m_medium.mediumSwitch(med); }
    // One pass now, with the channels the state holds (the "Go To Positions" button).
    void runPass() { m_pass.run(); }

    // afterPass: right after a tick, with the warning of a pass longer than its step.
    Progress progress(bool afterPass = false) const;

private:
    void appendNotes(const QStringList &lines);

    ExperimentState &m_state;
    ExperimentPanel &m_panel;
    ExperimentInstruments &m_instruments;
    TimeSource &m_time;
    const ProgramPaths &m_paths;
    AcquisitionPass m_pass;
    MediumSchedule m_medium;
    TimeLapseScheduler m_scheduler;
};
