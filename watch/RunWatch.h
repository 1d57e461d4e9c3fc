#pragma once

#include "experiment/DiskGuard.h"
#include "watch/RunLook.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class TimeSource;

// What one run is doing, told from its files alone, on a clock of its own so that days
// of a run pass in a test in milliseconds: running, ended, stopped by the operator,
// stalled (no image and no Z log line for twice the shortest channel period plus a
// margin while it should be running), resumed; and the messages an operator far away
// wants: the start seen, the end, the errors (one message a minute at most, the rest
// summed in the next), a stall and its end, the disk guard's line.
class RunWatch
{
public:
    enum class State { Waiting, Running, Resumed, Stalled, Ended, Stopped, Paused };

    // Silence beyond twice the shortest period that still is no stall.
    static constexpr std::chrono::milliseconds DefaultStallMargin = std::chrono::minutes(2);
    // A medium switch's purge holds the pass before its first image, an hour at most.
    static constexpr std::chrono::milliseconds LongestPurge = std::chrono::hours(1);
    // Error messages come at most this often; the lines between are summed in the next.
    static constexpr std::chrono::milliseconds ErrorSpacing = std::chrono::minutes(1);

    struct Options
    {
        std::chrono::milliseconds stallMargin = DefaultStallMargin;
    };

    // What the page and its JSON show.
    struct Status
    {
        State state = State::Waiting;
        QString name;
        int passesDone = 0;
        int passes = 0;
        std::optional<int> passUnderWay;
        std::optional<QDateTime> startedAt;
        std::optional<QDateTime> lastPassAt;
        std::optional<QDateTime> nextDue;
        std::optional<QDateTime> expectedEnd;
        std::optional<QDateTime> stalledSince;
        QString resumedAt;
        // The silence that makes a stall now, ms.
        qint64 stallBoundMs = 0;
        bool mediumSwitch = false;
        QString mediumNow;
        std::optional<QDateTime> lastSwitch;
        std::optional<QDateTime> nextSwitch;
        std::optional<std::int64_t> freeBytes;
        double neededBytes = 0.0; // for the passes still to come
        std::shared_ptr<const RunFacts> facts;
    };

    RunWatch(TimeSource &time, Options options);
    explicit RunWatch(TimeSource &time);

    // A look's findings.
    void take(const RunLook &look);
    // The clock has moved: a stall or summed errors may be due without a look.
    void check();

    // The messages to send, oldest first; taken once.
    QStringList takeMessages();
    // Told when the watcher must stop (a signal, a run made anew): the last message.
    void stopping(const QString &why);

    Status status() const;
    State state() const { return m_state; }
    // The run's end was told: nothing more will happen to it.
    bool finished() const { return m_finished; }
    // Why the watch cannot go on (another run took the base path or the home folder);
    // empty while it can.
    const QString &lostRun() const { return m_lostRun; }

    static QString stateName(State state);

private:
    void tell(const QString &what);
    void decide();
    void tellErrors(bool dueOnly);
    qint64 stallBoundMs() const;
    int passes() const;
    QString name() const;
    DiskGuard::Run diskRun(double passes) const;

    TimeSource &m_time;
    Options m_options;
    std::shared_ptr<const RunFacts> m_facts;
    DiskGuard m_diskGuard;
    State m_state = State::Waiting;
    bool m_startTold = false;
    bool m_finished = false;
    bool m_stallTold = false;
    // The run was paused at the last look: no stall while paused, none told at once
    // after Continue.
    bool m_pausedTold = false;
    QString m_lostRun;
    // Activity: the counts of the last look that changed them, and when.
    qint64 m_zLines = -1;
    qint64 m_images = -1;
    int m_passBegun = -1;
    int m_passesDone = -1;
    int m_resumes = 0;
    int m_passesAtResume = -1;
    qint64 m_activeMs = 0;
    std::optional<QDateTime> m_stalledSince;
    // The pass under way as the watch saw it begin, for the length of a pass.
    qint64 m_passBegunMs = -1;
    qint64 m_passMs = 0;
    // Errors waiting for the next message, and when the last one went.
    QStringList m_errorsWaiting;
    qint64 m_errorsWaitingCount = 0;
    std::optional<qint64> m_lastErrorMessageMs;
    QStringList m_messages;
};
