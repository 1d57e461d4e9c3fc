/*
 * Opens a path only if it leads to a regular file and reads it in bounded pieces. File owns one
 * descriptor: open sets it along with the size measured then, readAt reads at given offsets, and
 * the destructor closes it unless release has given it away. readWhole chains these for small
 * files and checks the limit both before and after the read. Failures come back as false with a
 * reason, which is dropped if the caller passes no error string.
 */
#include "experiment/RunFileReader.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef O_CLOEXEC
// A flag the platform lacks becomes 0, which adds nothing when the open flags are combined.
#define O_CLOEXEC 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

namespace RunFileReader {

namespace {

void fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
}

QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// What a file that is not a regular one is, for the line that refuses it.
QString notRegular(mode_t mode)
{
    QString kind;
    if (S_ISDIR(mode))
        kind = QStringLiteral("a directory");
#ifdef S_ISFIFO
    else if (S_ISFIFO(mode))
        kind = QStringLiteral("a FIFO");
#endif
#ifdef S_ISCHR
    else if (S_ISCHR(mode))
        kind = QStringLiteral("a character device");
#endif
#ifdef S_ISBLK
    else if (S_ISBLK(mode))
        kind = QStringLiteral("a block device");
#endif
#ifdef S_ISSOCK
    else if (S_ISSOCK(mode))
        kind = QStringLiteral("a socket");
#endif
    else
        kind = QStringLiteral("of another kind");
    return QStringLiteral("not a regular file but ") + kind;
}

} // namespace

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
File::File(File &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_size(other.m_size)
{}

File &File::operator=(File &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
    }
    return *this;
}

File::~File()
{
    close();
}

void File::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// After this the object counts as not open and its destructor closes nothing; the caller must see
// to the close.
int File::release()
{
    return std::exchange(m_fd, -1);
}

bool File::open(const QString &path, QString *error)
{
    // An object can be opened again; the earlier descriptor would leak without this. If the new
    // open fails, the object stays closed.
    close();
    const QByteArray name = QFile::encodeName(path);
    struct stat before{};
    if (::stat(name.constData(), &before) != 0) {
        fail(error, errno == ENOENT ? QStringLiteral("no such file") : systemReason(errno));
        return false;
    }
    // A pipe would block the open or the read until someone writes; a device reads
    // without end.
    if (!S_ISREG(before.st_mode)) {
        fail(error, notRegular(before.st_mode));
        return false;
    }
    // O_NONBLOCK keeps the open from hanging should a FIFO have taken the name since the look
    // above.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        fail(error, systemReason(errno));
        return false;
    }
    // The name may have been given to something else between the look and the open.
    struct stat after{};
    if (::fstat(fd, &after) != 0 || !S_ISREG(after.st_mode)) {
        fail(error, notRegular(after.st_mode));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_size = qint64(after.st_size);
    return true;
}

bool File::readAt(qint64 offset, qint64 maxBytes, QByteArray *bytes, QString *error) const
{
    bytes->clear();
    if (m_fd < 0) {
        fail(error, QStringLiteral("not open"));
        return false;
    }
    if (offset < 0 || maxBytes <= 0)
        return true;
    // The file may have grown since it was opened; no more than asked either way, and
    // no buffer much larger than what is there.
    maxBytes = std::min(maxBytes, std::max<qint64>(0, m_size - offset) + 64 * 1024);
    bytes->resize(qsizetype(maxBytes));
    qint64 got = 0;
    while (got < maxBytes) {
        // pread leaves the descriptor's own position alone, so reads do not depend on each other.
        // One call may deliver less than asked, hence the loop until 0 marks the end.
        const ssize_t n = ::pread(m_fd, bytes->data() + got, size_t(maxBytes - got),
                                  off_t(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, since later calls may change errno.
            const int code = errno;
            bytes->clear();
            fail(error, systemReason(code));
            return false;
        }
        if (n == 0)
            break;
        got += n;
    }
    bytes->resize(qsizetype(got));
    return true;
}

bool readWhole(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *error)
{
    File file;
    if (!file.open(path, error))
        return false;
    if (file.size() > maxBytes) {
        fail(error, QStringLiteral("is over %1 bytes").arg(maxBytes));
        return false;
    }
    // One byte more than allowed is asked for, to notice growth since opening: with a limit of
    // 100, a file of 90 bytes that has grown past 100 delivers 101 and is refused.
    if (!file.readAt(0, maxBytes + 1, bytes, error))
        return false;
    if (bytes->size() > maxBytes) {
        bytes->clear();
        fail(error, QStringLiteral("is over %1 bytes").arg(maxBytes));
        return false;
    }
    return true;
}

} // namespace RunFileReader
