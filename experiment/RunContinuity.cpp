/*
 * Helps a run pick up after the program stopped in the middle of a pass. reachedPosition finds in
 * the Z log how far the pass came, and cutShortLine words its result, keeping an unreadable log
 * (no value) apart from a pass without a logged position (0). unusedName works separately and
 * finds a file name that no existing entry has.
 */
#include "experiment/RunContinuity.h"

#include "common/BoundedFile.h"
#include "experiment/ZLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace RunContinuity {

std::optional<int> reachedPosition(const QString &basePath, int pass)
{
    // A pass writes one or two lines per position; its last lines are near the end.
    constexpr qint64 tailBytes = 64 * 1024;
    const BoundedFile::Content tail = BoundedFile::readTail(ZLog::fileName(basePath), tailBytes);
    if (!tail.ok())
        return std::nullopt;
    const QList<QByteArray> lines = tail.bytes.split('\n');
    // The search runs from the newest line back. The empty piece after a final line break, or a
    // last line cut off before its seventh field, is skipped and the line before it decides.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QList<QByteArray> fields = lines[i].split(';');
        if (fields.size() != 7)
            continue;
        bool passOk = false;
        bool positionOk = false;
        const int linePass = fields[1].trimmed().toInt(&passOk);
        const int position = fields[2].trimmed().toInt(&positionOk);
        // The first line that parses settles the answer: for pass 5, a line with pass 5 and
        // position 3 gives 3, while one with pass 4 gives 0.
        if (!passOk || !positionOk)
            continue;
        // The lines before the pass's first are an earlier pass's.
        return linePass == pass && position > 0 ? position : 0;
    }
    return 0;
}

QString cutShortLine(int pass, std::optional<int> position)
{
    const QString head = QStringLiteral("Pass ") + QString::number(pass);
    // This test must come first, as the position is read from the optional below.
    if (!position)
        return head + QStringLiteral(" was cut short when the program stopped");
    if (*position == 0)
        return head + QStringLiteral(" was cut short before its first image when the program "
                                     "stopped; it is made again");
    return head + QStringLiteral(" was cut short at position ") + QString::number(*position)
           + QStringLiteral(" when the program stopped");
}

QString unusedName(const QString &folder, const QString &name)
{
    // Any entry of that name counts, a link to nothing included; one look an image.
    const QString prefix = folder.isEmpty() || folder.endsWith(u'/') ? folder
                                                                      : folder + u'/';
    auto taken = [&prefix](const QString &candidate) {
#ifdef Q_OS_UNIX
        struct stat entry {};
        return ::lstat(QFile::encodeName(prefix + candidate).constData(), &entry) == 0;
#else
        const QFileInfo info(prefix + candidate);
        return info.exists() || info.isSymLink();
#endif
    };
    if (!taken(name))
        return name;
    // The number goes before the last suffix only: "a.tif" becomes "a_2.tif", "a.b.tif" becomes
    // "a.b_2.tif", and "a" becomes "a_2".
    const QFileInfo parts(name);
    const QString suffix = parts.suffix();
    const QString stem = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    for (int n = 2; n <= 1000; ++n) {
        const QString candidate = stem + QLatin1Char('_') + QString::number(n)
                                  + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
        if (!taken(candidate))
            return candidate;
    }
    // With the name and its numbers 2 to 1000 all taken, the result is empty, which a caller must
    // check before using it as a file name.
    return {};
}

} // namespace RunContinuity
