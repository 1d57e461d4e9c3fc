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
