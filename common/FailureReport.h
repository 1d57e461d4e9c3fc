#pragma once

#include <QHash>
#include <QString>

#include <functional>

// Tells a failure once: the first time its key fails, and not again at every tick,
// position or pass that meets it while it lasts. A key that works again, or clear(),
// makes its next failure told anew. A failure may carry the detail it was told for
// (the text of a box, say): the same key failing with another detail is told again.
class FailureReport
{
public:
    using Report = std::function<void(const QString &line)>;

    explicit FailureReport(Report report);

    // Passes line on unless key is already failing with the same detail; true when
    // the line was passed on.
    bool fail(const QString &key, const QString &line, const QString &detail = {});
    // The key works again: its next failure is told.
    void succeed(const QString &key);
    bool isFailing(const QString &key) const { return m_failing.contains(key); }
    // Every key's next failure is told.
    void clear() { m_failing.clear(); }

private:
    Report m_report;
    // The detail each failing key was last told with.
    QHash<QString, QString> m_failing;
};
