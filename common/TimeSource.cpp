#include "common/TimeSource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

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
    return wholeSeconds(QDateTime::currentDateTime());
}

qint64 SystemTimeSource::elapsedMs() const
{
    return monotonic().elapsed();
}

void SystemTimeSource::sleep(std::chrono::milliseconds duration)
{
    if (duration.count() > 0)
        QThread::msleep(static_cast<unsigned long>(duration.count()));
}

void SystemTimeSource::processEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

ManualTimeSource::ManualTimeSource(QDateTime start)
    : m_start(wholeSeconds(std::move(start)))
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
