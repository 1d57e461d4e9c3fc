#pragma once

#include <QString>

class QListWidget;

// The message list boxes the program appends to while an experiment runs (lstInfo,
// lstStatus, lstAcquTiming, lstText): each keeps only its newest lines, so a week of
// passes neither grows the program nor slows an append. Rows are of one height, so
// the box never lays out more than the rows on screen.
namespace MessageList {

// Lines a message list keeps; the oldest go first.
inline constexpr int keptLines = 5000;

// Makes a list box ready for appends in constant time.
QListWidget *create(const QString &objectName, int kept = keptLines);

// Appends the line, drops the oldest beyond the list's bound and shows the newest.
void append(QListWidget *list, const QString &line);

// The bound set by create, keptLines for a list made elsewhere.
int bound(const QListWidget *list);

} // namespace MessageList
