#include "experiment/RunLock.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The holder's process number, as it wrote it: a few digits, read no further.
constexpr qsizetype HolderBytes = 32;

QString runningLine(const QString &basePath, qint64 pid)
{
    QString line = QStringLiteral("The experiment ") + basePath
                   + QStringLiteral(" is running in another copy of this program");
    if (pid > 0)
        line += QStringLiteral(" (process ") + QString::number(pid) + u')';
    return line + u'.';
}

} // namespace

RunLock::RunLock(QString basePath, int fd)
    : m_basePath(std::move(basePath))
    , m_fd(fd)
{}

RunLock::~RunLock()
{
#ifdef Q_OS_UNIX
    // Closing the descriptor lets the lock go; the file stays for the next holder, so
    // no one can take a lock on a file another is about to remove.
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

QString RunLock::fileName(const QString &basePath)
{
    return basePath + QStringLiteral("_run.lock");
}

std::unique_ptr<RunLock> RunLock::take(const QString &basePath, QString *refusal,
                                       QString *warning)
{
    auto notMarked = [&](const QString &why) {
        if (warning)
            *warning = QStringLiteral("Warning: the experiment cannot be marked as running (")
                       + why + QStringLiteral("); another copy of this program would not "
                                              "know that it runs");
        return std::unique_ptr<RunLock>(new RunLock(basePath, -1));
    };
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(fileName(basePath));
    // Never through a link, never waiting on whatever holds the name.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0644);
    if (fd < 0)
        return notMarked(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return notMarked(fileName(basePath) + QStringLiteral(" is not a regular file"));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        qint64 pid = 0;
        if (error == EWOULDBLOCK) {
            char digits[HolderBytes] = {};
            const ssize_t got = ::pread(fd, digits, sizeof digits - 1, 0);
            if (got > 0)
                pid = QByteArray(digits, qsizetype(got)).trimmed().toLongLong();
        }
        ::close(fd);
        if (error != EWOULDBLOCK)
            return notMarked(QString::fromLocal8Bit(std::strerror(error)));
        if (refusal)
            *refusal = runningLine(basePath, pid);
        return nullptr;
    }
    // Held all the same when this fails; only the process number is then not told.
    const QByteArray holder = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, holder.constData(), size_t(holder.size()), 0);
    return std::unique_ptr<RunLock>(new RunLock(basePath, fd));
#else
    Q_UNUSED(refusal);
    return notMarked(QStringLiteral("not on this system"));
#endif
}
