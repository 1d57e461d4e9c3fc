/*
 * Turns successive looks at a run into a state and into messages for the operator. take() compares
 * the new counters with those of the look before, notes when something last moved, and then calls
 * decide(); check() calls decide() alone, so that a stall shows by the passing of time without a
 * new look. Flags such as m_startTold and m_stallTold keep an event from being told twice.
 * Messages collect until takeMessages() empties the list, and status() computes its figures from
 * the same facts without changing anything.
 */
#include "watch/RunWatch.h"

#include "common/DateTimeText.h"
#include "common/TextNumber.h"
#include "common/TimeSource.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

QString timeText(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

double number(const QString &text)
{
    return TextNumber::numericValue(text);
}

// Rounds down: 119000 ms gives 1 min, and 59999 ms gives 59 s.
QString minutesText(qint64 ms)
{
    const qint64 minutes = ms / 60000;
    if (minutes >= 1)
        return QString::number(minutes) + QStringLiteral(" min");
    return QString::number(ms / 1000) + QStringLiteral(" s");
}

} // namespace

RunWatch::RunWatch(TimeSource &time, Options options)
    : m_time(time)
    , m_options(options)
    , m_diskGuard([this](const QString &) -> std::optional<std::int64_t> {
        // The guard gets the free space found by the last look, whatever folder it asks about;
        // before the first look there is none.
        return m_facts ? m_facts->freeBytes : std::nullopt;
    })
{}

RunWatch::RunWatch(TimeSource &time)
    : RunWatch(time, Options{})
{}

QString RunWatch::stateName(State state)
{
    switch (state) {
    case State::Waiting:
        return QStringLiteral("waiting");
    case State::Running:
        return QStringLiteral("running");
    case State::Resumed:
        return QStringLiteral("resumed");
    case State::Stalled:
        return QStringLiteral("stalled");
    case State::Ended:
        return QStringLiteral("ended");
    case State::Stopped:
        return QStringLiteral("stopped");
    case State::Paused:
        return QStringLiteral("paused");
    }
    return {};
}

int RunWatch::passes() const
{
    if (!m_facts || !m_facts->saved)
        return 0;
    // As the experiment counts them: one pass at least.
    return std::max(1, TextNumber::toInt32(number(m_facts->saved->settings.iterations)));
}

QString RunWatch::name() const
{
    if (!m_facts)
        return {};
    if (m_facts->saved && !m_facts->saved->settings.experimentName.trimmed().isEmpty())
        return m_facts->saved->settings.experimentName.trimmed();
    return m_facts->baseName;
}

void RunWatch::tell(const QString &what)
{
    const int done = m_facts && m_facts->saved ? m_facts->saved->passesDone : 0;
    // The numbers are filled into the last literal only, so a percent sign in the name or in an
    // error line is left as it is.
    m_messages << name() + QStringLiteral(": ") + what
                      + QStringLiteral(" \u00b7 pass %1 of %2 \u00b7 ").arg(done).arg(passes())
                      + timeText(m_time.now());
}

QStringList RunWatch::takeMessages()
{
    return std::exchange(m_messages, {});
}

void RunWatch::stopping(const QString &why)
{
    tell(QStringLiteral("the watcher stops: ") + why);
}

qint64 RunWatch::stallBoundMs() const
{
    if (!m_facts || !m_facts->saved)
        return 0;
    const ExperimentRecord::Saved &s = *m_facts->saved;
    // Two intervals plus the margin, in ms: an interval of 600 s gives 1200000 ms before the
    // margin is added.
    qint64 bound = qint64(std::llround(2000.0 * s.baseInterval)) + m_options.stallMargin.count();
    // A switch that has fallen due is made before the next pass's first image.
    if (s.settings.mediumSwitch && s.nextSwitchTime && m_time.now() > *s.nextSwitchTime)
        bound += LongestPurge.count();
    return bound;
}

void RunWatch::take(const RunLook &look)
{
    if (!look.facts)
        return;
    const bool first = !m_facts;
    m_facts = look.facts;
    const RunFacts &f = *m_facts;
    const qint64 nowMs = m_time.elapsedMs();

    // A Z log made anew takes precedence over the home record. Once set, the reason is not cleared
    // by later looks.
    if (f.restarted)
        m_lostRun = QStringLiteral("the Z log was made anew, by another run under the same name");
    else if (f.homeBasePath && *f.homeBasePath != f.basePath)
        m_lostRun = QStringLiteral("another experiment was started: ") + *f.homeBasePath;

    // Without a state file both are -1, below any real count, so its first appearance counts as
    // activity. With 4 passes done and pass 5 begun, begun exceeds done, which marks a pass under
    // way.
    const int begun = f.saved ? f.saved->passBegun.value_or(f.saved->passesDone) : -1;
    const int done = f.saved ? f.saved->passesDone : -1;
    const bool active = f.zLines != m_zLines || f.images != m_images || begun != m_passBegun
                        || done != m_passesDone || f.resumes != m_resumes;
    if (first || active) {
        if (!first && m_state == State::Stalled && !m_finished) {
            // Lets a later stall be told as a new one.
            m_stallTold = false;
            m_stalledSince.reset();
            m_state = State::Running;
            tell(QStringLiteral("images come again"));
        }
        m_activeMs = nowMs;
    }
    if (begun > m_passBegun && begun > done)
        m_passBegunMs = nowMs;
    if (done > m_passesDone && m_passBegunMs >= 0 && !first) {
        // A pass seen to begin at 100000 ms and to be done at 340000 ms took 240000 ms. One that
        // begins and ends between two looks is not measured, and the previous duration stays.
        m_passMs = nowMs - m_passBegunMs;
        m_passBegunMs = -1;
    }
    if (!first && f.resumes > m_resumes && f.saved && !f.saved->ended) {
        tell(QStringLiteral("resumed - ") + f.resumedAt);
        // The state reads as resumed until more passes are done than at this point. On a first
        // look the mark is set without a message, since decide() tells of the resume itself.
        m_passesAtResume = done;
    } else if (first && f.resumes > 0) {
        m_passesAtResume = done;
    }
    // Stored only now, because the comparisons above need the values of the look before.
    m_zLines = f.zLines;
    m_images = f.images;
    m_passBegun = begun;
    m_passesDone = done;
    m_resumes = f.resumes;

    m_errorsWaiting << look.newErrors;
    // The count takes in every error, while only the last listed line is kept for its text: 100
    // listed and 20 more make 120 errors and one line.
    m_errorsWaitingCount += look.newErrors.size() + look.moreErrors;
    while (m_errorsWaiting.size() > 1)
        m_errorsWaiting.removeFirst();
    decide();
}

void RunWatch::check()
{
    if (m_facts)
        decide();
}

// With dueOnly, errors that come too soon after the last error message stay waiting and are later
// told together in one. Without it they are told at once.
void RunWatch::tellErrors(bool dueOnly)
{
    if (m_errorsWaitingCount == 0)
        return;
    const qint64 nowMs = m_time.elapsedMs();
    if (dueOnly && m_lastErrorMessageMs && nowMs - *m_lastErrorMessageMs < ErrorSpacing.count())
        return;
    const QString newest = m_errorsWaiting.value(0);
    if (m_errorsWaitingCount == 1)
        tell(newest);
    else
        tell(QStringLiteral("%1 errors, the newest: ").arg(m_errorsWaitingCount) + newest);
    m_errorsWaiting.clear();
    m_errorsWaitingCount = 0;
    m_lastErrorMessageMs = nowMs;
}

// The order of the cases matters: an ended run is settled before pause or stall is considered, and
// a paused one returns before the silence is measured, so neither can be called stalled. Needs
// facts, which both callers ensure.
void RunWatch::decide()
{
    const RunFacts &f = *m_facts;
    if (!f.saved) {
        m_state = State::Waiting;
        return;
    }
    const ExperimentRecord::Saved &s = *f.saved;
    if (s.ended) {
        if (m_finished)
            return;
        // The errors of the run's last minute go before its end.
        tellErrors(false);
        if (s.passesDone >= passes()) {
            m_state = State::Ended;
            tell(QStringLiteral("ended, all %1 passes made").arg(passes()));
        } else {
            m_state = State::Stopped;
            tell(QStringLiteral("stopped by the operator"));
        }
        // A run first seen when already ended is not announced as started if it is taken up again
        // later.
        m_startTold = true;
        m_finished = true;
        return;
    }
    if (m_finished) {
        // An ended run taken up again: a resume after the end was told.
        m_finished = false;
        m_stallTold = false;
    }
    if (!m_startTold) {
        m_startTold = true;
        tell(f.resumes > 0 ? QStringLiteral("watched again after a resume - ") + f.resumedAt
                           : QStringLiteral("started"));
    }
    tellErrors(true);

    // A paused run makes no image by design: the operator paused it, nothing stalled.
    if (s.pause) {
        m_state = State::Paused;
        if (!m_pausedTold) {
            m_pausedTold = true;
            tell(QStringLiteral("paused by the operator - ")
                 + DateTimeText::dateAndTime(s.pause->since));
        }
        // Moved along at each call, so the length of the pause does not count as silence once the
        // run continues.
        m_activeMs = m_time.elapsedMs();
        return;
    }
    if (m_pausedTold) {
        m_pausedTold = false;
        m_activeMs = m_time.elapsedMs();
        tell(QStringLiteral("continued"));
    }

    const qint64 silence = m_time.elapsedMs() - m_activeMs;
    const qint64 bound = stallBoundMs();
    if (silence > bound) {
        m_state = State::Stalled;
        if (!m_stallTold) {
            m_stallTold = true;
            // Dates the stall from the last activity, not from the moment the bound was passed.
            m_stalledSince = m_time.now().addMSecs(-silence);
            tell(QStringLiteral("stalled: no image and no Z log line for ") + minutesText(silence)
                 + QStringLiteral(" (the program may have hung, died or lost its camera)"));
        }
    } else {
        // After a resume with 7 passes done the state is resumed up to pass 7 and running from 8
        // on.
        m_state = m_passesAtResume >= 0 && s.passesDone <= m_passesAtResume ? State::Resumed
                                                                              : State::Running;
    }

    if (f.freeBytes) {
        const QString line =
            m_diskGuard.checkPass(QFileInfo(f.basePath).absolutePath(), diskRun(2));
        if (!line.isEmpty())
            tell(line);
    }
}

DiskGuard::Run RunWatch::diskRun(double passesAhead) const
{
    DiskGuard::Run run;
    if (!m_facts || !m_facts->saved)
        return run;
    const ExperimentRecord::Settings &s = m_facts->saved->settings;
    run.positions = m_facts->positionCount;
    run.dia = s.dia;
    run.epi = s.epi;
    run.diaPeriod = number(s.diaPeriod);
    run.epiPeriod = number(s.epiPeriod);
    run.passes = passesAhead;
    // Without a known image size the field keeps its default.
    if (m_facts->imageBytes[0] > 0)
        run.diaImageBytes = m_facts->imageBytes[0];
    if (m_facts->imageBytes[1] > 0)
        run.epiImageBytes = m_facts->imageBytes[1];
    return run;
}

RunWatch::Status RunWatch::status() const
{
    Status out;
    out.state = m_state;
    out.facts = m_facts;
    out.name = name();
    out.stalledSince = m_stalledSince;
    if (!m_facts || !m_facts->saved)
        return out;
    const ExperimentRecord::Saved &s = *m_facts->saved;
    out.passesDone = s.passesDone;
    out.passes = passes();
    if (s.passBegun && *s.passBegun > s.passesDone && !s.ended)
        out.passUnderWay = *s.passBegun;
    out.startedAt = s.startedAt;
    out.resumedAt = m_facts->resumedAt;
    out.stallBoundMs = stallBoundMs();
    const qint64 step = TextNumber::toInt64(s.baseInterval);
    // The due time less one interval: due at 12:10:00 with 600 s between passes gives 12:00:00.
    // Before the first pass is done there is no such time.
    if (s.nextAcquTime && s.passesDone > 0)
        out.lastPassAt = s.nextAcquTime->addSecs(-step);
    const QDateTime now = m_time.now();
    if (!s.ended && s.nextAcquTime) {
        // Only a time strictly later than the due one starts a pass, in whole seconds.
        out.nextDue = s.nextAcquTime->addSecs(1);
        const int remaining = out.passes - s.passesDone;
        if (remaining > 0) {
            const double took = double(m_passMs) / 1000.0;
            const double apart = std::max(double(step + 1), took);
            const QDateTime next = std::max(*out.nextDue, now);
            // Passes start at least step + 1 seconds apart, or as far apart as one takes. With 3
            // remaining, a step of 600 s and 240 s per pass, the end lies 601 * 2 + 240 = 1442 s
            // after the next start. An overdue pass is reckoned from now.
            const double seconds = std::ceil(apart * (remaining - 1) + took);
            // Beyond this bound no end is given, which also keeps the conversion to whole seconds
            // in range.
            if (seconds <= 1e12)
                out.expectedEnd = next.addSecs(qint64(seconds));
        }
    }
    out.mediumSwitch = s.settings.mediumSwitch;
    if (s.currentMedium)
        out.mediumNow = *s.currentMedium == 1 ? s.settings.medium1Name : s.settings.medium2Name;
    out.lastSwitch = s.lastSwitchTime;
    if (s.settings.mediumSwitch)
        out.nextSwitch = s.nextSwitchTime;
    out.freeBytes = m_facts->freeBytes;
    // Held at 0 when more passes are done than the settings now ask for.
    const int remaining = std::max(0, out.passes - s.passesDone);
    out.neededBytes = DiskGuard::bytesFor(diskRun(remaining), remaining);
    return out;
}
