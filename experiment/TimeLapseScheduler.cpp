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
}

void TimeLapseScheduler::resume(bool dia, bool epi, double diaPeriod, double epiPeriod,
                                int passesDone)
{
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
    return PassTiming::untilDue(m_time.msecsSinceEpoch(), m_state.nextAcquTime);
}

void TimeLapseScheduler::tick()
{
    if (m_ticking)
        return;
    const QScopedValueRollback<bool> running(m_ticking, true);
    runTick();
}

void TimeLapseScheduler::runTick()
{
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
    if (m_state.expRunning != 1)
        return;

    const QDateTime passStart = m_time.now();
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
    m_pass.run();
    ++m_state.iteration;
    ++m_passesDone;

    m_lastPassWarning.clear();
    const qint64 took = passStart.secsTo(m_time.now());
    ++m_timedPasses;
    m_timedSeconds += std::max<qint64>(0, took);
    if (took > stepSeconds) {
        m_lastPassWarning = QStringLiteral("Warning: pass %1 took %2 s, longer than the %3 s step")
                                .arg(m_passesDone)
                                .arg(took)
                                .arg(stepSeconds);
    }
    if (m_state.iteration > checkIterations()) {
        m_panel.addInfo(QStringLiteral("Acquisition terminated."));
        // The record read later tells a run that ended from one cut short.
        m_notes({QStringLiteral("Acquisition terminated. - ") + dateTime(m_time.now())});
        m_state.expRunning = 0;
    }
}
