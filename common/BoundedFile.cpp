/*
 * Opens and reads regular files within a size bound and reports failures as a Status with a reason
 * instead of throwing. A path goes from open to openAt, which checks the name, opens it, then
 * checks the descriptor itself before the File keeps it. readAt then collects bytes from that
 * descriptor, and the free functions read and readTail combine both steps on a File that closes
 * when they return. The size noted at opening only guides readAt, since the file can change
 * meanwhile.
 */
#include "common/BoundedFile.h"

#include "common/FileReason.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BoundedFile {

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString kindReason(mode_t mode)
{
    return FileReason::ofKind(unsigned(mode));
}

QString tooLargeReason(qint64 maxBytes)
{
    return QStringLiteral("larger than ") + sizeText(maxBytes);
}

Status refused(const QString &reason, bool tooLarge = false)
{
    Status s;
    s.outcome = Outcome::Refused;
    s.reason = reason;
    s.tooLarge = tooLarge;
    return s;
}

} // namespace

// Picks the largest unit that divides the count exactly, so no rounding hides the real bound:
// 65536 gives "64 KB", but 1536 stays "1536 bytes".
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

// The source is left with -1, so only one of the two objects closes the descriptor.
File::File(File &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_size(std::exchange(other.m_size, 0))
{}

File &File::operator=(File &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_size = std::exchange(other.m_size, 0);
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
    m_size = 0;
}

int File::release()
{
    m_size = 0;
    return std::exchange(m_fd, -1);
}

Status File::open(const QString &path, qint64 maxBytes)
{
    close();
    // The encoded name is passed on as a C string, which would end at an embedded null and so name
    // a different file.
    if (path.isEmpty() || path.contains(QChar(0)))
        return refused(QStringLiteral("not a usable file name"));
    return openAt(AT_FDCWD, QFile::encodeName(path).constData(), maxBytes);
}

Status File::openAt(int folder, const char *name, qint64 maxBytes)
{
    // A file held from an earlier call is closed first, so after a failed open this object holds
    // none.
    close();
    struct stat before{};
    // stat, not lstat: a link is followed and what it leads to is what counts.
    if (::fstatat(folder, name, &before, 0) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            Status missing;
            missing.outcome = Outcome::Missing;
            missing.reason = QStringLiteral("no such file");
            return missing;
        }
        return refused(systemReason(error));
    }
    if (!S_ISREG(before.st_mode))
        return refused(kindReason(before.st_mode));
    if (maxBytes >= 0 && before.st_size > maxBytes)
        return refused(tooLargeReason(maxBytes), true);
    // Without blocking: the name may have become a pipe since the stat.
    const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refused(systemReason(errno));
    // The name may lead to another file by now, so type and size are checked again on the
    // descriptor, which can't be swapped.
    struct stat opened{};
    Status why;
    if (::fstat(fd, &opened) != 0)
        why = refused(systemReason(errno));
    else if (!S_ISREG(opened.st_mode))
        why = refused(kindReason(opened.st_mode));
    else if (maxBytes >= 0 && opened.st_size > maxBytes)
        why = refused(tooLargeReason(maxBytes), true);
    else
        why.outcome = Outcome::Read;
    if (!why.ok()) {
        ::close(fd);
        return why;
    }
    m_fd = fd;
    m_size = qint64(opened.st_size);
    return why;
}

Content File::readAt(qint64 offset, qint64 maxBytes) const
{
    Content c;
    if (m_fd < 0) {
        c.reason = QStringLiteral("not open");
        return c;
    }
    c.outcome = Outcome::Read;
    if (offset < 0 || maxBytes <= 0)
        return c;
    // The file may have grown or shrunk since it was opened: the buffer is what was
    // there (and a byte to see the end by), and grows only as the file gives more.
    const qint64 there = std::max<qint64>(0, m_size - offset);
    // With size 100, offset 40 and a large maxBytes, 61 bytes are reserved: the first read can
    // take 60, and the next returns 0 in the spare room.
    c.bytes.resize(qsizetype(std::min(maxBytes, there + 1)));
    qint64 got = 0;
    while (got < maxBytes) {
        // A full buffer doubles, to at least 64 bytes but not past maxBytes, so pread is never
        // asked for 0 bytes, which would look like the end.
        if (got == c.bytes.size())
            c.bytes.resize(qsizetype(std::min(maxBytes, std::max<qint64>(64, got * 2))));
        const ssize_t n = ::pread(m_fd, c.bytes.data() + got, size_t(c.bytes.size() - got),
                                  off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes gathered before the error are dropped.
        if (n < 0)
            return Content{refused(systemReason(errno)), {}};
        if (n == 0)
            break;
        got += n;
    }
    c.bytes.truncate(qsizetype(got));
    return c;
}

Content read(const QString &path, qint64 maxBytes)
{
    Q_ASSERT(maxBytes >= 0);
    File file;
    const Status opened = file.open(path, maxBytes);
    if (!opened.ok())
        return Content{opened, {}};
    // One byte beyond the bound tells a file that grew while it was read.
    Content c = file.readAt(0, maxBytes + 1);
    if (c.ok() && c.bytes.size() > maxBytes)
        return Content{refused(tooLargeReason(maxBytes), true), {}};
    return c;
}

Content readTail(const QString &path, qint64 bytes)
{
    File file;
    const Status opened = file.open(path);
    if (!opened.ok())
        return Content{opened, {}};
    // For size 1000 and bytes 300 this starts at 700; a shorter file starts at 0.
    return file.readAt(std::max<qint64>(0, file.size() - bytes), bytes);
}

} // namespace BoundedFile
