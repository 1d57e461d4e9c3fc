#include "camera/StatusLog.h"

#include <QStringList>

namespace {

QStringList splitLines(const QString &text)
{
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return unified.split(u'\n');
}

} // namespace

StatusLog::StatusLog(QObject *parent)
    : QObject(parent)
{}

void StatusLog::addLines(const QString &text)
{
    for (const QString &line : splitLines(text))
        m_lines.push_back(line);
    // The first line is the log's own empty one; the oldest message after it goes.
    while (m_lines.size() > std::size_t(MaximumKeptLines) + 1)
        m_lines.erase(m_lines.begin() + 1);
}

void StatusLog::PrintStatusMsg(const QString &buffer)
{
    addLines(buffer);
    Q_EMIT appended(buffer);
}

void StatusLog::replace(const QString &text)
{
    m_lines.clear();
    addLines(text);
    Q_EMIT replaced(text);
}

QString StatusLog::text() const
{
    QString out;
    bool first = true;
    for (const QString &line : m_lines) {
        if (!first)
            out += separator();
        out += line;
        first = false;
    }
    return out;
}
