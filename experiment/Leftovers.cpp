#include "experiment/Leftovers.h"

#include "experiment/ExperimentRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <dirent.h>
#endif

namespace Leftovers {

int remove(const QString &basePath)
{
    const QFileInfo base(basePath);
    const QDir folder = base.absoluteDir();
    const QString stateName = QFileInfo(ExperimentRecord::fileName(basePath)).fileName();
    const QString prefix = base.fileName();
    // The temporary name of a save: the name and six letters or digits.
    const QRegularExpression stateTemporary(
        QStringLiteral("^") + QRegularExpression::escape(stateName)
        + QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    const QRegularExpression imagePart(
        QStringLiteral("^\\.") + QRegularExpression::escape(prefix)
        + QStringLiteral("_(dia|epi)_pos\\d+_t\\d{8}_\\d{6}(_\\d+)?\\.tif\\.part-(\\d+)-\\d+$"));
    const QString ownPid = QString::number(QCoreApplication::applicationPid());
    int removed = 0;
    auto consider = [&](const QString &name) {
        bool ours = false;
        if (name.startsWith(stateName)) {
            ours = stateTemporary.match(name).hasMatch();
        } else if (name.startsWith(QLatin1Char('.') + prefix)) {
            const QRegularExpressionMatch m = imagePart.match(name);
            ours = m.hasMatch() && m.captured(3) != ownPid;
        }
        // A link is removed as a link; what it leads to is left alone.
        if (ours && QFile::remove(folder.filePath(name)))
            ++removed;
    };
    // A folder a week of images has filled holds a million names: they are read one by
    // one and only those that begin as ours are looked at, none kept.
#ifdef Q_OS_UNIX
    const QByteArray state8 = QFile::encodeName(stateName);
    const QByteArray hidden8 = QFile::encodeName(QLatin1Char('.') + prefix);
    DIR *dir = ::opendir(QFile::encodeName(folder.absolutePath()).constData());
    if (!dir)
        return 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (name.startsWith(state8) || name.startsWith(hidden8))
            consider(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
#else
    QDirIterator names(folder.absolutePath(),
                       QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (names.hasNext()) {
        names.next();
        consider(names.fileName());
    }
#endif
    return removed;
}

QString line(int removed, const QString &basePath)
{
    if (removed <= 0)
        return {};
    return QStringLiteral("Removed ") + QString::number(removed)
           + (removed == 1 ? QStringLiteral(" file") : QStringLiteral(" files"))
           + QStringLiteral(" left over by an interrupted write beside ") + basePath;
}

} // namespace Leftovers
