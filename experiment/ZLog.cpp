/*
 * Builds the Z log's file name and its image lines as text only; writing them to disk is left to
 * the caller.
 */
#include "experiment/ZLog.h"

#include "common/NumberText.h"

namespace ZLog {

QString fileName(const QString &basePath)
{
    return basePath + QStringLiteral("_Zdata.txt");
}

QString line(int iteration, int positionNumber, double x, double y, double z, Channel channel)
{
    // Built in one buffer: a pass writes a line an image.
    constexpr QLatin1String sep(" ; ");
    QString out;
    // Only a starting capacity: a longer line still fits, at the cost of a reallocation.
    out.reserve(96);
    out += sep;
    out += QString::number(iteration);
    out += sep;
    out += QString::number(positionNumber);
    out += sep;
    out += NumberText::general(x);
    out += sep;
    out += NumberText::general(y);
    out += sep;
    out += NumberText::general(z);
    out += sep;
    // The enumerator's value itself is logged, so renumbering Channel changes the file format.
    out += QString::number(int(channel));
    return out;
}

} // namespace ZLog
