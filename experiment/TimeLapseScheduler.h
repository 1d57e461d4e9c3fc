#pragma once

#include "common/FailureReport.h"
#include "experiment/ChannelSchedule.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class AcquisitionPass;
class ExperimentInstruments;
class ExperimentPanel;
class MediumSchedule;
class TimeSource;
struct ExperimentState;

// The scheduler's tick: when a pass is due it writes the experiment's start lines
// (first pass only), chooses the channels, runs the medium step and the pass, counts
// it, and ends the experiment after the last. A pass is due at the first moment the
// clock's whole second is later than the due time; passes shorter than the step thus
// start step + 1 s apart.
class TimeLapseScheduler
{
public:
    using Notes = std::function<void(const QStringList &lines)>;

    TimeLapseScheduler(ExperimentState &state, ExperimentPanel &panel,
                       ExperimentInstruments &instruments, TimeSource &time,
                       MediumSchedule &medium, AcquisitionPass &pass, Notes notes);

    // A new experiment's channel schedule; the pass count starts again.
    void start(bool dia, bool epi, double diaPeriod, double epiPeriod);
    // An experiment taken up again after the program died: the channel schedule is set
    // up as at Start, then the caller puts back the counters it had saved.
    void resume(bool dia, bool epi, double diaPeriod, double epiPeriod, int passesDone);

    // One tick. A tick that falls due while one runs (the purge wait of a medium
    // switch lets events through) is dropped, not queued.
    void tick();
    bool isTicking() const { return m_ticking; }

    // How long the timer may sleep before the next tick: nullopt while no experiment
    // runs, else until the instant the next pass falls due, a second at most.
    std::optional<std::chrono::milliseconds> nextWait() const;

    int passesDone() const { return m_passesDone; }

    // The pause: asked during a pass it takes effect at the next safe point (the image
    // under way saved and logged), between passes at once. While paused no pass is made
    // and the stage is not moved; the medium schedule goes on, or, held, its due switch
    // waits for Continue and its later times move by the pause's length.
    struct Pause
    {
        QDateTime since;
        // The pass under way when it took effect and the position it goes on from; 0
        // when it took effect between passes.
        int pass = 0;
        int position = 1;
        bool holdMedium = false;
    };
    void askPause(bool holdMedium);
    bool pauseAsked() const { return m_pauseAsked; }
    const std::optional<Pause> &pause() const { return m_pause; }
    // Continue: the pass under way goes on from its next position, then the schedule;
    // the passes that fell due while paused are not made up.
    void continueRun();
    // A run taken up again after the program died while paused comes back paused.
    void restorePause(const Pause &pause) { m_pause = pause; }
    // Stop: no pause is left to continue.
    void clearPause()
    {
        m_pause.reset();
        m_pauseAsked = false;
        m_continueAsked = false;
    }
    // Told when a pause takes effect and at Continue.
    void setOnPauseChanged(std::function<void()> told) { m_pauseChanged = std::move(told); }
    // Told just before a numbered pass starts, after its medium step: the state then
    // says which pass a program that dies in it was making.
    void setOnPassBegins(std::function<void()> told) { m_passBegins = std::move(told); }
    // The mean time the passes timed so far took, in seconds; nullopt before the first.
    std::optional<double> meanPassSeconds() const;
    // The Iterations box as the end test reads it; a text that is not a number is read
    // as its leading number (0 when none), which is told once per text.
    double checkIterations();
    // "Warning: pass 3 took 75 s, longer than the 60 s step", empty when the last pass
    // kept to its step.
    const QString &lastPassWarning() const { return m_lastPassWarning; }

private:
    void runTick();
    void enterPause(int pass, int position);
    // After a pass: counted, timed, and the experiment ended after its last.
    void passMade(const QDateTime &passStart);

    ExperimentState &m_state;
    ExperimentPanel &m_panel;
    ExperimentInstruments &m_instruments;
    TimeSource &m_time;
    MediumSchedule &m_medium;
    AcquisitionPass &m_pass;
    Notes m_notes;
    std::function<void()> m_passBegins;
    ChannelSchedule m_schedule;
    FailureReport m_boxReport;
    bool m_ticking = false;
    int m_passesDone = 0;
    // Passes timed in this run of the program, and the seconds they took.
    int m_timedPasses = 0;
    qint64 m_timedSeconds = 0;
    QString m_lastPassWarning;
    // Passes are running longer than their period, and that was told.
    bool m_longPassesTold = false;
    bool m_pauseAsked = false;
    // Continue clicked inside a tick (a medium switch's purge wait while paused): taken
    // up when the tick ends.
    bool m_continueAsked = false;
    bool m_holdMediumAsked = false;
    std::optional<Pause> m_pause;
    std::function<void()> m_pauseChanged;
};
