/*
 * Formats numbers through QString::number, which ignores the locale, and catches zero first so
 * that a negative zero loses its sign.
 */
#include "common/NumberText.h"

#include <QLocale>

namespace NumberText {

QString general(double value)
{
    if (value == 0.0)
        return QStringLiteral("0"); // no "-0"
    return QString::number(value, 'g', 15);
}

QString exact(double value)
{
    const QString general15 = general(value);
    // 0.1 + 0.2 gives "0.3", which reads back as another number, so it goes on; NaN never equals
    // itself and stops here.
    if (general15.toDouble() == value || value != value)
        return general15;
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString float7(float value)
{
    if (value == 0.0f)
        return QStringLiteral("0");
    return QString::number(double(value), 'g', 7);
}

} // namespace NumberText
