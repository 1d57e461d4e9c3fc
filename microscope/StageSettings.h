#pragma once

#include "microscope/PositionList.h"

#include <QList>
#include <QString>

// What of the microscope window an experiment depends on besides the position list,
// kept in its state file so a resumed experiment is the one that died.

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

// The Z drive option, the stage speed boxes as typed, the subsets.
struct StageSettings
{
    bool zDrive = false;
    QString xSpeed;
    QString ySpeed;
    QList<SubsetSnapshot> subsets;

    bool operator==(const StageSettings &) const = default;
};
