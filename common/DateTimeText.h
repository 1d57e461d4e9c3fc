#pragma once

#include <QDateTime>
#include <QString>

// Date and time text forms. All of them use the local time of the date-time given.
namespace DateTimeText {

QString yyyymmdd(const QDateTime &when);    // "20110307"
QString hhmmss(const QDateTime &when);      // "140509", hours 00 to 23
QString dateAndTime(const QDateTime &when); // "2011-03-07 14:05:09", notes and lists

} // namespace DateTimeText
