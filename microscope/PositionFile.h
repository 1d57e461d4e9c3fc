#pragma once

#include "microscope/PositionList.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What reading a position list file gave: its records, or the operator's line saying
// why the file was refused.
struct PositionFileContent
{
    QList<Position> records;
    QString refusal;

    bool refused() const { return !refusal.isEmpty(); }
};

// The position list as a file a spreadsheet opens: the header line "X,Y,Z", then X, Y
// and Z of one record per line in the program's general number form, lines ended by
// CR LF. Reading is more forgiving, for files a spreadsheet wrote back: LF alone ends a
// line too, the header is optional and may be in any case, blank lines are skipped,
// spaces and quotes around a number are allowed. Anything else refuses the whole
// file: a list loaded in part would send the pass to the wrong positions.
class PositionFile
{
public:
    // Far beyond a full list (32767 lines of three 15-digit numbers are near 2.5 MB),
    // so only a file chosen by mistake is refused before it is read.
    static constexpr qint64 MaxBytes = 8 * 1024 * 1024;

    // The file's lines, header first.
    static QStringList lines(const QList<Position> &records);
    // Creates or empties the file and writes the list; false with the failure line
    // ("Error: cannot write <file>: <reason>") in `failure`.
    static bool write(const QString &path, const QList<Position> &records, QString *failure);

    static PositionFileContent read(const QString &path);
    // `shownName` names the file in a refusal.
    static PositionFileContent parse(const QByteArray &content, const QString &shownName);

    // The file as the lines of the status list name it.
    static QString shownName(const QString &path);

    // The name a chosen name is saved under: ".csv" added to one without a suffix, so a
    // spreadsheet knows the file; any suffix the operator typed is kept.
    static QString savedName(const QString &chosen);
};
