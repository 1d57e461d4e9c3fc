#pragma once

#include <QList>
#include <QString>

#include <optional>

// Which subsets take part in a medium switch, as the valve sequences name them:
// case1 is how many subsets switch, case2 which ones.
struct SwitchCombination
{
    int case1 = 0;
    int case2 = 0;
    QString line; // what the switch reports, "Sub 1 & 3 switched"

    // nullopt when no subset is ticked.
    static std::optional<SwitchCombination> fromSubsets(bool sub1, bool sub2, bool sub3);
};

// The subsets a switch combination names, in the order they switch; empty for a pair
// outside the table. When case1 is 3 every subset switches, whatever case2 says.
QList<int> subsetsOfSwitch(int case1, int case2);
