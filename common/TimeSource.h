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
    // A monotonic count of milliseconds, for waits measured finer than the clock.
    virtual qint64 elapsedMs() const = 0;
    // Blocks the calling thread; no window event is handled meanwhile.
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    // Handles all pending window events once, then returns.
    virtual void processEvents() = 0;
};

// The real clock, the real sleep and the real event loop.
class SystemTimeSource final : public TimeSource
{
public:
    QDateTime now() const override;
    qint64 elapsedMs() const override;
    void sleep(std::chrono::milliseconds duration) override;
    void processEvents() override;
};

// A clock that only moves when told to, or when the program sleeps: a sleep advances
// it at once by the time asked for. Tests hook into processEvents to act "during" a
// wait, as an operator's click would.
class ManualTimeSource final : public TimeSource
{
public:
    explicit ManualTimeSource(QDateTime start = QDateTime(QDate(2011, 3, 7), QTime(14, 5, 9)));

    QDateTime now() const override;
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
    qint64 m_elapsedMs = 0;
    qint64 m_sleptMs = 0;
    int m_processEventsCount = 0;
    std::function<void()> m_onProcessEvents;
    std::function<void(std::chrono::milliseconds)> m_onSleep;
};
