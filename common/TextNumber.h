#pragma once

#include <QString>

#include <cstdint>

// Numbers typed into the windows' text boxes are read the same way everywhere:
// the leading decimal number of the text, never the system locale.
namespace TextNumber {

// Leading blanks are skipped, then an optional sign, digits and at most one point.
// A text that does not begin with a number reads as 0 ("COM3", "", ".").
double numericValue(const QString &text);

// True when the text begins with a number as numericValue reads it.
bool startsWithNumber(const QString &text);

// Nearest whole number, halves to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
double roundHalfEven(double value);

// Whole-number conversions that saturate at the type's limits instead of overflowing;
// NaN converts to 0.
std::int16_t toInt16(double value);
std::int32_t toInt32(double value);
std::int64_t toInt64(double value);

} // namespace TextNumber
