/*
 * Reads a file whole within a size bound, or only its tail, and reports every outcome as a Content
 * value. On Unix both entry points go through openRegular, which checks the name, then the open
 * descriptor, and hands that descriptor over to the caller to close. readUpTo then fills the
 * buffer from it. A Content starts out as Refused and becomes Read only as the last step, so an
 * early return is never taken for success.
 */
#include "common/BoundedFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString kindReason(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder, not a regular file");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe, not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket, not a regular file");
    return QStringLiteral("not a regular file");
}
#endif

BoundedFile::Content refused(const QString &reason, bool tooLarge = false)
{
    BoundedFile::Content c;
    c.outcome = BoundedFile::Outcome::Refused;
    c.reason = reason;
    c.tooLarge = tooLarge;
    return c;
}

} // namespace

namespace BoundedFile {

// The largest unit that divides the size exactly is used, so nothing is rounded: 65536 gives "64
// KB", but 1536 gives "1536 bytes".
QString sizeText(qint64 bytes)
{
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = 1024 * kb;
    if (bytes >= mb && bytes % mb == 0)
        return QString::number(bytes / mb) + QStringLiteral(" MB");
    if (bytes >= kb && bytes % kb == 0)
        return QString::number(bytes / kb) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

QString failureLine(const QString &path, const QString &reason)
{
    return QStringLiteral("Error: cannot read ") + path + QStringLiteral(": ") + reason;
}

namespace {

#ifdef Q_OS_UNIX
// The open descriptor of a regular file no larger than maxBytes (any size when
// maxBytes is negative), or -1 with the refusal in out.
int openRegular(const QString &path, qint64 maxBytes, Content *out, qint64 *size)
{
    const QString tooLarge = QStringLiteral("larger than ") + sizeText(maxBytes);
    // The system call takes a name ending at its first NUL, so a path with one inside would lead
    // to a different file than the one named.
    if (path.isEmpty() || path.contains(QChar(0))) {
        *out = refused(QStringLiteral("not a usable file name"));
        return -1;
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat before{};
    // stat, not lstat: a link is followed and what it leads to is what counts.
    if (::stat(name.constData(), &before) != 0) {
        *out = refused(systemReason(errno));
        // ENOENT also covers a missing parent folder and a link that leads nowhere. Other errors,
        // such as a denied permission, stay Refused, so a caller can tell an absent file from an
        // unreadable one.
        if (errno == ENOENT) {
            out->outcome = Outcome::Missing;
            out->reason = QStringLiteral("no such file");
        }
        return -1;
    }
    if (!S_ISREG(before.st_mode)) {
        *out = refused(kindReason(before.st_mode));
        return -1;
    }
    if (maxBytes >= 0 && before.st_size > maxBytes) {
        *out = refused(tooLarge, true);
        return -1;
    }
    // Without blocking: the name may have become a pipe since the stat.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *out = refused(systemReason(errno));
        return -1;
    }
    // The checks are repeated on the descriptor, which stays bound to one file whatever happens to
    // the name. A reason left in why is what marks the refusal below.
    struct stat opened{};
    QString why;
    bool large = false;
    if (::fstat(fd, &opened) != 0)
        why = systemReason(errno);
    else if (!S_ISREG(opened.st_mode))
        why = kindReason(opened.st_mode);
    else if (maxBytes >= 0 && opened.st_size > maxBytes) {
        why = tooLarge;
        large = true;
    }
    if (!why.isEmpty()) {
        ::close(fd);
        *out = refused(why, large);
        return -1;
    }
    *size = opened.st_size;
    return fd;
}

// Up to `most` bytes from fd's offset; false with the refusal in out on an error.
bool readUpTo(int fd, qint64 expected, qint64 most, Content *out)
{
    // The expected size only sets the first allocation; the loop goes on until the end of the file
    // or the bound, as the size may have changed since it was taken.
    out->bytes.resize(qsizetype(std::min(expected, most)));
    qsizetype got = 0;
    while (got < most) {
        // A full buffer doubles, from at least 64 bytes and never past the bound. This also keeps
        // room above zero, since a read of zero bytes would look like the end of the file.
        if (got == out->bytes.size())
            out->bytes.resize(qsizetype(std::min<qint64>(most, std::max<qint64>(64, got * 2))));
        const std::size_t room = std::size_t(out->bytes.size() - got);
        const ssize_t n = ::read(fd, out->bytes.data() + got, room);
        // A signal came before any byte was read, so the same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *out = refused(systemReason(errno));
            return false;
        }
        if (n == 0)
            break;
        got += n;
    }
    // The buffer is usually larger than what arrived; its unread end is cut off here.
    out->bytes.truncate(got);
    return true;
}
#endif

} // namespace

Content read(const QString &path, qint64 maxBytes)
{
#ifdef Q_OS_UNIX
    Content c;
    qint64 size = 0;
    // From here on this function owns the descriptor and closes it before looking at the result,
    // so no return path leaks it.
    const int fd = openRegular(path, maxBytes, &c, &size);
    if (fd < 0)
        return c;
    // One byte beyond the bound tells a file that grew while it was read.
    const bool read = readUpTo(fd, size + 1, maxBytes + 1, &c);
    ::close(fd);
    if (!read)
        return c;
    // A file of exactly maxBytes passes. With a bound of 1000, a file that grew from 900 to 1200
    // stops at 1001 bytes and is refused, not returned cut short.
    if (c.bytes.size() > maxBytes)
        return refused(QStringLiteral("larger than ") + sizeText(maxBytes), true);
    c.outcome = Outcome::Read;
    return c;
#else
    const QFileInfo info(path);
    if (!info.exists()) {
        Content c;
        c.outcome = Outcome::Missing;
        c.reason = QStringLiteral("no such file");
        return c;
    }
    if (!info.isFile())
        return refused(QStringLiteral("not a regular file"));
    if (info.size() > maxBytes)
        return refused(tooLarge, true);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refused(file.errorString());
    Content c;
    c.bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return refused(file.errorString());
    if (c.bytes.size() > maxBytes)
        return refused(tooLarge, true);
    c.outcome = Outcome::Read;
    return c;
#endif
}

Content readTail(const QString &path, qint64 bytes)
{
#ifdef Q_OS_UNIX
    Content c;
    qint64 size = 0;
    // A negative bound turns the size checks off: only the tail is held in memory, so the file may
    // be of any size.
    const int fd = openRegular(path, -1, &c, &size);
    if (fd < 0)
        return c;
    // For a file of 1000 bytes and a tail of 300 the reading starts at 700; a file shorter than
    // the tail is read from 0.
    const qint64 from = std::max<qint64>(0, size - bytes);
    bool read = ::lseek(fd, off_t(from), SEEK_SET) == off_t(from);
    if (!read)
        c = refused(systemReason(errno));
    else
        read = readUpTo(fd, size - from, bytes, &c);
    ::close(fd);
    if (read)
        c.outcome = Outcome::Read;
    return c;
#else
    const QFileInfo info(path);
    if (!info.exists()) {
        Content c;
        c.outcome = Outcome::Missing;
        c.reason = QStringLiteral("no such file");
        return c;
    }
    if (!info.isFile())
        return refused(QStringLiteral("not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(std::max<qint64>(0, file.size() - bytes)))
        return refused(file.errorString());
    Content c;
    c.bytes = file.read(bytes);
    c.outcome = Outcome::Read;
    return c;
#endif
}

} // namespace BoundedFile
