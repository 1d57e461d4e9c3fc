#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class TimeSource;

// The messages on their way to the operator's chat, in order, one on the wire at a
// time. One that cannot be delivered is tried again after 5 s, then twice as long each
// time up to 5 minutes, for an hour; then it is given up, and the log says so. Nothing
// here waits: the sender answers when it can, and the watcher goes on meanwhile.
class Outbox
{
public:
    static constexpr std::chrono::milliseconds FirstRetry = std::chrono::seconds(5);
    static constexpr std::chrono::milliseconds LongestRetry = std::chrono::minutes(5);
    static constexpr std::chrono::milliseconds GiveUpAfter = std::chrono::hours(1);
    // Messages kept waiting at most; beyond, the oldest waiting is given up.
    static constexpr int MostWaiting = 200;

    // Done: whether the message arrived, and why not.
    using Done = std::function<void(bool delivered, const QString &why)>;
    // Sends the body; calls done once, now or later, never not at all.
    using Send = std::function<void(const QByteArray &body, Done done)>;
    using Log = std::function<void(const QString &line)>;

    Outbox(TimeSource &time, Send send, Log log);

    // {"text": "..."}, the form of the common chat tools' incoming webhooks.
    static QByteArray body(const QString &text);

    void add(const QString &text);
    // Sends the first message when it is due and none is on the wire.
    void poll();
    // Nothing waits and nothing is on the wire.
    bool idle() const { return m_waiting.empty() && !m_sending; }
    // When the first message falls due, as the clock's elapsed ms; none when idle or
    // one is on the wire.
    std::optional<qint64> nextDueMs() const;

    int waiting() const { return int(m_waiting.size()); }
    int delivered() const { return m_delivered; }
    int givenUp() const { return m_givenUp; }

private:
    struct Message
    {
        QString text;
        qint64 madeMs = 0;
        qint64 dueMs = 0;
        int tries = 0;
    };

    void finished(bool delivered, const QString &why);

    TimeSource &m_time;
    Send m_send;
    Log m_log;
    std::deque<Message> m_waiting;
    bool m_sending = false;
    int m_delivered = 0;
    int m_givenUp = 0;
};
