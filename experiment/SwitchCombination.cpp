/*
 * Maps the three subset flags to a pair of numbers and a text, or to nothing when no subset is
 * switched.
 */
#include "experiment/SwitchCombination.h"

std::optional<SwitchCombination> SwitchCombination::fromSubsets(bool sub1, bool sub2, bool sub3)
{
    // Larger sets are tested first, since a test for sub1 alone would also match pairs. Subsets 1
    // and 3 give 2, 2.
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
