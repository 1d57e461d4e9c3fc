#pragma once

#include <QString>

// Whether the run is watched from afar, as the main window's boxes say: the webhook
// that messages go to, and the status page on this computer with its port. Kept in the
// home folder's watch/ folder, readable by its owner alone (the URL holds the hook's
// secret), never in the notes file or the state file. Off, both empty, nothing is kept.
struct WatchSettings
{
    static constexpr int DefaultPort = 8765;

    QString notifyUrl;
    bool statusPage = false;
    QString statusPort = QString::number(DefaultPort);

    bool isOff() const { return notifyUrl.trimmed().isEmpty() && !statusPage; }
    bool operator==(const WatchSettings &) const = default;

    // The folder of the watcher's own files in the home folder.
    static QString folder(const QString &home);
    // The file that holds the URL, which the watcher reads (--notify-url-file).
    static QString urlFileName(const QString &home);

    // As kept; the defaults when nothing is.
    static WatchSettings load(const QString &home);
    // Kept as they are now; what is off is removed, and nothing is made for settings that
    // are off. False with the reason in *error.
    bool save(const QString &home, QString *error) const;
};
