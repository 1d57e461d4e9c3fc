/*
 * Drives a time-lapse experiment one tick at a time. A tick hands over to runTick, which, once the
 * state's next acquisition time has passed, sets the following one, does the medium step and runs
 * the pass; passMade then counts and times it and ends the run when the iteration exceeds the box.
 * A pause is kept in m_pause: while it is set runTick makes no pass, and continueRun clears it,
 * finishes an interrupted pass and reports the skipped ones. Setting up the channel schedule and
 * the counters is left to start or resume, so one of them must come before the first tick.
 */
#include "experiment/TimeLapseScheduler.h"

#include "common/DateTimeText.h"
#include "common/NumberText.h"
#include "common/TextNumber.h"
#include "common/TimeSource.h"
#include "experiment/AcquisitionPass.h"
#include "experiment/ExperimentPanel.h"
#include "experiment/ExperimentPorts.h"
#include "experiment/ExperimentState.h"
#include "experiment/MediumSchedule.h"
#include "experiment/NotesFile.h"
#include "experiment/PassTiming.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <utility>

namespace {

QString dateTime(const QDateTime &when)
{
    return DateTimeText::dateAndTime(when);
}

double number(const QString &text)
{
    return TextNumber::numericValue(text);
}

} // namespace

TimeLapseScheduler::TimeLapseScheduler(ExperimentState &state, ExperimentPanel &panel,
                                       ExperimentInstruments &instruments, TimeSource &time,
                                       MediumSchedule &medium, AcquisitionPass &pass, Notes notes)
    : m_state(state)
    , m_panel(panel)
    , m_instruments(instruments)
    , m_time(time)
    , m_medium(medium)
    , m_pass(pass)
    , m_notes(std::move(notes))
    , m_boxReport([this](const QString &line) { m_panel.addInfo(line); })
{}

// Gives a value even when the text has no leading number; the warning only tells which one is
// used. A box reading "abc" gives 0, and as passMade compares after raising the iteration, the run
// then ends with the pass just made.
double TimeLapseScheduler::checkIterations()
{
    const QString text = m_panel.iterationsText();
    const double value = number(text);
    const QString key = QStringLiteral("iterations");
    if (!TextNumber::startsWithNumber(text)) {
        // A long paste is shown by its start.
        const QString shown = text.size() > 40 ? text.left(40) + QStringLiteral("...") : text;
        m_boxReport.fail(key,
                         QStringLiteral("Warning: Iterations \"%1\" is not a number; %2 used")
                             .arg(shown, NumberText::general(value)),
                         text);
    } else {
        m_boxReport.succeed(key);
    }
    return value;
}

void TimeLapseScheduler::start(bool dia, bool epi, double diaPeriod, double epiPeriod)
{
    m_schedule.start(m_state, dia, epi, diaPeriod, epiPeriod);
    m_passesDone = 0;
    m_timedPasses = 0;
    m_timedSeconds = 0;
    m_lastPassWarning.clear();
    m_boxReport.clear();
    m_pause.reset();
    m_pauseAsked = false;
    m_longPassesTold = false;
}

void TimeLapseScheduler::resume(bool dia, bool epi, double diaPeriod, double epiPeriod,
                                int passesDone)
{
    // Comes before the count is put back, because start sets m_passesDone to 0. The timing sums
    // stay at 0, so the mean covers only passes made since the resume.
    start(dia, epi, diaPeriod, epiPeriod);
    m_passesDone = passesDone;
}

std::optional<double> TimeLapseScheduler::meanPassSeconds() const
{
    if (m_timedPasses == 0)
        return std::nullopt;
    return double(m_timedSeconds) / m_timedPasses;
}

std::optional<std::chrono::milliseconds> TimeLapseScheduler::nextWait() const
{
    if (m_state.expRunning != 1)
        return std::nullopt;
    // Paused, the clock looks once a second for a medium switch falling due; held, it
    // sleeps until Continue.
    if (m_pause) {
        if (m_pause->holdMedium)
            return std::nullopt;
        return std::chrono::milliseconds(1000);
    }
    return PassTiming::untilDue(m_time.msecsSinceEpoch(), m_state.nextAcquTime);
}

void TimeLapseScheduler::tick()
{
    if (m_ticking)
        return;
    {
        // The guard sits in an inner block so that m_ticking is false again, whichever way runTick
        // returns, before continueRun is called below. Were it still true, continueRun would only
        // set m_continueAsked again and return.
        const QScopedValueRollback<bool> running(m_ticking, true);
        runTick();
    }
    if (std::exchange(m_continueAsked, false))
        continueRun();
}

void TimeLapseScheduler::runTick()
{
    if (m_pause) {
        // The cells' medium follows its own clock unless the operator held it.
        if (!m_pause->holdMedium && m_state.expRunning == 1)
            m_medium.scheduledStep();
        return;
    }
    if (!ExperimentState::isLater(m_time.now(), m_state.nextAcquTime))
        return;

    if (m_state.iteration == 1 && m_state.expRunning == 1) {
        const QDateTime now = m_time.now();
        m_panel.addInfo(QStringLiteral("start acquisition - ") + dateTime(now));
        m_panel.addInfo(QStringLiteral("file : ") + m_state.expBasePath);
        m_notes({NotesFile::startAcquisitionLine(now)});
        m_panel.addInfo(
            QStringLiteral("medium: ")
            + (m_state.currentMedium ? QString::number(*m_state.currentMedium) : QString())
            + QStringLiteral(" MedSwitch: ") + QString::number(m_panel.mediumSwitchOn() ? 1 : 0));
        m_medium.firstPassStep();
    }
    // Tested after the first-pass block as well as in it: a run stopped while the first medium
    // step was under way gets no pass, and a later iteration of a run that is not running is
    // turned away here.
    if (m_state.expRunning != 1)
        return;

    const QDateTime passStart = m_time.now();
    // The next due time counts from this pass's start, not from the previous due time, so one late
    // pass does not make the following ones bunch up. With a step of 60 s a pass starting at
    // 10:00:01 sets 10:01:01, and the next starts at 10:01:02. It is set before the pass runs, so
    // the pass's own length is part of the step.
    const qint64 stepSeconds = TextNumber::toInt64(m_state.baseInterval);
    m_state.nextAcquTime = passStart.addSecs(stepSeconds);
    StagePort &stage = m_instruments.stagePort();
    stage.addAcquTiming(QStringLiteral("Now # : ") + dateTime(passStart)
                        + QStringLiteral(" dT : ") + dateTime(*m_state.nextAcquTime));
    stage.addAcquTiming(QStringLiteral("Iteration # : ") + QString::number(m_state.iteration));
    if (m_panel.diaTicked() && m_panel.epiTicked()) {
        const ChannelSchedule::Pass pass = m_schedule.choose(
            m_state, number(m_panel.diaPeriodText()), number(m_panel.epiPeriodText()));
        for (const QString &line : pass.timingLines)
            stage.addAcquTiming(line);
        for (const QString &line : pass.warnings)
            m_panel.addInfo(line);
    }
    m_medium.scheduledStep();
    if (m_passBegins)
        m_passBegins();
    // A value returned is the position the pass stopped before. Leaving without passMade keeps the
    // iteration unraised, so continueRun can finish the same pass and have it counted once.
    if (const std::optional<int> stopped = m_pass.run()) {
        enterPause(m_state.iteration, *stopped);
        return;
    }
    passMade(passStart);
    // Asked after the pass's last image: the pause takes effect between passes; after
    // the run's last pass there is nothing left to pause.
    if (m_pauseAsked) {
        if (m_state.expRunning == 1) {
            enterPause(0, 1);
        } else {
            // Dropping the request takes both the flag, which would make askPause turn away the
            // next one, and the callback handed to the pass.
            m_pauseAsked = false;
            m_pass.setPauseHere({});
        }
    }
}

void TimeLapseScheduler::passMade(const QDateTime &passStart)
{
    const qint64 stepSeconds = TextNumber::toInt64(m_state.baseInterval);
    ++m_state.iteration;
    ++m_passesDone;

    m_lastPassWarning.clear();
    // Whole seconds, the fraction cut off: with a step of 60 s a pass of 60.9 s gives 60 and
    // counts as within the step, one of 61 s as too long. The tenths in tookText are for the
    // message only and decide nothing.
    const qint64 took = passStart.secsTo(m_time.now());
    ++m_timedPasses;
    // A clock set back during the pass makes the difference negative; counted as 0, it cannot pull
    // the sum behind meanPassSeconds down.
    m_timedSeconds += std::max<qint64>(0, took);
    if (took > stepSeconds) {
        m_lastPassWarning = QStringLiteral("Warning: pass %1 took %2 s, longer than the %3 s step")
                                .arg(m_passesDone)
                                .arg(took)
                                .arg(stepSeconds);
    }
    // Told in the list and the notes when passes begin to run longer than their period,
    // and when they keep to it again: once each, not at every pass.
    const double tookSeconds = double(passStart.msecsTo(m_time.now())) / 1000.0;
    // The step is the shorter channel's period.
    const bool dia = m_panel.diaTicked();
    const bool epi = m_panel.epiTicked();
    // With both channels ticked, periods of 60 and 300 name the one of 60; equal periods name Dia.
    // The boxes are read after the pass, so an edit made during it shows in the name.
    const QString periodName =
        dia && (!epi || number(m_panel.diaPeriodText()) <= number(m_panel.epiPeriodText()))
            ? QStringLiteral("Dia")
            : QStringLiteral("Epi");
    const QString tookText = QString::number(tookSeconds, 'f', 1);
    // m_longPassesTold remembers which side was told last. With a step of 60 s, passes of 75, 80
    // and 50 s give the warning at the first, nothing at the second and the all-clear at the
    // third.
    if (took > stepSeconds && !m_longPassesTold) {
        m_longPassesTold = true;
        const QString line = QStringLiteral("Warning: pass %1 took %2 s, longer than the %3 "
                                            "period of %4 s")
                                 .arg(m_passesDone)
                                 .arg(tookText, periodName)
                                 .arg(stepSeconds);
        m_panel.addInfo(line);
        m_notes({line + QStringLiteral(" - ") + dateTime(m_time.now())});
    } else if (took <= stepSeconds && m_longPassesTold) {
        m_longPassesTold = false;
        const QString line = QStringLiteral("Pass %1 took %2 s, within the %3 period of %4 s again")
                                 .arg(m_passesDone)
                                 .arg(tookText, periodName)
                                 .arg(stepSeconds);
        m_panel.addInfo(line);
        m_notes({line + QStringLiteral(" - ") + dateTime(m_time.now())});
    }
    // The iteration was raised above and now names the next pass: with 3 in the box it is 4 after
    // the third pass, and the run ends. The box is read anew after each counted pass, so a number
    // changed during the run takes effect at the next end test.
    if (m_state.iteration > checkIterations()) {
        m_panel.addInfo(QStringLiteral("Acquisition terminated."));
        // The record read later tells a run that ended from one cut short.
        m_notes({QStringLiteral("Acquisition terminated. - ") + dateTime(m_time.now())});
        m_state.expRunning = 0;
    }
}

void TimeLapseScheduler::askPause(bool holdMedium)
{
    // A second request while one is waiting is ignored, so the first one's choice about the medium
    // stands.
    if (m_state.expRunning != 1 || m_pause || m_pauseAsked)
        return;
    m_holdMediumAsked = holdMedium;
    if (!m_ticking) {
        enterPause(0, 1);
        return;
    }
    m_pauseAsked = true;
    // The callback reads the flag each time the pass asks, not its value now. That lets clearPause
    // withdraw a waiting request by resetting the flag alone.
    m_pass.setPauseHere([this] { return m_pauseAsked; });
    m_panel.addInfo(QStringLiteral("Pausing after the current image..."));
}

void TimeLapseScheduler::enterPause(int pass, int position)
{
    m_pauseAsked = false;
    m_pass.setPauseHere({});
    const QDateTime now = m_time.now();
    // Set before m_pauseChanged is called, so a listener that looks at pause() finds the new
    // pause. The medium choice is the one askPause stored last.
    m_pause = Pause{now, pass, position, m_holdMediumAsked};
    const QStringList lines{
        QStringLiteral("Paused - ") + dateTime(now),
        m_holdMediumAsked ? QStringLiteral("Medium switches held while paused")
                          : QStringLiteral("Medium switches go on while paused")};
    for (const QString &line : lines)
        m_panel.addInfo(line);
    m_notes(lines);
    if (m_pauseChanged)
        m_pauseChanged();
}

void TimeLapseScheduler::continueRun()
{
    if (!m_pause)
        return;
    if (m_ticking) {
        m_continueAsked = true;
        return;
    }
    // Held for the rest of the method: a tick arriving while the interrupted pass is finished is
    // dropped, and a pause asked then waits for the pass instead of taking effect at once.
    const QScopedValueRollback<bool> running(m_ticking, true);
    // Copied because the pass and position are needed further down, while m_pause has to be empty
    // before the pass goes on: askPause turns requests away as long as it is set.
    const Pause pause = *m_pause;
    m_pause.reset();
    const QDateTime now = m_time.now();
    const qint64 pausedSeconds = std::max<qint64>(0, pause.since.secsTo(now));
    // Held, a switch that fell due while paused is due now, at the next pass; one not due
    // yet moves on by the pause, so each medium is fed its period of running time.
    if (pause.holdMedium && m_state.nextSwitchTime && *m_state.nextSwitchTime > now)
        m_state.nextSwitchTime = m_state.nextSwitchTime->addSecs(pausedSeconds);
    const QTime length = QTime(0, 0).addSecs(int(std::min<qint64>(pausedSeconds, 86399)));
    QStringList lines{QStringLiteral("Continued - ") + dateTime(now)
                      + QStringLiteral(" (paused ")
                      + (pausedSeconds >= 86400
                             ? QString::number(pausedSeconds / 86400) + QStringLiteral(" d ")
                             : QString())
                      + length.toString(QStringLiteral("HH:mm:ss")) + u')'};
    for (const QString &line : lines)
        m_panel.addInfo(line);
    m_notes(lines);
    if (m_pauseChanged)
        m_pauseChanged();
    if (pause.pass > 0 && m_state.expRunning == 1) {
        // The pass under way goes on from the position it stopped before.
        const QDateTime passStart = m_time.now();
        // Only the images are taken up again; runTick did the medium step and the channel choice
        // before the pass was interrupted. If it stops once more, the new pause keeps the same
        // pass number, with the new position.
        if (const std::optional<int> stopped = m_pass.run(pause.position)) {
            enterPause(pause.pass, *stopped);
            return;
        }
        passMade(passStart);
    }
    if (m_state.expRunning != 1)
        return;
    // The passes that fell due while paused are not made up: the first one due is
    // made at once, under the next number.
    qint64 skipped = 0;
    if (m_state.nextAcquTime) {
        // One second is taken off because a pass starts a second after its due time, and step + 1
        // s is the distance between starts. With a step of 60 s, due at 10:00:00 and continued at
        // 10:05:06, late is 305 and apart 61: 5 passes are skipped and the sixth is the one made
        // now. The lower bound of 1 keeps the division from having a zero divisor.
        const qint64 late = m_state.nextAcquTime->secsTo(m_time.now()) - 1;
        const qint64 apart = std::max<qint64>(1, TextNumber::toInt64(m_state.baseInterval) + 1);
        if (late > 0)
            skipped = late / apart;
    }
    const QString line = QStringLiteral("Passes skipped while paused: %1").arg(skipped);
    m_panel.addInfo(line);
    m_notes({line});
}
