/*
 * Creates folders, replaces files and reads a first line back, setting owner-only modes when
 * writing and demanding them when reading. A write fills a sibling file ending in ".new", syncs it
 * and renames it over the target, so a failure on the way leaves the old content in place.
 * Failures return false or nullopt, and the reason is stored only when error is not null.
 */
#include "common/PrivateFile.h"

#include "common/BoundedFile.h"
#include "common/FileReason.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFile {

bool makeFolder(const QString &folder, QString *error)
{
    // A folder that already exists is accepted with its permissions as they are.
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder)
        || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ExeOwner)) {
        if (error)
            *error = QStringLiteral("cannot create the folder ") + folder;
        return false;
    }
    return true;
}

bool write(const QString &path, const QByteArray &bytes, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    const QByteArray temporary = name + ".new";
    auto fail = [&](int code) {
        if (error)
            *error = QStringLiteral("cannot write ") + path + QStringLiteral(": ")
                     + FileReason::ofErrno(code);
        return false;
    };
    ::unlink(temporary.constData());
    // O_EXCL refuses an existing name, hence the unlink of any leftover first.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW
                                                     | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(errno);
    // The mode asked for at the open is narrowed by the umask, never widened: set it.
    bool ok = ::fchmod(fd, 0600) == 0;
    qsizetype written = 0;
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        // A short write advances the offset and the loop sends the rest.
        ok = n > 0;
        written += ok ? n : 0;
    }
    // Synced before the rename, so the target name does not come to stand for data still
    // unwritten.
    ok = ok && ::fsync(fd) == 0;
    // Kept now, as close may overwrite errno.
    const int code = errno;
    ::close(fd);
    if (!ok || ::rename(temporary.constData(), name.constData()) != 0) {
        const int renameCode = ok ? errno : code;
        ::unlink(temporary.constData());
        return fail(renameCode);
    }
    return true;
}

std::optional<QString> readFirstLine(const QString &path, QString *error)
{
    auto fail = [&](const QString &why) -> std::optional<QString> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return fail(path + QStringLiteral(": ") + FileReason::ofErrno(errno));
    if (!S_ISREG(info.st_mode))
        return fail(path + QStringLiteral(" is not a regular file"));
    // Group and other bits: 0640 leaves 040 and is refused, 0600 leaves 0 and passes.
    if ((info.st_mode & 077) != 0)
        return fail(path
                    + QStringLiteral(" may be read by others (mode %1); it holds a secret: "
                                     "chmod 600 it")
                          .arg(info.st_mode & 0777, 4, 8, QLatin1Char('0')));
    const BoundedFile::Content content = BoundedFile::read(path, 64 * 1024);
    if (!content.ok())
        return fail(path + QStringLiteral(": ") + content.reason);
    QByteArray line = content.bytes;
    const qsizetype end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    // Trimming also drops the carriage return of a CRLF ending; an empty file gives an empty
    // string, not nullopt.
    return QString::fromUtf8(line).trimmed();
}

} // namespace PrivateFile
