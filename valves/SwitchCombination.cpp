/*
 * Maps three subset ticks to a switch's case pair and report line, and maps such a pair back to
 * subset numbers.
 */
#include "valves/SwitchCombination.h"

std::optional<SwitchCombination> SwitchCombination::fromSubsets(bool sub1, bool sub2, bool sub3)
{
    // Larger sets are tested first: with all three ticked, the Sub 1 & 2 test would also match and
    // leave out subset 3.
    if (sub1 && sub2 && sub3)
        return SwitchCombination{3, 1, QStringLiteral("Sub 1, 2 & 3 switched")};
    if (sub1 && sub2)
        return SwitchCombination{2, 1, QStringLiteral("Sub 1 & 2 switched")};
    if (sub1 && sub3)
        return SwitchCombination{2, 2, QStringLiteral("Sub 1 & 3 switched")};
    if (sub1)
        return SwitchCombination{1, 1, QStringLiteral("Sub 1 switched")};
    if (sub2 && sub3)
        return SwitchCombination{2, 3, QStringLiteral("Sub 2 & 3 switched")};
    if (sub2)
        return SwitchCombination{1, 2, QStringLiteral("Sub 2 switched")};
    if (sub3)
        return SwitchCombination{1, 3, QStringLiteral("Sub 3 switched")};
    return std::nullopt;
}

QList<int> subsetsOfSwitch(int case1, int case2)
{
    if (case1 == 3)
        return {1, 2, 3};
    if (case1 == 1 && case2 >= 1 && case2 <= 3)
        return {case2};
    if (case1 == 2) {
        switch (case2) {
        case 1:
            return {1, 2};
        case 2:
            return {1, 3};
        case 3:
            return {2, 3};
        default:
            break;
        }
    }
    // Pairs outside the table end here, such as 2 with 4 or 0 with 1; ValveController takes the
    // empty list as no switch.
    return {};
}
