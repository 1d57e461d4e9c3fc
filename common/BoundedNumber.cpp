/*
 * Turns typed text into a number within given bounds and, when a bound had to be used instead,
 * composes the warning that tells so. The returned line is empty exactly when the value was within
 * the bounds.
 */
#include "common/BoundedNumber.h"

#include "common/NumberText.h"
#include "common/TextNumber.h"

namespace {

QString withUnit(double value, const QString &unit)
{
    const QString number = NumberText::general(value);
    return unit.isEmpty() ? number : number + u' ' + unit;
}

} // namespace

BoundedNumber BoundedNumber::read(const QString &typed, const QString &what, double low,
                                  double high, const QString &unit, Rounding rounding)
{
    double value = TextNumber::numericValue(typed);
    // Rounding comes before the bounds check, so with a high bound of 3600000 a typed 3600000.4
    // becomes 3600000 and passes without a warning.
    if (rounding == Rounding::HalfEven)
        value = TextNumber::roundHalfEven(value);
    if (value >= low && value <= high)
        return {value, {}};
    // Not a number fails both comparisons above and this one too, so it ends at the high bound.
    const bool under = value < low;
    const double bound = under ? low : high;
    // A run of digits long enough to read as infinite is shown by its start.
    constexpr qsizetype longestShown = 40;
    QString shown = typed.trimmed();
    if (shown.size() > longestShown)
        shown = shown.left(longestShown) + QStringLiteral("...");
    // Concatenated, not QString::arg: a '%' the operator typed stays as typed.
    const QString line = QStringLiteral("Warning: ") + what + QStringLiteral(" \"")
                         + shown + QStringLiteral("\" is ")
                         + (under ? QStringLiteral("under ") : QStringLiteral("over "))
                         + withUnit(bound, unit) + QStringLiteral("; ") + withUnit(bound, unit)
                         + QStringLiteral(" used");
    return {bound, line};
}
