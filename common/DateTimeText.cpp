/*
 * Formats date-times with fixed, zero-padded patterns and no time zone conversion; an invalid
 * date-time gives an empty string.
 */
#include "common/DateTimeText.h"

namespace DateTimeText {

QString yyyymmdd(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyyMMdd"));
}

QString hhmmss(const QDateTime &when)
{
    return when.toString(QStringLiteral("HHmmss"));
}

QString dateAndTime(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace DateTimeText
