#pragma once

#include "microscope/Microscope.h"
#include "microscope/PositionList.h"

#include <QString>

#include <optional>

// One read of a drive's position. The object's error is taken at once: the next call
// that succeeds leaves the object with none.
struct DriveReading
{
    // The text as the object gives it; nullopt when the read failed.
    std::optional<QString> text;
    QString error;

    bool ok() const { return text.has_value(); }
    // What a display shows: the text, empty when the read failed.
    QString shown() const { return text.value_or(QString()); }
    // The leading number of the text, 0 when there is none or the read failed.
    double number() const;
};

// X, Y and Z read in that order; a read that fails does not stop the ones after it.
struct StageReading
{
    DriveReading x;
    DriveReading y;
    DriveReading z;

    bool ok() const { return x.ok() && y.ok() && z.ok(); }
    // The error of the first read that failed; empty when none did.
    QString error() const;
    Position numbers() const { return {x.number(), y.number(), z.number()}; }
};

// Reading the stage drives, with what a failed read means, in one place for the
// window's displays, its captured positions and the acquisition pass.
namespace StageReader {

DriveReading readDrive(Microscope &scope, Scope::Device drive);
StageReading readStage(Microscope &scope);

// The stage position to store: nullopt, with the line for the operator in *problem,
// when a read failed or a coordinate is not a finite number. A run of digits too long
// for a double reads as infinite; stored, the pass would send it to the drives.
std::optional<Position> readPosition(Microscope &scope, QString *problem);

} // namespace StageReader
