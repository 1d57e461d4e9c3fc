#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>

// The camera window's status log: every camera operation reports here, each message
// on a new line after the line separator, so the first line stays empty. Every image
// of an experiment adds a line, so over a week the log keeps its empty first line and
// only the newest lines: at most MaximumKeptLines of them and at most MaximumKeptBytes
// of text, and no line longer than MaximumLineLength characters (the rest of a longer
// one is cut and the cut is marked). Appending costs the same however long the log
// has grown; only text() joins the whole log. A view follows it through the signals
// and shows at most the newest MaximumLines lines.
class StatusLog : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaximumLines = 5000;       // for the view
    // Besides the empty first line: four times what the view shows, some two hundred
    // passes over a hundred positions.
    static constexpr int MaximumKeptLines = 20000;
    // The text kept, counted as it is held: two bytes a character.
    static constexpr qsizetype MaximumKeptBytes = 8 * 1024 * 1024;
    // Characters of one line kept before the cut mark.
    static constexpr qsizetype MaximumLineLength = 4096;
    static QString separator() { return QStringLiteral("\r\n"); }
    // What ends a line that was cut: the count of characters that were dropped.
    static QString cutMark(qsizetype dropped);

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
    // Bytes of text kept (two a character).
    qsizetype bytes() const { return m_bytes; }
    // Lines added since the log was made, dropped ones included: a view that counts
    // them knows how many newest lines it has not shown yet.
    std::uint64_t linesAdded() const { return m_added; }
    // True while no line has been dropped since the log was made or replaced: the
    // first line is then the oldest line, not a placeholder for the ones dropped.
    bool keepsEveryLine() const { return m_keepsEvery; }

Q_SIGNALS:
    void appended(const QString &buffer);
    void replaced(const QString &text);

private:
    void addLines(const QString &text);
    void addLine(const QString &line);

    std::deque<QString> m_lines{QString()};
    qsizetype m_bytes = 0;
    std::uint64_t m_added = 0;
    bool m_keepsEvery = true;
};
