#include "experiment/Experiment.h"

#include "common/DateTimeText.h"
#include "common/LineFile.h"
#include "common/NumberText.h"
#include "common/TextNumber.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentPanel.h"
#include "experiment/ExperimentPorts.h"
#include "experiment/ExperimentState.h"
#include "experiment/NotesFile.h"
#include "experiment/ZLog.h"
#include "microscope/PositionList.h"

namespace {

double number(const QString &text)
{
    return TextNumber::numericValue(text);
}

} // namespace

Experiment::Experiment(ExperimentState &state, ExperimentPanel &panel,
                       ExperimentInstruments &instruments, TimeSource &time,
                       LastResult &lastResult, const ProgramPaths &paths)
    : m_state(state)
    , m_panel(panel)
    , m_instruments(instruments)
    , m_time(time)
    , m_paths(paths)
    , m_pass(instruments, time, state, lastResult, paths,
             [this](const QString &line) { m_panel.addInfo(line); })
    , m_medium(state, panel, instruments, time, lastResult,
               [this](const QStringList &lines) { appendNotes(lines); })
    , m_scheduler(state, panel, instruments, time, m_medium, m_pass,
                  [this](const QStringList &lines) { appendNotes(lines); })
{}

void Experiment::appendNotes(const QStringList &lines)
{
    LineFile notes(NotesFile::fileName(m_state.expBasePath));
    if (!notes.append(lines))
        m_panel.addInfo(notes.failureLine());
}

void Experiment::stop()
{
    m_panel.addInfo(QStringLiteral("Acquisition aborted!"));
    m_state.expRunning = 0;
    m_panel.setChannelBoxesEnabled(true);
}

void Experiment::start(const StartTexts &texts, const AskBasePath &askBasePath)
{
    m_panel.addInfo(QStringLiteral("Experiment started ..."));
    // A click handled inside a pass's medium switch (its purge wait lets clicks through)
    // would restart the counters under the pass, which then counts itself as the new
    // experiment's first and skips its start lines.
    if (m_scheduler.isTicking()) {
        m_panel.addInfo(
            QStringLiteral("Error: a pass is switching the medium, Start once it is done"));
        return;
    }
    const bool dia = m_panel.diaTicked();
    const bool epi = m_panel.epiTicked();
    if (!dia && !epi) {
        m_panel.addInfo(QStringLiteral("Error: select channel!"));
        m_state.expRunning = 0;
        return;
    }
    const double diaPeriod = number(m_panel.diaPeriodText());
    const double epiPeriod = number(m_panel.epiPeriodText());
    // Periods that are not positive would give no step or a step backwards in time.
    if (dia && diaPeriod <= 0) {
        m_panel.addInfo(QStringLiteral("Error: Dia period must be more than 0 s"));
        return;
    }
    if (epi && epiPeriod <= 0) {
        m_panel.addInfo(QStringLiteral("Error: Epi period must be more than 0 s"));
        return;
    }
    const QString longest = NumberText::general(LongestPeriodSeconds);
    if (dia && !(diaPeriod <= LongestPeriodSeconds)) {
        m_panel.addInfo(QStringLiteral("Error: Dia period must be at most ") + longest
                        + QStringLiteral(" s"));
        return;
    }
    if (epi && !(epiPeriod <= LongestPeriodSeconds)) {
        m_panel.addInfo(QStringLiteral("Error: Epi period must be at most ") + longest
                        + QStringLiteral(" s"));
        return;
    }
    if (m_panel.mediumSwitchOn()) {
        for (int med : {1, 2}) {
            const double minutes = number(m_panel.mediumPeriodText(med));
            if (minutes <= 0) {
                m_panel.addInfo(
                    QStringLiteral("Error: Medium %1 period must be more than 0 min").arg(med));
                return;
            }
            if (!(minutes <= double(MediumSchedule::LongestPeriodMinutes))) {
                m_panel.addInfo(QStringLiteral("Error: Medium %1 period must be at most %2 min")
                                    .arg(med)
                                    .arg(MediumSchedule::LongestPeriodMinutes));
                return;
            }
        }
    }

    // A cancelled dialog stops the Start: going on with whatever name the dialog held
    // last would overwrite that experiment's notes file and Z log.
    const std::optional<QString> chosen = askBasePath();
    if (!chosen) {
        m_panel.addInfo(QStringLiteral("Start cancelled."));
        return;
    }
    const QString basePath = *chosen;

    // The starting time is the moment of Start, before a microscope window that is
    // first used here has made its start-up.
    const QDateTime startingTime = m_time.now();
    StagePort &stage = m_instruments.stagePort();
    NotesFile::StartRecord record;
    record.experimentName = texts.experimentName;
    record.basePath = basePath;
    record.subsets = texts.subsets;
    record.startingTime = startingTime;
    record.objective = stage.nosepieceText();
    record.lens = stage.lensText();
    record.filterBlock = stage.filterBlockText();
    record.mediumSwitch = m_panel.mediumSwitchOn();
    record.medium1Name = m_panel.mediumName(1);
    record.medium1Period = m_panel.mediumPeriodText(1);
    record.medium2Name = m_panel.mediumName(2);
    record.medium2Period = m_panel.mediumPeriodText(2);
    record.remarks = texts.remarks;
    record.dia = dia;
    record.epi = epi;
    record.diaPeriod = m_panel.diaPeriodText();
    record.epiPeriod = m_panel.epiPeriodText();

    // Both files are written before anything of the running state changes, so a start
    // that cannot write them leaves a running experiment as it was.
    LineFile notes(NotesFile::fileName(basePath));
    if (!notes.create(NotesFile::startLines(record))) {
        m_panel.addInfo(notes.failureLine());
        return;
    }
    LineFile zlog(ZLog::fileName(basePath));
    if (!zlog.create({ZLog::headerLine()})) {
        m_panel.addInfo(zlog.failureLine());
        return;
    }

    m_state.expBasePath = basePath;
    m_scheduler.start(dia, epi, diaPeriod, epiPeriod);
    m_state.expRunning = 1;
    // Accepted as the boxes read, but worth a word to the operator.
    if (stage.positions().count() == 0)
        m_panel.addInfo(QStringLiteral("Warning: the position list is empty; passes take no images"));
    m_scheduler.checkIterations();
    m_panel.addInfo(QStringLiteral("Dia : ") + NumberText::general(diaPeriod)
                    + QStringLiteral(" Epi : ") + NumberText::general(epiPeriod));
    m_panel.addInfo(QStringLiteral("Interval : ") + NumberText::general(m_state.baseInterval)
                    + QStringLiteral(" Dia : ") + QString::number(m_state.diaOn)
                    + QStringLiteral(" Epi : ") + QString::number(m_state.epiOn));
    m_panel.setChannelBoxesEnabled(false);
    m_state.iteration = 1;
}

Experiment::Progress Experiment::progress(bool afterPass) const
{
    Progress out;
    const int done = m_scheduler.passesDone();
    out.total = std::max(1, TextNumber::toInt32(number(m_panel.iterationsText())));
    out.done = std::min(done, out.total);
    QStringList parts;
    if (m_state.expRunning == 1) {
        parts << QStringLiteral("Pass %1 of %2 done").arg(done).arg(out.total);
        // The first pass of an experiment started within the step of the one before
        // waits for the due time that one left.
        const bool waiting = m_state.nextAcquTime && *m_state.nextAcquTime >= m_time.now();
        if (m_state.nextAcquTime && (done > 0 || waiting))
            parts << (done > 0 ? QStringLiteral("next pass after ")
                               : QStringLiteral("first pass after "))
                         + DateTimeText::dateAndTime(*m_state.nextAcquTime);
        else
            parts << QStringLiteral("first pass at the next tick");
        if (m_state.currentMedium && m_panel.mediumSwitchOn()) {
            QString medium = QStringLiteral("medium ") + m_panel.mediumName(*m_state.currentMedium);
            if (m_state.nextSwitchTime)
                medium += QStringLiteral(", next switch after ")
                          + DateTimeText::dateAndTime(*m_state.nextSwitchTime);
            parts << medium;
        }
    } else if (done > 0) {
        parts << QStringLiteral("Experiment ended after %1 of %2 passes").arg(done).arg(out.total);
    } else {
        parts << QStringLiteral("No experiment running");
    }
    if (afterPass && !m_scheduler.lastPassWarning().isEmpty())
        parts << m_scheduler.lastPassWarning();
    out.text = parts.join(QStringLiteral(" \u00b7 "));
    return out;
}
