#include "common/TimeSource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimeZone>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#ifdef Q_OS_UNIX
#include <cerrno>
#include <ctime>
#endif

#include <algorithm>
#include <cstdint>

namespace {

QDateTime wholeSeconds(QDateTime when)
{
    const QTime t = when.time();
    when.setTime(QTime(t.hour(), t.minute(), t.second()));
    return when;
}

const QElapsedTimer &monotonic()
{
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

// A hint to the processor that the thread waits in a loop.
inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

QDateTime SystemTimeSource::now() const
{
    const qint64 utcMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 wholeMs = utcMs - ((utcMs % 1000) + 1000) % 1000;
    return QDateTime::fromMSecsSinceEpoch(wholeMs, Qt::OffsetFromUTC, offsetAt(utcMs));
}

qint64 SystemTimeSource::msecsSinceEpoch() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

int SystemTimeSource::offsetAt(qint64 utcMs) const
{
    constexpr qint64 recheckMs = 60 * 1000;
    // A clock set back also asks again.
    if (m_offsetKnown && utcMs >= m_offsetFromMs && utcMs < m_offsetValidUntilMs)
        return m_offsetSeconds;
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC);
    m_offsetSeconds = utc.toLocalTime().offsetFromUtc();
    m_offsetKnown = true;
    m_offsetFromMs = utcMs;
    m_offsetValidUntilMs = utcMs + recheckMs;
    const QTimeZone::OffsetData next = QTimeZone::systemTimeZone().nextTransition(utc);
    if (next.atUtc.isValid())
        m_offsetValidUntilMs = std::min(m_offsetValidUntilMs, next.atUtc.toMSecsSinceEpoch());
    return m_offsetSeconds;
}

qint64 SystemTimeSource::elapsedMs() const
{
    return monotonic().elapsed();
}

void SystemTimeSource::sleep(std::chrono::milliseconds duration)
{
    sleepUs(duration);
}

std::chrono::microseconds SystemTimeSource::elapsedUs() const
{
    return std::chrono::microseconds(monotonic().nsecsElapsed() / 1000);
}

void WakeLead::woke(std::chrono::microseconds late)
{
    // Up by half the way to a later wake, down by a sixteenth towards an earlier one:
    // the lead settles near the latest wakes, and one wake far out of line moves it
    // only halfway.
    const std::chrono::microseconds gap = late - m_lead;
    if (gap.count() > 0)
        m_lead += gap / 2;
    else if (gap.count() < 0)
        m_lead += std::min(gap / 16, std::chrono::microseconds(-1));
    m_lead = std::clamp(m_lead, std::chrono::microseconds(0), Bound);
}

void SystemTimeSource::sleepUs(std::chrono::microseconds duration)
{
#ifdef Q_OS_LINUX
    // The kernel may let a sleep run on by its timer slack (50 us by default) to
    // gather wake-ups; a pass sleeps three times an image, so the slack is cut to 1 us
    // once, for the thread that sleeps.
    thread_local const bool slackCut = prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL) == 0;
    Q_UNUSED(slackCut);
#endif
    if (duration.count() <= 0)
        return;
#if defined(Q_OS_UNIX) && defined(CLOCK_MONOTONIC) && defined(TIMER_ABSTIME)
    using Ns = std::chrono::nanoseconds;
    // A clock that cannot be read ends the wait awake; unreadable from the start, it
    // leaves the plain sleep.
    auto monotonicNs = [] {
        timespec t{};
        if (clock_gettime(CLOCK_MONOTONIC, &t) != 0)
            return Ns::max();
        return Ns(std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec);
    };
    const Ns start = monotonicNs();
    if (start == Ns::max()) {
        QThread::usleep(static_cast<unsigned long>(duration.count()));
        return;
    }
    // Each thread learns its own wakes.
    thread_local WakeLead lead;
    const Ns deadline = start + duration;
    const Ns early = deadline - Ns(lead.lead());
    if (early > monotonicNs()) {
        const timespec until{time_t(early.count() / 1000000000),
                             long(early.count() % 1000000000)};
        // A signal wakes the sleep early; it goes on to the same deadline.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
        lead.woke(std::chrono::ceil<std::chrono::microseconds>(monotonicNs() - early));
    } else {
        // Shorter than the lead: no sleep to learn from, so the lead drops back a
        // little, and a run of short sleeps after one late wake is not all spent awake.
        lead.woke(std::chrono::microseconds(0));
    }
    // The last stretch, awake.
    while (monotonicNs() < deadline)
        relax();
#else
    QThread::usleep(static_cast<unsigned long>(duration.count()));
#endif
}

void SystemTimeSource::processEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

ManualTimeSource::ManualTimeSource(QDateTime start)
    : m_start(wholeSeconds(std::move(start)))
    , m_startMs(m_start.toMSecsSinceEpoch())
{}

QDateTime ManualTimeSource::now() const
{
    return wholeSeconds(m_start.addMSecs(m_elapsedMs));
}

void ManualTimeSource::sleep(std::chrono::milliseconds duration)
{
    if (m_onSleep)
        m_onSleep(duration);
    if (duration.count() > 0) {
        m_elapsedMs += duration.count();
        m_sleptMs += duration.count();
    }
}

void ManualTimeSource::processEvents()
{
    ++m_processEventsCount;
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (m_onProcessEvents)
        m_onProcessEvents();
}

void ManualTimeSource::advance(std::chrono::milliseconds duration)
{
    m_elapsedMs += duration.count();
}

void ManualTimeSource::setNow(const QDateTime &when)
{
    m_elapsedMs = m_start.msecsTo(when);
}
