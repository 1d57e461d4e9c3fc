/*
 * Puts file failures into words for the operator, starting from a file mode, a system error number
 * or a Qt file device. ofTakenName reads the mode at a path and hands it to ofKind unless it is a
 * regular file's. The function of keeps the device's own text when that says something and
 * otherwise goes by the kind of error. It sends a full disk through ofErrno, so both give the same
 * words for it.
 */
#include "common/FileReason.h"

#include <QFile>
#include <QFileDevice>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace FileReason {

QString ofKind(unsigned mode)
{
#ifdef Q_OS_UNIX
    const auto m = mode_t(mode);
    if (S_ISDIR(m))
        return QStringLiteral("a folder, not a regular file");
    if (S_ISFIFO(m))
        return QStringLiteral("a named pipe, not a regular file");
    if (S_ISCHR(m) || S_ISBLK(m))
        return QStringLiteral("a device, not a regular file");
    if (S_ISSOCK(m))
        return QStringLiteral("a socket, not a regular file");
    if (S_ISLNK(m))
        return QStringLiteral("a symbolic link, not a regular file");
#else
    Q_UNUSED(mode);
#endif
    return QStringLiteral("not a regular file");
}

QString ofTakenName(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st{};
    // lstat looks at a link itself, so a link to a regular file still gets words. A failed lstat
    // gives an empty string whatever its cause, so empty alone does not prove that the name is
    // free.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    return ofKind(unsigned(st.st_mode));
#else
    Q_UNUSED(path);
    return {};
#endif
}

QString ofErrno(int error)
{
    if (error == ENOSPC)
        return QStringLiteral("the disk is full");
#ifdef EDQUOT
    if (error == EDQUOT)
        return QStringLiteral("the disk quota is used up");
#endif
    return QString::fromLocal8Bit(std::strerror(error));
}

QString of(const QFileDevice &file)
{
    const QString said = file.errorString();
    // A full disk is recognised by its text, since file.error() gives only a kind such as
    // WriteError.
    if (said == QString::fromLocal8Bit(std::strerror(ENOSPC)))
        return ofErrno(ENOSPC);
    const bool saysNothing = said.isEmpty() || said == QLatin1String("Unknown error")
                             || said == QLatin1String("No error");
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
