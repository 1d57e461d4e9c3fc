/*
 * Remembers each failing key with its last detail, and reports only a new key or a changed detail.
 */
#include "common/FailureReport.h"

FailureReport::FailureReport(Report report)
    : m_report(std::move(report))
{
    Q_ASSERT(m_report);
}

bool FailureReport::fail(const QString &key, const QString &line, const QString &detail)
{
    const auto told = m_failing.constFind(key);
    if (told != m_failing.constEnd() && *told == detail)
        return false;
    // Stored before the report runs, so a nested identical failure stops above.
    m_failing.insert(key, detail);
    m_report(line);
    return true;
}

void FailureReport::succeed(const QString &key)
{
    m_failing.remove(key);
}
