#include "common/LineFile.h"

#include "common/FileReason.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

LineFile::LineFile(QString path)
    : m_path(std::move(path))
{}

LineFile::~LineFile()
{
    release();
}

bool LineFile::create(const QStringList &lines)
{
    return write(lines, true);
}

bool LineFile::append(const QStringList &lines)
{
    return write(lines, false);
}

namespace {

QByteArray linesText(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    return bytes;
}

} // namespace

bool LineFile::write(const QStringList &lines, bool truncate)
{
    m_error.clear();
    if (!truncate) {
        if (const std::optional<bool> held = appendHeld(linesText(lines)))
            return *held;
    }
    release();
    QFile file(m_path);
    // Unbuffered, so a short write is seen here and not in a later flush.
    const QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Unbuffered;
#ifdef Q_OS_UNIX
    // A record is a regular file at its own name: never written through a link (to a
    // file elsewhere, or to none, which would be made out there), never into a pipe
    // or a device, whose open could wait for a reader that never comes.
    const int fd = ::open(QFile::encodeName(m_path).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        m_error = error == ELOOP ? FileReason::ofTakenName(m_path) : FileReason::ofErrno(error);
        if (m_error.isEmpty())
            m_error = FileReason::ofErrno(error);
        return false;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        m_error = FileReason::ofKind(unsigned(opened.st_mode));
        ::close(fd);
        return false;
    }
    if (truncate && ::ftruncate(fd, 0) != 0) {
        m_error = FileReason::ofErrno(errno);
        ::close(fd);
        return false;
    }
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        m_error = FileReason::of(file);
        ::close(fd);
        return false;
    }
#else
    if (!file.open(mode | (truncate ? QIODevice::Truncate : QIODevice::OpenMode()))) {
        m_error = FileReason::of(file);
        return false;
    }
#endif
    const qint64 before = file.size();
    QByteArray bytes;
    // A file that does not end a line (torn by a crash in the middle of a write) gets
    // its own line ending first, so the new lines are not joined to the torn one.
    if (before > 0 && file.seek(before - 1)) {
        char last = 0;
        if (file.getChar(&last) && last != '\n')
            bytes += "\r\n";
    }
    bytes += linesText(lines);
    // A device (a pipe, /dev/full) is written where it stands: it has no place to seek.
    if ((!file.isSequential() && !file.seek(before)) || file.write(bytes) != bytes.size()) {
        m_error = file.error() == QFileDevice::NoError
                      ? QStringLiteral("the disk took only part of the line")
                      : FileReason::of(file);
        // Whole lines or nothing: a record never keeps a line cut short (a full disk
        // cuts writes at a block boundary).
        file.resize(before);
        return false;
    }
    const bool onDisk = !file.isSequential();
#ifdef Q_OS_UNIX
    // Kept for the next lines; a device is opened anew each time.
    if (onDisk)
        hold(::fcntl(file.handle(), F_DUPFD_CLOEXEC, 0), before + bytes.size());
#endif
    file.close();
    if (file.error() != QFileDevice::NoError) {
        m_error = FileReason::of(file);
        release();
        return false;
    }
    // A device has nothing for the disk to take.
    if (onDisk) {
        m_record = DurableFile::recordName(m_path);
        DurableFile::recordWritten(m_record);
    }
    return true;
}

std::optional<bool> LineFile::appendHeld(const QByteArray &bytes)
{
#ifdef Q_OS_UNIX
    if (m_held < 0)
        return std::nullopt;
    // Still linked (a file removed, or replaced by another renamed over it, is not) and
    // ending where these lines left it: then nothing else wrote to it, and its last line
    // is whole.
    struct stat held {};
    if (::fstat(m_held, &held) != 0 || !S_ISREG(held.st_mode) || held.st_nlink == 0
        || held.st_size != m_end) {
        return std::nullopt;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::pwrite(m_held, bytes.constData() + written,
                                   std::size_t(bytes.size() - written), m_end + written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? FileReason::ofErrno(errno)
                            : QStringLiteral("the disk took only part of the line");
            // Whole lines or nothing, as above.
            if (::ftruncate(m_held, m_end) != 0)
                release();
            return false;
        }
        written += n;
    }
    m_end += bytes.size();
    DurableFile::recordWritten(m_record);
    return true;
#else
    Q_UNUSED(bytes);
    return std::nullopt;
#endif
}

void LineFile::hold(int fd, qint64 end)
{
    release();
    m_held = fd;
    m_end = end;
}

void LineFile::release()
{
#ifdef Q_OS_UNIX
    if (m_held >= 0)
        ::close(m_held);
#endif
    m_held = -1;
}
