#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>

// The one seam for time: every clock read, every blocking sleep and every wait that
// keeps handling window events goes through it, so tests can run days of an
// experiment in milliseconds on a manual clock.
class TimeSource
{
public:
    virtual ~TimeSource() = default;

    // Local date and time in whole seconds (fractions dropped).
    virtual QDateTime now() const = 0;
    // The same clock to the millisecond, as milliseconds since 1970-01-01 00:00 UTC: for
    // a timer that must fire at the instant the clock's second turns.
    virtual qint64 msecsSinceEpoch() const = 0;
    // A monotonic count of milliseconds, for waits measured finer than the clock.
    virtual qint64 elapsedMs() const = 0;
    // Blocks the calling thread; no window event is handled meanwhile.
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    // The monotonic count to the microsecond where the clock has it, for deadlines
    // finer than a millisecond; by default the whole milliseconds of elapsedMs.
    virtual std::chrono::microseconds elapsedUs() const
    {
        return std::chrono::milliseconds(elapsedMs());
    }
    // Blocks to the microsecond where the platform can; by default the whole
    // milliseconds at or above the time asked for.
    virtual void sleepUs(std::chrono::microseconds duration)
    {
        sleep(std::chrono::ceil<std::chrono::milliseconds>(duration));
    }
    // Handles all pending window events once, then returns.
    virtual void processEvents() = 0;
};

// How early to wake from a sleep, so that it ends on time: a system may hand the CPU
// back well after a sleep's deadline (in a virtual machine often 0.1-0.3 ms). The lead
// follows the latest late wakes, drops back slowly when wakes come on time, and never
// exceeds a bound; the last stretch of a sleep is waited out awake.
class WakeLead
{
public:
    static constexpr std::chrono::microseconds Bound{2000};

    std::chrono::microseconds lead() const { return m_lead; }
    // How late the system woke the sleeper after the early deadline it was given.
    void woke(std::chrono::microseconds late);

private:
    std::chrono::microseconds m_lead{0};
};

// The real clock, the real sleep and the real event loop.
//
// Local time is UTC plus the zone's offset. Asking the system for local time re-reads
// the time-zone file on every call; the offset is kept instead and asked again once a
// minute and at the zone's next transition, so a change of summer time is seen at
// once and a change of zone within a minute.
class SystemTimeSource final : public TimeSource
{
public:
    QDateTime now() const override;
    qint64 msecsSinceEpoch() const override;
    qint64 elapsedMs() const override;
    void sleep(std::chrono::milliseconds duration) override;
    std::chrono::microseconds elapsedUs() const override;
    // To an absolute deadline of the monotonic clock where the platform has one, so
    // the time of the call itself is not added to the sleep.
    void sleepUs(std::chrono::microseconds duration) override;
    void processEvents() override;

private:
    int offsetAt(qint64 utcMs) const;

    mutable bool m_offsetKnown = false;
    mutable int m_offsetSeconds = 0;
    mutable qint64 m_offsetFromMs = 0;
    mutable qint64 m_offsetValidUntilMs = 0;
};

// A clock that only moves when told to, or when the program sleeps: a sleep advances
// it at once by the time asked for (in whole milliseconds, a finer one rounded up).
// Tests hook into processEvents to act "during" a wait, as an operator's click would.
class ManualTimeSource final : public TimeSource
{
public:
    explicit ManualTimeSource(QDateTime start = QDateTime(QDate(2011, 3, 7), QTime(14, 5, 9)));

    QDateTime now() const override;
    qint64 msecsSinceEpoch() const override { return m_startMs + m_elapsedMs; }
    qint64 elapsedMs() const override { return m_elapsedMs; }
    void sleep(std::chrono::milliseconds duration) override;
    void processEvents() override;

    void advance(std::chrono::milliseconds duration);
    void setNow(const QDateTime &when);

    // Called on every processEvents, after Qt's own pending events.
    void setOnProcessEvents(std::function<void()> hook) { m_onProcessEvents = std::move(hook); }
    // Called on every sleep, before the clock moves.
    void setOnSleep(std::function<void(std::chrono::milliseconds)> hook)
    {
        m_onSleep = std::move(hook);
    }

    qint64 totalSleptMs() const { return m_sleptMs; }
    int processEventsCount() const { return m_processEventsCount; }

private:
    QDateTime m_start;
    qint64 m_startMs = 0;
    qint64 m_elapsedMs = 0;
    qint64 m_sleptMs = 0;
    int m_processEventsCount = 0;
    std::function<void()> m_onProcessEvents;
    std::function<void(std::chrono::milliseconds)> m_onSleep;
};
