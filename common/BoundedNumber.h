#pragma once

#include <QString>

// A number typed into a box, read as its leading number and bounded to what the program
// can use. Every box whose value becomes a wait, a count or a size is read through here,
// so a bound is told in one wording:
//     Warning: Dia exposure "99999999" is over 3600000 ms; 3600000 ms used
struct BoundedNumber
{
    enum class Rounding { None, HalfEven };

    double value = 0.0;
    // Empty when the typed value was used as it is.
    QString line;

    bool wasBounded() const { return !line.isEmpty(); }

    // `what` names the box in the line, with the typed text (its first 40 characters and
    // "..." when longer); `unit` follows each number in it ("ms", "min";
    // empty for a plain count). A text that is no number reads as 0, which is then
    // bounded like any other value. Not a number (a text such as "nan") counts as over.
    static BoundedNumber read(const QString &typed, const QString &what, double low,
                              double high, const QString &unit = {},
                              Rounding rounding = Rounding::HalfEven);
};
