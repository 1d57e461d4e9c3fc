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
    timespec deadline{};
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) == 0) {
        const auto us = duration.count();
        deadline.tv_sec += time_t(us / 1000000);
        deadline.tv_nsec += long(us % 1000000) * 1000;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
        // A signal wakes the sleep early; it goes on to the same deadline.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
        return;
    }
#endif
    QThread::usleep(static_cast<unsigned long>(duration.count()));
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
