/*
 * Keeps the watch settings as two small files in a folder under the given home, one for the notify
 * URL and one for the status page. A setting that is off has no file, so load takes the presence
 * of a readable page file as the switch and its first line as the port, and save removes what is
 * no longer wanted.
 */
#include "experiment/WatchSettings.h"

#include "common/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString pageFileName(const QString &home)
{
    return QDir(WatchSettings::folder(home)).filePath(QStringLiteral("status-page"));
}

// A file already gone counts as removed, so saving the same off state twice succeeds.
bool removeIfThere(const QString &path, QString *error)
{
    if (!QFileInfo::exists(path) || QFile::remove(path))
        return true;
    if (error)
        *error = QStringLiteral("cannot remove ") + path;
    return false;
}

} // namespace

QString WatchSettings::folder(const QString &home)
{
    return QDir(home).filePath(QStringLiteral("watch"));
}

QString WatchSettings::urlFileName(const QString &home)
{
    return QDir(folder(home)).filePath(QStringLiteral("notify-url"));
}

WatchSettings WatchSettings::load(const QString &home)
{
    WatchSettings s;
    QString error;
    if (QFileInfo::exists(urlFileName(home))) {
        if (const std::optional<QString> url
            = PrivateFile::readFirstLine(urlFileName(home), &error))
            s.notifyUrl = *url;
    }
    if (QFileInfo::exists(pageFileName(home))) {
        if (const std::optional<QString> port
            = PrivateFile::readFirstLine(pageFileName(home), &error)) {
            s.statusPage = true;
            // An empty first line still switches the page on, with statusPort left at its default.
            if (!port->isEmpty())
                s.statusPort = *port;
        }
    }
    return s;
}

bool WatchSettings::save(const QString &home, QString *error) const
{
    const QString url = notifyUrl.trimmed();
    // Handled before makeFolder, so switching everything off does not create the folder.
    if (isOff())
        return removeIfThere(urlFileName(home), error) && removeIfThere(pageFileName(home), error);
    if (!PrivateFile::makeFolder(folder(home), error))
        return false;
    const bool urlKept = url.isEmpty()
                             ? removeIfThere(urlFileName(home), error)
                             : PrivateFile::write(urlFileName(home), url.toUtf8() + '\n', error);
    // A failure with the URL ends the save here, with the page file left as it was.
    if (!urlKept)
        return false;
    if (!statusPage)
        return removeIfThere(pageFileName(home), error);
    return PrivateFile::write(pageFileName(home), statusPort.trimmed().toUtf8() + '\n', error);
}
