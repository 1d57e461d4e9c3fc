#pragma once

#include "common/FailureReport.h"
#include "experiment/AcquisitionPass.h"
#include "experiment/DiskGuard.h"
#include "experiment/ExperimentRecord.h"
#include "experiment/MediumSchedule.h"
#include "experiment/RunBoxes.h"
#include "experiment/RunLock.h"
#include "experiment/TimeLapseScheduler.h"

#include <QString>

#include <functional>
#include <memory>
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
    // A yes-or-no question to the operator.
    using Ask = std::function<bool(const QString &question)>;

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

    // askGoOn: whether to start an experiment that may not fit the free space of its
    // folder; without it Start goes on.
    void start(const StartTexts &texts, const AskBasePath &askBasePath, const Ask &askGoOn = {});
    // How a running experiment came to an end before its last pass, for its notes file.
    enum class Ending { Operator, ProgramClosed };
    void stop(Ending ending = Ending::Operator);
    void tick();
    std::optional<std::chrono::milliseconds> nextWait() const { return m_scheduler.nextWait(); }
    // A tick runs, or a pass: a tick that falls due meanwhile is dropped.
    bool isTicking() const { return m_scheduler.isTicking() || m_pass.isRunning(); }
    bool passRunning() const { return m_pass.isRunning(); }
    int passesDone() const { return m_scheduler.passesDone(); }

    // The pause and Continue of a running experiment (see TimeLapseScheduler).
    void pause(bool holdMedium) { m_scheduler.askPause(holdMedium); }
    void continueRun() { m_scheduler.continueRun(); }
    bool isPaused() const { return m_scheduler.pause().has_value(); }
    bool pauseAsked() const { return m_scheduler.pauseAsked(); }

    // A line about the running experiment from outside it (a position added or updated
    // while it runs) into its notes file; nothing while none runs.
    void addNote(const QString &line);

    void mediumSwitch(int med) { m_medium.mediumSwitch(med); }
    // One pass now, with the channels the state holds (the "Go To Positions" button).
    void runPass() { m_pass.run(); }

    // afterPass: right after a tick, with the warning of a pass longer than its step.
    Progress progress(bool afterPass = false) const;

    // At program start: when the last experiment did not end, asks whether to resume
    // it and does; true when it was resumed. Declining leaves everything as it is.
    bool offerResume(const Ask &ask);
    // Takes the experiment up again where its state file left it.
    void resume(const ExperimentRecord::Saved &saved);
    // The state file as it would be written now.
    ExperimentRecord::Saved savedState() const;

    // Told when a run has begun: after a Start that started one, and after a resume
    // that goes on with its passes.
    void setOnRunBegun(std::function<void()> told) { m_onRunBegun = std::move(told); }
    // Writes the datasets of a run that has ended (its last pass, Stop, a resumed run with
    // nothing left to make), answering the lines to tell (its failures); none are written
    // without it.
    using DatasetWriter = std::function<QStringList(const QString &basePath)>;
    void setDatasetWriter(DatasetWriter writer) { m_datasetWriter = std::move(writer); }

    // The free-space query of the disk guard (tests feed numbers).
    void setFreeSpace(DiskGuard::FreeSpace freeSpace)
    {
        m_diskGuard.setFreeSpace(std::move(freeSpace));
    }

private:
    // Marks the run alive for its base path: true, with *taken null, when this experiment
    // holds its mark already; true with the new mark in *taken; false, told, when
    // another copy of the program runs it.
    bool lockFor(const QString &basePath, std::unique_ptr<RunLock> *taken);
    // The experiment keeps no state file any more, and its mark goes.
    void stopKeepingState();
    void appendNotes(const QStringList &lines);
    // The instrument windows as the state file kept them.
    void restoreInstruments(const ExperimentRecord::Saved &saved);
    void removeLeftovers(const QString &basePath);
    void writeDatasets();
    // The state file replaced, and the failure told once while it lasts.
    void saveState();
    DiskGuard::Run diskRun(bool dia, bool epi, double diaPeriod, double epiPeriod,
                           double passes);
    QString imageFolder() const;
    std::optional<QDateTime> expectedEnd(int done, int total) const;

    ExperimentState &m_state;
    ExperimentPanel &m_panel;
    ExperimentInstruments &m_instruments;
    TimeSource &m_time;
    const ProgramPaths &m_paths;
    // The boxes as the running experiment takes them up; the panel's own while none runs.
    RunBoxes m_boxes;
    AcquisitionPass m_pass;
    MediumSchedule m_medium;
    TimeLapseScheduler m_scheduler;
    DiskGuard m_diskGuard;
    FailureReport m_stateReport;
    ExperimentRecord::PositionsText m_positionsText;
    // The texts of the running experiment's Start, for its state file.
    StartTexts m_texts;
    // Set while this experiment keeps a state file: from Start, or a resume, to its end.
    bool m_keepsState = false;
    // Held from Start, or a resume, to the end of the run.
    std::unique_ptr<RunLock> m_lock;
    // The moment of Start and the number of the pass begun last, for the state file.
    std::optional<QDateTime> m_startedAt;
    int m_passBegun = 0;
    std::function<void()> m_onRunBegun;
    DatasetWriter m_datasetWriter;
};
