#pragma once

#include "microscope/PositionList.h"

#include <QList>
#include <QString>

// What of the instrument windows an experiment depends on besides the main window's
// boxes, kept in its state file so a resumed experiment is the one that died.

// One saved slot of the microscope window's position subsets.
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

// The microscope window: the Z drive option, the stage speed boxes as typed, the subsets.
struct StageSettings
{
    bool zDrive = false;
    QString xSpeed;
    QString ySpeed;
    QList<SubsetSnapshot> subsets;

    bool operator==(const StageSettings &) const = default;
};

// The valve controller window: the port number box as typed, and whether the
// connection was enabled.
struct ValveSettings
{
    QString port;
    bool enabled = false;

    bool operator==(const ValveSettings &) const = default;
};
