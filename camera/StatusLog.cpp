#include "camera/StatusLog.h"

StatusLog::StatusLog(QObject *parent)
    : QObject(parent)
{}

QString StatusLog::cutMark(qsizetype dropped)
{
    return QStringLiteral(" [... %1 more characters cut]").arg(dropped);
}

void StatusLog::addLine(const QString &line)
{
    if (line.size() > MaximumLineLength) {
        const qsizetype dropped = line.size() - MaximumLineLength;
        m_lines.push_back(line.left(MaximumLineLength) + cutMark(dropped));
    } else {
        m_lines.push_back(line);
    }
    m_bytes += m_lines.back().size() * qsizetype(sizeof(QChar));
    ++m_added;
    // The first line is the log's own empty one; the oldest message after it goes.
    while (m_lines.size() > 1
           && (m_lines.size() > std::size_t(MaximumKeptLines) + 1 || m_bytes > MaximumKeptBytes)) {
        m_bytes -= m_lines[1].size() * qsizetype(sizeof(QChar));
        m_lines.erase(m_lines.begin() + 1);
        m_keepsEvery = false;
    }
}

void StatusLog::addLines(const QString &text)
{
    // Lines end at "\r\n" or at a bare "\n". Most messages are one line: that one is
    // kept as it is, without a copy.
    qsizetype from = 0;
    qsizetype end = text.indexOf(u'\n');
    if (end < 0) {
        addLine(text);
        return;
    }
    while (end >= 0) {
        const qsizetype length = end - from - (end > from && text[end - 1] == u'\r' ? 1 : 0);
        addLine(text.mid(from, length));
        from = end + 1;
        end = text.indexOf(u'\n', from);
    }
    addLine(text.mid(from));
}

void StatusLog::PrintStatusMsg(const QString &buffer)
{
    addLines(buffer);
    Q_EMIT appended(buffer);
}

void StatusLog::replace(const QString &text)
{
    m_lines.clear();
    m_bytes = 0;
    m_keepsEvery = true;
    addLines(text);
    Q_EMIT replaced(text);
}

QString StatusLog::text() const
{
    qsizetype size = 0;
    for (const QString &line : m_lines)
        size += line.size() + 2;
    QString out;
    out.reserve(size);
    bool first = true;
    for (const QString &line : m_lines) {
        if (!first)
            out += separator();
        out += line;
        first = false;
    }
    return out;
}
