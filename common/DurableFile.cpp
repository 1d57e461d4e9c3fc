#include "common/DurableFile.h"

#include "common/FileReason.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace DurableFile {
namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

std::filesystem::path fsPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

std::string nativeName(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The disk's slow work, on a thread of its own so no writer waits for it: having the
// disk take what was written, and removing the files that a new one replaced.
// Requests that come while the disk is busy are taken together by the next round.
class DiskWork
{
public:
    static DiskWork &instance()
    {
        static DiskWork work;
        return work;
    }

    ~DiskWork()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // A file that took its name, in its folder.
    void flush(std::string file, std::string folder)
    {
        {
            std::lock_guard lock(m_mutex);
            // A disk far behind: its folder's whole file system is asked instead, once.
            if (m_files.size() < MostFilesWaiting)
                m_files.insert(std::move(file));
            else
                m_crowded.insert(folder);
            m_folders.insert(std::move(folder));
            post();
        }
        m_wake.notify_all();
    }

    // Lines added to a record file: taken by the next round, not starting one.
    void record(const std::string &file, const std::string &folder)
    {
        bool start = false;
        {
            std::lock_guard lock(m_mutex);
            // Copied only when not waiting already: a Z log takes a line an image.
            m_records.insert(file);
            m_recordFolders.insert(folder);
            // Records written without images in between: a round of their own now and
            // then, so the list stays short.
            if (m_records.size() >= MostRecordsWaiting) {
                post();
                start = true;
            }
        }
        if (start)
            m_wake.notify_all();
    }

    void remove(std::string file)
    {
        {
            std::lock_guard lock(m_mutex);
            // A disk far behind: the writer waits after all, so the queue stays short.
            if (m_removals.size() < MostRemovalsWaiting) {
                m_removals.push_back(std::move(file));
                post();
                file.clear();
            }
        }
        m_wake.notify_all();
        if (!file.empty())
            std::remove(file.c_str());
    }

    void waitForAll()
    {
        std::unique_lock lock(m_mutex);
        if (!m_records.empty()) {
            post();
            m_wake.notify_all();
        }
        const std::uint64_t wanted = m_posted;
        m_done.wait(lock, [&] { return m_finished >= wanted; });
    }

private:
    static constexpr std::size_t MostRemovalsWaiting = 64;
    static constexpr std::size_t MostFilesWaiting = 1024;
    static constexpr std::size_t MostRecordsWaiting = 64;

    DiskWork() = default;

    // Under the lock.
    void post()
    {
        ++m_posted;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }

    bool hasWork() const
    {
        return !m_files.empty() || !m_crowded.empty() || !m_removals.empty()
               || (m_finished < m_posted && !m_records.empty());
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_quit || hasWork(); });
            if (!hasWork())
                return; // quitting, with nothing left to do
            std::set<std::string> records;
            records.swap(m_records);
            std::set<std::string> files;
            files.swap(m_files);
            std::set<std::string> crowded;
            crowded.swap(m_crowded);
            std::set<std::string> folders;
            folders.swap(m_folders);
            folders.merge(m_recordFolders);
            m_recordFolders.clear();
            std::vector<std::string> removals;
            removals.swap(m_removals);
            const std::uint64_t covered = m_posted;
            lock.unlock();
            for (const std::string &file : removals)
                std::remove(file.c_str());
            // The record lines first: a file that reaches the disk has the lines
            // written before it there too.
            for (const std::string &file : records)
                flushFile(file);
            for (const std::string &file : files)
                flushFile(file);
            for (const std::string &folder : crowded)
                flushFileSystem(folder);
            for (const std::string &folder : folders)
                flushFile(folder);
            lock.lock();
            m_finished = covered;
            m_done.notify_all();
        }
    }

    // The data of one file (or the names of one folder) go to the disk. A file that
    // is gone meanwhile has nothing to flush any more.
    static void flushFile(const std::string &name)
    {
#if defined(Q_OS_UNIX)
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return;
#if defined(Q_OS_LINUX)
        ::fdatasync(fd);
#else
        ::fsync(fd);
#endif
        ::close(fd);
#else
        Q_UNUSED(name);
#endif
    }

    static void flushFileSystem(const std::string &folder)
    {
#if defined(Q_OS_LINUX)
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        ::syncfs(fd);
        ::close(fd);
#elif defined(Q_OS_UNIX)
        Q_UNUSED(folder);
        ::sync();
#else
        Q_UNUSED(folder);
#endif
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::set<std::string> m_records;
    std::set<std::string> m_recordFolders;
    std::set<std::string> m_files;
    std::set<std::string> m_crowded;
    std::set<std::string> m_folders;
    std::vector<std::string> m_removals;
    std::uint64_t m_posted = 0;
    std::uint64_t m_finished = 0;
    bool m_quit = false;
    std::thread m_thread;
};

// The temporary file takes the final name in one step. A file already there changes
// places with it instead of being replaced, and is removed later: replacing a file
// makes some file systems write the new one out at once, on the writer's time.
bool takeName(const QString &temporary, const QString &final, QString *reason)
{
#if defined(Q_OS_LINUX)
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(final);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Only a regular file changes places: a folder, a link or a pipe at the name would
    // go to a hidden name and stay there, and what it held with it.
    if (errno == EEXIST) {
        if (const QString taken = FileReason::ofTakenName(final); !taken.isEmpty()) {
            *reason = taken + QStringLiteral("; nothing was moved");
            return false;
        }
        errno = EEXIST;
    }
    if (errno == EEXIST
        && ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE)
               == 0) {
        DiskWork::instance().remove(from.toStdString());
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EEXIST) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // A file system that cannot exchange: a plain rename.
#endif
    std::error_code failed;
    std::filesystem::rename(fsPath(temporary), fsPath(final), failed);
    if (failed)
        *reason = QString::fromStdString(failed.message());
    return !failed;
}

// A file written aside: under a temporary name, or (fd >= 0) without a name yet.
struct Aside
{
    QString temporary;
    int fd = -1;

    bool ok() const { return fd >= 0 || !temporary.isEmpty(); }
};

#ifdef Q_OS_UNIX
// A hidden name beside the target, of this process and not used before by it: hidden, so
// a listing of the images shows only whole ones.
QString hiddenName(const QFileInfo &target)
{
    static std::atomic<std::uint64_t> serial{0};
    return target.absolutePath() + QStringLiteral("/.") + target.fileName()
           + QStringLiteral(".part-%1-%2")
                 .arg(QCoreApplication::applicationPid())
                 .arg(serial.fetch_add(1));
}

// A hidden name beside the target that no other writer uses, created empty.
int createHidden(const QFileInfo &target, QString *name)
{
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        *name = hiddenName(target);
        fd = ::open(QFile::encodeName(*name).constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break; // not a name taken by a file left behind: the folder refuses
    }
    return fd;
}
#endif

// Bytes in pieces, one after the other, aside of the target. Not ok, with the reason,
// when the folder refuses or the disk takes only part of them; nothing is left then.
Aside writeAsideName(const QFileInfo &target, Pieces pieces, QString *error)
{
    const QString folder = target.absolutePath();
#ifdef Q_OS_UNIX
    QString name;
    int fd = -1;
#if defined(Q_OS_LINUX) && defined(O_TMPFILE)
    fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // A file system without unnamed files: a hidden name instead.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        setError(error, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
#endif
    if (fd < 0)
        fd = createHidden(target, &name);
    if (fd < 0) {
        setError(error, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    // One call for all the pieces.
    std::vector<iovec> parts;
    qsizetype total = 0;
    for (const QByteArrayView &piece : pieces) {
        parts.push_back(iovec{const_cast<char *>(piece.data()), std::size_t(piece.size())});
        total += piece.size();
    }
    qsizetype written = 0;
    QString reason;
    while (written < total) {
        const ssize_t n = ::writev(fd, parts.data(), int(parts.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            reason = n < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QString();
            break;
        }
        written += n;
        // A short write: the rest of the pieces follow.
        auto left = std::size_t(n);
        while (!parts.empty() && left >= parts.front().iov_len) {
            left -= parts.front().iov_len;
            parts.erase(parts.begin());
        }
        if (!parts.empty()) {
            parts.front().iov_base = static_cast<char *>(parts.front().iov_base) + left;
            parts.front().iov_len -= left;
        }
    }
    // An unnamed file stays open until it takes its name; closed, it is gone.
    const bool unnamed = name.isEmpty();
    if ((!unnamed || written != total) && ::close(fd) != 0 && written == total) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        written = -1;
    }
    if (written != total) {
        if (!unnamed)
            ::unlink(QFile::encodeName(name).constData());
        setError(error, reason.isEmpty() ? QStringLiteral("the disk took only part of it")
                                         : reason);
        return {};
    }
    return unnamed ? Aside{QString(), fd} : Aside{name, -1};
#else
    static std::atomic<std::uint64_t> serial{0};
    QFile file;
    for (int attempt = 0; attempt < 100 && !file.isOpen(); ++attempt) {
        // Hidden, so a listing of the images shows only whole ones.
        file.setFileName(folder + QStringLiteral("/.") + target.fileName()
                         + QStringLiteral(".part-%1-%2")
                               .arg(QCoreApplication::applicationPid())
                               .arg(serial.fetch_add(1)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)
            && !file.exists()) {
            break; // not a name taken by a file left behind: the folder refuses
        }
    }
    if (!file.isOpen()) {
        setError(error, file.errorString());
        return {};
    }
    bool ok = true;
    for (const QByteArrayView &piece : pieces) {
        if (ok && file.write(piece.data(), piece.size()) != piece.size())
            ok = false;
    }
    QString reason = ok ? QString() : file.errorString();
    file.close();
    if (ok && file.error() != QFileDevice::NoError) {
        ok = false;
        reason = file.errorString();
    }
    if (!ok) {
        file.remove();
        setError(error, reason.isEmpty() ? QStringLiteral("the disk took only part of it")
                                         : reason);
        return {};
    }
    return Aside{file.fileName(), -1};
#endif
}

#if defined(Q_OS_LINUX)
// The unnamed file takes the final name, or when a file is there already a hidden one
// beside it first (then the exchange of takeName). Closes the file; false with the
// reason, nothing left, when neither works.
bool nameUnnamed(int fd, const QFileInfo &target, QString *temporary, QString *reason)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    auto linkTo = [&](const QString &name) {
        const QByteArray to = QFile::encodeName(name);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW)
            == 0)
            return true;
        // Without /proc: by the descriptor itself, where the system allows it.
        const int failed = errno;
        if (failed == ENOENT && ::linkat(fd, "", AT_FDCWD, to.constData(), AT_EMPTY_PATH) == 0)
            return true;
        errno = failed;
        return false;
    };
    bool named = linkTo(target.absoluteFilePath());
    if (!named && errno == EEXIST) {
        // A hidden name first, one no one else takes, linked at once: no file is made
        // for it alone (a preview rewritten many times a second would make and free two
        // a frame, and the file system looks past every file it freed lately before it
        // makes the next one).
        for (int attempt = 0; attempt < 100 && !named; ++attempt) {
            *temporary = hiddenName(target);
            named = linkTo(*temporary);
            if (!named && errno != EEXIST)
                break;
        }
    } else {
        temporary->clear();
    }
    if (!named)
        *reason = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return named;
}
#endif

// The file written aside takes its final name.
bool commitAside(const Aside &aside, const QFileInfo &target, Keep keep, QString *error)
{
    const QString final = target.absoluteFilePath();
    QString reason;
    QString temporary = aside.temporary;
#if defined(Q_OS_LINUX)
    if (aside.fd >= 0) {
        if (!nameUnnamed(aside.fd, target, &temporary, &reason)) {
            setError(error, reason);
            return false;
        }
    }
#endif
    if (!temporary.isEmpty() && !takeName(temporary, final, &reason)) {
        QFile::remove(temporary);
        setError(error, reason);
        return false;
    }
    if (keep == Keep::OnDisk)
        DiskWork::instance().flush(nativeName(final), nativeName(target.absolutePath()));
    return true;
}

} // namespace

Pending::Pending(QString path, QString temporary, int unnamed)
    : m_path(std::move(path))
    , m_temporary(std::move(temporary))
    , m_unnamed(unnamed)
{}

Pending::Pending(Pending &&other) noexcept
    : m_path(std::move(other.m_path))
    , m_temporary(std::exchange(other.m_temporary, QString()))
    , m_unnamed(std::exchange(other.m_unnamed, -1))
{}

Pending::~Pending()
{
    if (!m_temporary.isEmpty())
        QFile::remove(m_temporary);
#ifdef Q_OS_UNIX
    if (m_unnamed >= 0)
        ::close(m_unnamed);
#endif
}

bool Pending::commit(QString *error)
{
    if (m_temporary.isEmpty() && m_unnamed < 0) {
        setError(error, QStringLiteral("nothing to write"));
        return false;
    }
    const Aside aside{std::exchange(m_temporary, QString()), std::exchange(m_unnamed, -1)};
    return commitAside(aside, QFileInfo(m_path), Keep::OnDisk, error);
}

std::optional<Pending> writeAside(const QString &path, Pieces pieces, QString *error)
{
    Aside aside = writeAsideName(QFileInfo(path), pieces, error);
    if (!aside.ok())
        return std::nullopt;
    return Pending(path, std::move(aside.temporary), aside.fd);
}

bool write(const QString &path, Pieces pieces, Keep keep, QString *error)
{
    const QFileInfo target(path);
    const Aside aside = writeAsideName(target, pieces, error);
    return aside.ok() && commitAside(aside, target, keep, error);
}

bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    return write(path, {QByteArrayView(bytes)}, Keep::OnDisk, error);
}

RecordName recordName(const QString &path)
{
    // Named whole: the current folder may change before the round.
    const QFileInfo file(path);
    return {nativeName(file.absoluteFilePath()), nativeName(file.absolutePath())};
}

void recordWritten(const RecordName &name)
{
    DiskWork::instance().record(name.file, name.folder);
}

void flushToDisk()
{
    DiskWork::instance().waitForAll();
}

} // namespace DurableFile
