#include "experiment/ZLog.h"

#include "common/NumberText.h"

namespace ZLog {

QString fileName(const QString &basePath)
{
    return basePath + QStringLiteral("_Zdata.txt");
}

QString line(int iteration, int positionNumber, double x, double y, double z, Channel channel)
{
    const QString sep = QStringLiteral(" ; ");
    return sep + QString::number(iteration) + sep + QString::number(positionNumber) + sep
           + NumberText::general(x) + sep + NumberText::general(y) + sep + NumberText::general(z)
           + sep + QString::number(int(channel));
}

} // namespace ZLog
