/*
 * Reads the leading number of a text and turns doubles into whole numbers. One scan serves both
 * numericValue and startsWithNumber, so they agree on what a number is; the integer conversions
 * round first, then clamp.
 */
#include "common/TextNumber.h"

#include <cmath>
#include <limits>

namespace TextNumber {
namespace {

struct Scan
{
    bool found = false;
    double value = 0.0;
};

Scan scan(const QString &text)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    double value = 0.0;
    bool digits = false;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') {
        value = value * 10.0 + (text[i].unicode() - u'0');
        digits = true;
        ++i;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        double scale = 0.1;
        while (i < n && text[i] >= u'0' && text[i] <= u'9') {
            value += (text[i].unicode() - u'0') * scale;
            scale /= 10.0;
            digits = true;
            ++i;
        }
    }
    // Digits on either side of the point suffice: "5." and ".5" count, "-" and "." do not.
    if (!digits)
        return {};
    // Re-read the digits with the C library for a correctly rounded value: the loop
    // above only finds where the number ends.
    const QByteArray latin = text.left(i).trimmed().toLatin1();
    char *end = nullptr;
    const double exact = std::strtod(latin.constData(), &end);
    // Under a C locale with a decimal comma strtod stops at the point, and the loop's value stays.
    // The text still carries its sign, so fabs drops it and the return applies it once.
    if (end && *end == '\0')
        value = std::fabs(exact);
    return {true, negative ? -value : value};
}

template<typename Int>
Int saturate(double value)
{
    if (std::isnan(value))
        return 0;
    const double rounded = roundHalfEven(value);
    if (rounded <= double(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    // An out-of-range cast is undefined. The 64-bit maximum becomes 2^63 as a double, one too
    // large, so equality must saturate too.
    if (rounded >= double(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return Int(rounded);
}

} // namespace

double numericValue(const QString &text)
{
    return scan(text).value;
}

bool startsWithNumber(const QString &text)
{
    return scan(text).found;
}

double roundHalfEven(double value)
{
    if (!std::isfinite(value))
        return value;
    const double floor = std::floor(value);
    const double diff = value - floor;
    if (diff < 0.5)
        return floor;
    if (diff > 0.5)
        return floor + 1.0;
    // An exact tie: 2.5 has the even floor 2 and stays there; -2.5 has the odd floor -3 and goes
    // up to -2.
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

std::int16_t toInt16(double value)
{
    return saturate<std::int16_t>(value);
}

std::int32_t toInt32(double value)
{
    return saturate<std::int32_t>(value);
}

std::int64_t toInt64(double value)
{
    return saturate<std::int64_t>(value);
}

} // namespace TextNumber
