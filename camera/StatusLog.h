#pragma once

#include <QObject>
#include <QString>

#include <deque>

// The camera window's status log: every camera operation reports here, each message
// on a new line after the line separator, so the first line stays empty. The log
// keeps its empty first line and the newest MaximumKeptLines lines (every image of
// an experiment adds one, so a week-long run would otherwise grow without end);
// appending costs the same however long it has grown. A view follows it through the
// signals, without rereading the whole text, and shows at most the newest
// MaximumLines lines.
class StatusLog : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaximumLines = 5000;       // for the view
    static constexpr int MaximumKeptLines = 100000; // besides the empty first line
    static QString separator() { return QStringLiteral("\r\n"); }

    explicit StatusLog(QObject *parent = nullptr);

    // The log becomes log + separator + buffer. A buffer may hold separators itself.
    void PrintStatusMsg(const QString &buffer);
    // Replaces the whole log (the camera information).
    void replace(const QString &text);

    // The whole log, lines joined by the separator.
    QString text() const;
    const std::deque<QString> &lines() const { return m_lines; }
    // The newest line, empty for an empty log.
    QString lastLine() const { return m_lines.back(); }

Q_SIGNALS:
    void appended(const QString &buffer);
    void replaced(const QString &text);

private:
    void addLines(const QString &text);

    std::deque<QString> m_lines{QString()};
};
