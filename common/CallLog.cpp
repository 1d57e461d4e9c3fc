/*
 * Scans all entries from first to last, case-sensitively, keeping repeated calls.
 */
#include "common/CallLog.h"

QStringList CallLog::matching(const QString &prefix) const
{
    QStringList out;
    for (const QString &entry : m_entries) {
        if (entry.startsWith(prefix))
            out.append(entry);
    }
    return out;
}
