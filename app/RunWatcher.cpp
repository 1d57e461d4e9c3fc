/*
 * Checks the watch settings, saves them and starts the watcher program as a detached process.
 * begin() does this in a fixed order: checks first, then the save, then the launch, and the first
 * failure ends it with one line for the message list. The launch goes through m_start, which is
 * startDetached() unless the constructor was given another function.
 */
#include "app/RunWatcher.h"

#include "watch/Webhook.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {

const char programName[] = "timelapse-watch";

} // namespace

RunWatcher::RunWatcher(QString home, Start start, QString program)
    : m_home(std::move(home))
    , m_start(start ? std::move(start) : Start(&RunWatcher::startDetached))
    , m_program(std::move(program))
{}

// Takes the first candidate that is executable: from /build/app that is
// /build/app/timelapse-watch, then /build/watch/timelapse-watch. When neither is, the first path
// is returned all the same, and the failed start then names it.
QString RunWatcher::defaultProgram()
{
    const QDir dir(QCoreApplication::applicationDirPath());
    for (const QString &candidate :
         {dir.filePath(QLatin1String(programName)),
          QDir::cleanPath(
              dir.filePath(QStringLiteral("../watch/") + QLatin1String(programName)))}) {
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return dir.filePath(QLatin1String(programName));
}

// Needs a valid error pointer, since it is written without a check; begin() passes its own string.
bool RunWatcher::startDetached(const Launch &launch, QString *error)
{
    QProcess process;
    process.setProgram(launch.program);
    process.setArguments(launch.arguments);
    process.setWorkingDirectory(launch.folder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        *error = process.errorString();
        return false;
    }
    return true;
}

QStringList RunWatcher::begin(const QString &basePath, const WatchSettings &settings)
{
    QString error;
    if (settings.isOff()) {
        // Boxes emptied since the last run: what was kept of them goes.
        if (!settings.save(m_home, &error))
            return {QStringLiteral("Error: ") + error};
        return {};
    }
    auto notStarted = [](const QString &why) {
        return QStringList{QStringLiteral("Error: no watcher started: ") + why};
    };
    const QString url = settings.notifyUrl.trimmed();
    if (!url.isEmpty()) {
        if (const QString fault = Webhook::fault(QUrl(url, QUrl::StrictMode)); !fault.isEmpty())
            return notStarted(QStringLiteral("the webhook URL is ") + fault);
    }
    bool portOk = false;
    const int port = settings.statusPort.trimmed().toInt(&portOk);
    // The port matters only when the page is wanted. 8080 passes; 70000 is a number but out of
    // range, and 80a fails toInt().
    if (settings.statusPage && (!portOk || port < 1 || port > 65535))
        return notStarted(QStringLiteral("the status page's port must be a whole number from 1 "
                                         "to 65535"));
    // Saved before the launch, because the watcher is pointed at the URL file under m_home and may
    // read it at once.
    if (!settings.save(m_home, &error))
        return notStarted(error);

    Launch launch;
    launch.program = m_program;
    launch.folder = m_home;
    // With both services on and port 8080 the arguments become: base path, --home, the home
    // folder, --notify-url-file, the file's name, --page, 8080.
    launch.arguments << basePath << QStringLiteral("--home") << m_home;
    QStringList what;
    if (!url.isEmpty()) {
        // From the file, never on the command line, where every user sees it.
        launch.arguments << QStringLiteral("--notify-url-file")
                         << WatchSettings::urlFileName(m_home);
        what << QStringLiteral("messages to the webhook");
    }
    if (settings.statusPage) {
        launch.arguments << QStringLiteral("--page") << QString::number(port);
        what << QStringLiteral("status page http://127.0.0.1:%1/").arg(port);
    }
    if (!m_start(launch, &error))
        return notStarted(m_program + QStringLiteral(": ") + error);
    return {QStringLiteral("Watcher started: ") + what.join(QStringLiteral(", "))};
}
