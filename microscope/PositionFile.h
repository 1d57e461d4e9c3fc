#pragma once

#include "microscope/PositionList.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What reading a position list file gave: its records, or the operator's line saying
// why the file was refused; and the lines to tell beside a load (what was not taken).
struct PositionFileContent
{
    QList<Position> records;
    QString refusal;
    QStringList notes;
    // The file gave micrometres (a .pos file), turned into drive units.
    bool inMicrometres = false;

    bool refused() const { return !refusal.isEmpty(); }
};

// How a list kept in micrometres (the peers' .pos files) meets the stage: the
// micrometres one unit of each drive is, and the focus (Z, drive units) where it stands
// for positions that come without one, asked for only then; nullopt, or no function,
// when it cannot be read.
struct StageUnits
{
    double xMicrometres = 1.0;
    double yMicrometres = 1.0;
    double zMicrometres = 1.0;
    std::function<std::optional<double>()> focusHere;
};

// The position list as a file a spreadsheet opens: the header line "X,Y,Z", then X, Y
// and Z of one record per line in the program's general number form (more digits
// where those would not read back as the same number), lines ended by CR LF, in UTF-8.
// A list with names has the fourth column "Name" (empty for a position without one; a
// name with a comma or a quote in quotes, its quotes doubled). Reading is more
// forgiving, for files a spreadsheet wrote back: LF alone ends a line too, the header
// is optional (but the Name column needs it) and may be in any case, blank lines are
// skipped, spaces and quotes around a field are allowed, a name not in UTF-8 is read
// as Latin-1. Anything else refuses the whole file: a list loaded in part would send
// the pass to the wrong positions.
class PositionFile
{
public:
    // Far beyond a full list (32767 lines of three 15-digit numbers are near 2.5 MB),
    // so only a file chosen by mistake is refused before it is read.
    static constexpr qint64 MaxBytes = 8 * 1024 * 1024;

    // The file's lines, header first.
    static QStringList lines(const QList<Position> &records);
    // The refusal line: "Error: <shown> <why>; the list is kept".
    static QString refusedLine(const QString &shownName, const QString &why);
    // Creates or empties the file and writes the list; false with the failure line
    // ("Error: cannot write <file>: <reason>") in `failure`.
    static bool write(const QString &path, const QList<Position> &records, QString *failure);

    // A file that begins with "{" is read as a .pos list (PosFile), in `units`.
    static PositionFileContent read(const QString &path, const StageUnits &units = {});
    // `shownName` names the file in a refusal.
    static PositionFileContent parse(const QByteArray &content, const QString &shownName);

    // The file as the lines of the status list name it.
    static QString shownName(const QString &path);

    // The name a chosen name is saved under: ".csv" added to one without a suffix, so a
    // spreadsheet knows the file; any suffix the operator typed is kept.
    static QString savedName(const QString &chosen);
};
