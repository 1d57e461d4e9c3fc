/*
 * Puts file errors into words, taking the most specific source first: a full disk, then the
 * device's own text, then the kind of failure it recorded.
 */
#include "common/FileReason.h"

#include <QFileDevice>

#include <cerrno>
#include <cstring>

namespace FileReason {

QString ofErrno(int error)
{
    if (error == ENOSPC)
        return QStringLiteral("the disk is full");
#ifdef EDQUOT
    // Not every platform defines EDQUOT, hence the guard.
    if (error == EDQUOT)
        return QStringLiteral("the disk quota is used up");
#endif
    return QString::fromLocal8Bit(std::strerror(error));
}

QString of(const QFileDevice &file)
{
    const QString said = file.errorString();
    // The device gives its reason as text, not as a number, so a full disk is recognised by
    // comparing with the system's own message for ENOSPC; both paths then word it alike.
    if (said == QString::fromLocal8Bit(std::strerror(ENOSPC)))
        return ofErrno(ENOSPC);
    const bool saysNothing = said.isEmpty() || said == QLatin1String("Unknown error")
                             || said == QLatin1String("No error");
    // A text that does say something is passed on as it stands, before the switch is reached.
    if (!saysNothing)
        return said;
    // The system's error number may be left from any call since; the kind of failure
    // is what is known.
    switch (file.error()) {
    case QFileDevice::OpenError:
        return QStringLiteral("the file cannot be opened");
    case QFileDevice::ReadError:
        return QStringLiteral("the file cannot be read");
    case QFileDevice::WriteError:
        return QStringLiteral("the disk took only part of the data");
    case QFileDevice::RenameError:
        return QStringLiteral("the finished file cannot take the name");
    case QFileDevice::ResizeError:
        return QStringLiteral("the file cannot be cut back");
    case QFileDevice::PermissionsError:
        return QStringLiteral("permission denied");
    default:
        return QStringLiteral("the system gave no reason");
    }
}

} // namespace FileReason
