#pragma once

#include <QString>

// What of the valve controller window an experiment depends on, kept in its state file
// so a resumed experiment reaches the board again: the port number box as typed, and
// whether the connection was enabled.
struct ValveSettings
{
    QString port;
    bool enabled = false;

    bool operator==(const ValveSettings &) const = default;
};
