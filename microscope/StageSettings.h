#pragma once

#include "microscope/PositionList.h"

#include <QList>
#include <QString>

// What of the microscope an experiment depends on besides the position list: what the
// pass and Start read, and what a resumed experiment takes up again from its state file.

// One saved slot of the position subsets.
struct SubsetSnapshot
{
    int slot = 0;
    QList<Position> records;
    double rowFrom = 0;
    double rowTo = 0;
    double columnFrom = 0;
    double columnTo = 0;

    bool operator==(const SubsetSnapshot &) const = default;
};

// The autofocus option and its boxes as typed; off, the pass is made without it.
struct AutofocusOption
{
    bool on = false;
    QString range;
    QString images;
    // How far, micrometres, a position's focus may lie from its stored Z.
    QString maxDrift;

    bool operator==(const AutofocusOption &) const = default;
};

// The Z drive option, the stage speed boxes as typed, the autofocus, the selectors'
// texts as chosen or typed (the notes file's), and the subsets.
struct StageSettings
{
    bool zDrive = false;
    QString xSpeed;
    QString ySpeed;
    AutofocusOption autofocus;
    QString filterBlock;
    QString nosepiece;
    QString lightPath;
    QString lens;
    QList<SubsetSnapshot> subsets;

    bool operator==(const StageSettings &) const = default;
};
