#pragma once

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
