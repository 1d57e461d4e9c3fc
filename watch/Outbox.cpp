/*
 * Messages wait in one queue and go to the sender one at a time; the front one keeps its place
 * until it is delivered or given up, so order holds. Both add() and finished() end in poll(),
 * which keeps the queue moving. A retry still in the future needs a call of poll() from outside,
 * at the time nextDueMs() gives.
 */
#include "watch/Outbox.h"

#include "common/TimeSource.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

Outbox::Outbox(TimeSource &time, Send send, Log log)
    : m_time(time)
    , m_send(std::move(send))
    , m_log(std::move(log))
{}

QByteArray Outbox::body(const QString &text)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("text"), text}})
        .toJson(QJsonDocument::Compact);
}

void Outbox::add(const QString &text)
{
    const qint64 now = m_time.elapsedMs();
    m_waiting.push_back(Message{text, now, now, 0});
    // The one on the wire stays; the oldest behind it goes.
    while (int(m_waiting.size()) > MostWaiting) {
        const auto oldest = m_waiting.begin() + (m_sending ? 1 : 0);
        m_log(QStringLiteral("message given up, too many waiting: ") + oldest->text);
        m_waiting.erase(oldest);
        ++m_givenUp;
    }
    poll();
}

std::optional<qint64> Outbox::nextDueMs() const
{
    if (m_sending || m_waiting.empty())
        return std::nullopt;
    return m_waiting.front().dueMs;
}

void Outbox::poll()
{
    if (m_sending || m_waiting.empty())
        return;
    Message &first = m_waiting.front();
    if (m_time.elapsedMs() < first.dueMs)
        return;
    // Set before the send, because finished() drops an answer when nothing is on the wire. An
    // answer given at once may remove the front message, so first is not used after the call.
    m_sending = true;
    ++first.tries;
    // A sender that answers at once calls back into finished() from here.
    m_send(body(first.text), [this](bool delivered, const QString &why) {
        finished(delivered, why);
    });
}

void Outbox::finished(bool delivered, const QString &why)
{
    if (!m_sending || m_waiting.empty())
        return;
    m_sending = false;
    Message &first = m_waiting.front();
    const qint64 now = m_time.elapsedMs();
    if (delivered) {
        ++m_delivered;
        m_waiting.pop_front();
    } else {
        // The failed attempt is already counted: 1 try gives 5 s, 2 give 10 s, 7 would give 320 s
        // and are held to 300 s. The bound of 20 keeps the shift from overflowing.
        const qint64 wait = std::min<qint64>(
            LongestRetry.count(), FirstRetry.count() << std::min(first.tries - 1, 20));
        if (now + wait - first.madeMs > GiveUpAfter.count()) {
            m_log(QStringLiteral("message given up after %1 tries in an hour (%2): ")
                      .arg(first.tries)
                      .arg(why)
                  + first.text);
            ++m_givenUp;
            m_waiting.pop_front();
        } else {
            m_log(QStringLiteral("message not delivered (%1), tried again in %2 s: ")
                      .arg(why)
                      .arg(wait / 1000)
                  + first.text);
            first.dueMs = now + wait;
        }
    }
    poll();
}
