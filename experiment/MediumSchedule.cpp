/*
 * Decides at each pass whether the medium has to change and carries the change out.
 * firstPassStep() starts the schedule and must precede scheduledStep(), which later compares the
 * clock with nextSwitchTime in the shared ExperimentState. Both go through mediumSwitch(), which
 * drives the valves and, on success, records the medium, the time and the next due time. A failed
 * switch leaves the medium as it was and a due time that has come, so later passes repeat it.
 */
#include "experiment/MediumSchedule.h"

#include "common/BoundedNumber.h"
#include "common/DateTimeText.h"
#include "common/LastResult.h"
#include "common/TextNumber.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentPanel.h"
#include "experiment/ExperimentPorts.h"
#include "experiment/ExperimentState.h"
#include "experiment/NotesFile.h"
#include "valves/SwitchCombination.h"

namespace {

// With switching off the medium stays for good: the next switch lies this far ahead.
constexpr int noSwitchHours = 1000;

} // namespace

// The failure report gets a callback that does nothing, because mediumSwitch() itself puts
// failures into the message list and the notes.
MediumSchedule::MediumSchedule(ExperimentState &state, ExperimentPanel &panel,
                               ExperimentInstruments &instruments, TimeSource &time,
                               LastResult &lastResult, Notes notes)
    : m_state(state)
    , m_panel(panel)
    , m_instruments(instruments)
    , m_time(time)
    , m_lastResult(lastResult)
    , m_notes(std::move(notes))
    , m_failures([](const QString &) {})
{}

bool MediumSchedule::mediumSwitch(int med)
{
    if (med != 1 && med != 2) {
        m_panel.addInfo(QStringLiteral("Error : wrong medium assignment!"));
        return false;
    }
    const auto combination = SwitchCombination::fromSubsets(m_panel.switchSubsetTicked(1),
                                                            m_panel.switchSubsetTicked(2),
                                                            m_panel.switchSubsetTicked(3));
    if (combination) {
        MediumValves &valves = m_instruments.mediumValves();
        const ValveOutcome outcome = med == 1
                                         ? valves.valveSwitch2To1(combination->case1,
                                                                  combination->case2)
                                         : valves.valveSwitch1To2(combination->case1,
                                                                  combination->case2);
        m_lastResult.code = 0; // the sequences give no result
        if (!outcome.reached) {
            // Not made: the medium and the next switch stay, so the next pass tries
            // again. The notes file says so in place of the switch line.
            const QString line = QStringLiteral("Error: medium not switched to ")
                                 + m_panel.mediumName(med) + QStringLiteral(": ")
                                 + outcome.reason;
            if (m_failures.fail(QStringLiteral("switch"), line, outcome.reason)) {
                m_panel.addInfo(line);
                m_notes({line});
            }
            // Set on repeats too, outside the check that limits the telling, so failure() keeps
            // giving the current reason.
            m_pendingFailure = line;
            return false;
        }
        // Ends the failure, so that the same reason is told anew if it comes back later.
        m_failures.succeed(QStringLiteral("switch"));
        m_pendingFailure.clear();
        m_panel.addInfo(combination->line);
        m_notes({combination->line});
    } else {
        // No valve moves in this case, but the state below is still updated and the schedule goes
        // on.
        m_panel.addInfo(QStringLiteral("Warning: Select subset(s) to switch!"));
    }
    // One clock reading serves both times, so they lie exactly one period apart: 240 minutes put
    // the next switch 14400 seconds after this one.
    const QDateTime now = m_time.now();
    m_state.currentMedium = med;
    m_state.lastSwitchTime = now;
    // Whole minutes; a period that comes to 0 or less would switch again at the very
    // next pass, so the medium is kept for one minute instead.
    const BoundedNumber minutes = BoundedNumber::read(
        m_panel.mediumPeriodText(med), QStringLiteral("Medium %1 period").arg(med), 1,
        double(LongestPeriodMinutes), QStringLiteral("min"));
    if (minutes.wasBounded())
        m_panel.addInfo(minutes.line);
    m_state.nextSwitchTime = now.addSecs(60 * qint64(minutes.value));
    return true;
}

// Forgets pending switches and failures of an earlier run before anything else, since one instance
// can serve several.
void MediumSchedule::firstPassStep()
{
    m_pendingInitial.reset();
    m_failures.clear();
    m_pendingFailure.clear();
    if (!m_panel.mediumSwitchOn()) {
        m_state.nextSwitchTime = m_time.now().addSecs(qint64(noSwitchHours) * 3600);
        m_panel.addInfo(QStringLiteral("No medium switch!"));
        if (m_onSwitched)
            m_onSwitched();
        return;
    }
    // An unset choice becomes 0, which selects medium 1 and, through the second argument, the
    // warning wording.
    const int initial = m_state.initialMedium.value_or(0);
    const int med = initial == 2 ? 2 : 1;
    if (!initialSwitch(med, initial == 1 || initial == 2)) {
        // Tried again at the next pass: the next switch falls due now, and a pass in a
        // later second finds it past.
        m_pendingInitial = med;
        m_state.nextSwitchTime = m_time.now();
    }
    // Called after a failed initial switch as well, because the next switch time has changed
    // either way.
    if (m_onSwitched)
        m_onSwitched();
}

bool MediumSchedule::initialSwitch(int med, bool chosen)
{
    const QString name = m_panel.mediumName(med);
    if (!mediumSwitch(med))
        return false;
    const QString shown = name + QStringLiteral(" - ") + DateTimeText::dateAndTime(m_time.now());
    if (chosen)
        m_panel.addInfo(QStringLiteral("Initial medium: ") + shown);
    else
        m_panel.addInfo(QStringLiteral("Warning: Initial medium set to ") + shown);
    // lastSwitchTime can be dereferenced because a successful mediumSwitch() has just set it.
    m_notes({NotesFile::initialMediumLine(name, *m_state.lastSwitchTime)});
    return true;
}

void MediumSchedule::scheduledStep()
{
    if (!ExperimentState::isLater(m_time.now(), m_state.nextSwitchTime))
        return;
    // The due time is not moved while switching is off, so ticking the box again after it has
    // passed brings the switch at the next pass.
    if (!m_panel.mediumSwitchOn())
        return;
    // Must come before the alternation below: a failed initial switch has not set currentMedium.
    // With medium 2 pending and none current, the alternation would pick medium 1.
    if (m_pendingInitial) {
        const int initial = m_state.initialMedium.value_or(0);
        if (initialSwitch(*m_pendingInitial, initial == 1 || initial == 2)) {
            m_pendingInitial.reset();
            if (m_onSwitched)
                m_onSwitched();
        }
        return;
    }
    // Medium 1 is followed by 2; 2 or an unset medium is followed by 1.
    const int med = m_state.currentMedium.value_or(0) == 1 ? 2 : 1;
    const QString name = m_panel.mediumName(med);
    if (!mediumSwitch(med))
        return;
    m_panel.addInfo(QStringLiteral("Medium switched to ") + name + QStringLiteral(" - ")
                    + DateTimeText::dateAndTime(m_time.now()));
    m_notes({NotesFile::mediumSwitchedLine(name, *m_state.lastSwitchTime)});
    if (m_onSwitched)
        m_onSwitched();
}
