#pragma once

#include <QString>

// The Z log, <base path>_Zdata.txt: the line "header", then one line per image,
// written just before the image is taken. Seven fields joined by " ; ": an empty
// first field, the pass, the position number, X, Y, Z and the channel (0 Dia, 1 Epi).
namespace ZLog {

QString fileName(const QString &basePath);
inline QString headerLine() { return QStringLiteral("header"); }

enum class Channel { Dia = 0, Epi = 1 };

QString line(int iteration, int positionNumber, double x, double y, double z, Channel channel);

} // namespace ZLog
