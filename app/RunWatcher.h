#pragma once

#include "experiment/WatchSettings.h"

#include <QString>
#include <QStringList>

#include <functional>

// Starts timelapse-watch for a run that has just begun (a Start, or a resume), as the
// main window's watch boxes ask: a process of its own that outlives the program, since
// it is the one that tells of the program's crash. Off, nothing is started and nothing
// is written.
class RunWatcher
{
public:
    struct Launch
    {
        QString program;
        QStringList arguments;
        QString folder;
    };
    // Starts the process, not waiting for it; false with the reason in *error.
    using Start = std::function<bool(const Launch &launch, QString *error)>;

    explicit RunWatcher(QString home, Start start = {}, QString program = defaultProgram());

    // The lines for the message list: what was started, or why not; none when off.
    QStringList begin(const QString &basePath, const WatchSettings &settings);

    // timelapse-watch beside the program, or in the build tree's watch/ beside app/.
    static QString defaultProgram();
    // Detached, its standard channels on the null device: nothing of it holds the
    // program's.
    static bool startDetached(const Launch &launch, QString *error);

private:
    QString m_home;
    Start m_start;
    QString m_program;
};
