#pragma once

#include "common/FailureReport.h"
#include "experiment/ChannelSchedule.h"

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
};
