/*
 * Turns the experiment's next wait into a one-shot timeout; the tick it brings compares pass count
 * and pause state before and after to choose a signal, then asks for the wait anew.
 */
#include "experiment/ExperimentClock.h"

#include "experiment/Experiment.h"

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The first tick after the program's start; later ticks are armed for the instant a
// pass falls due.
constexpr auto firstTick = 10ms;

} // namespace

ExperimentClock::ExperimentClock(Experiment &experiment, QObject *parent)
    : QObject(parent)
    , m_experiment(experiment)
{
    m_timer.setObjectName(QStringLiteral("TimerPositionTimeLapse"));
    m_timer.setInterval(firstTick);
    // The wait can differ after each tick, so the timer must not repeat the last one by itself.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ExperimentClock::tick);
}

void ExperimentClock::start()
{
    m_timer.start(firstTick);
}

void ExperimentClock::arm()
{
    follow();
    Q_EMIT armed();
}

void ExperimentClock::follow()
{
    const std::optional<std::chrono::milliseconds> wait = m_experiment.nextWait();
    // Without a wait, a timeout still pending from before is cancelled.
    if (wait)
        m_timer.start(*wait);
    else
        m_timer.stop();
}

void ExperimentClock::tick()
{
    if (m_experiment.isTicking())
        return;
    const int before = m_experiment.passesDone();
    const bool pausedBefore = m_experiment.isPaused();
    m_experiment.tick();
    // A tick that both makes a pass and changes the pause emits passDone alone.
    if (m_experiment.passesDone() != before)
        Q_EMIT passDone();
    else if (m_experiment.isPaused() != pausedBefore)
        Q_EMIT armed();
    // Comes after the signals, so what a directly connected slot changes in the experiment counts
    // in the new wait.
    follow();
}
