#pragma once

#include "microscope/PositionFile.h"
#include "microscope/PositionList.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Position lists as Micro-Manager, the field's most used open acquisition program,
// keeps them: .pos files of JSON, coordinates in micrometres. Two forms are read:
//
// - the property map ("format": "Micro-Manager Property Map", major_version 2): under
//   map/StagePositions the positions, each with its Label, DefaultXYStage,
//   DefaultZStage, GridRow, GridCol, Properties and DevicePositions, a list of
//   {Device, Position_um}; every value is {"type": ..., "scalar" or "array": ...};
// - the older list ("ID": "Micro-Manager XY-position list", VERSION 3): POSITIONS, each
//   with LABEL, DEFAULT_XY_STAGE, DEFAULT_Z_STAGE, GRID_ROW, GRID_COL, PROPERTIES and
//   DEVICES of {DEVICE, AXES 1 or 2, X, Y, Z}, a one-axis device's place in X.
//
// A position's X and Y are those of its two-axis device, the default XY stage when it
// has several; Z that of its one-axis device, likewise; the label is its name. A
// position without a focus drive takes the focus where it stands. The other devices'
// positions and the properties are not used, and told in one line. What the program
// cannot honour refuses the whole file, with the line naming it. The property map is
// what is written.
namespace PosFile {

// Device names of what is written: the peer moves positions by these.
inline constexpr char XYStageName[] = "XYStage";
inline constexpr char ZStageName[] = "ZStage";

// A name that ends in ".pos", in any case: the property map is written there.
bool isPosName(const QString &path);
// The content of a file begins with "{" (after a byte order mark and white space):
// JSON, never a list a spreadsheet wrote.
bool looksLikePos(const QByteArray &content);

// `shownName` names the file in a refusal and in the notes.
PositionFileContent parse(const QByteArray &content, const QString &shownName,
                          const StageUnits &units);

// The property map of the list: coordinates in micrometres, each position's name, or
// "pos<n>" for one without (read back as no name).
QByteArray json(const QList<Position> &records, const StageUnits &units);
// Creates or empties the file and writes the list; false with the failure line
// ("Error: cannot write <file>: <reason>") in `failure`.
bool write(const QString &path, const QList<Position> &records, const StageUnits &units,
           QString *failure);

} // namespace PosFile
