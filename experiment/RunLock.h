#pragma once

#include <QString>

#include <memory>

// Marks a run as alive for as long as the program that runs it: an advisory lock on a
// file beside the run's state file, which the system lets go when the process ends,
// however it ends. A crash leaves no stale mark: the file stays, the lock does not.
// A second copy of the program on the same home neither offers that run for resuming
// nor starts another on its base name while the lock is held.
class RunLock
{
public:
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;
    ~RunLock();

    // "<base>_run.lock".
    static QString fileName(const QString &basePath);

    // The lock taken for the run; null when another process holds it, with the line
    // that says so in *refusal. A lock file that cannot be made (a read-only folder, a
    // link at its name) takes no lock and refuses nothing: *warning says the run is not
    // marked.
    static std::unique_ptr<RunLock> take(const QString &basePath, QString *refusal,
                                         QString *warning);

    const QString &basePath() const { return m_basePath; }
    // False for a lock that could not be made (see take).
    bool holds() const { return m_fd >= 0; }

private:
    RunLock(QString basePath, int fd);

    QString m_basePath;
    int m_fd = -1;
};
