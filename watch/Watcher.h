#pragma once

#include "experiment/MonitorThread.h"
#include "watch/Outbox.h"
#include "watch/RunWatch.h"
#include "watch/StatusPage.h"
#include "watch/StatusServer.h"
#include "watch/Thumbnails.h"
#include "watch/WatchOptions.h"

#include <QFile>
#include <QLockFile>
#include <QObject>
#include <QTimer>

#include <memory>
#include <mutex>
#include <optional>

class RunReader;
class TimeSource;
class Webhook;

// timelapse-watch itself: looks at the run's files on a thread of its own, tells the
// watch what they say, sends its messages and serves the page; ends by itself once the
// run's end has been told and its messages have gone (or been given up).
class Watcher : public QObject
{
    Q_OBJECT

public:
    // After a signal, the messages still waiting get this long.
    static constexpr std::chrono::milliseconds LastWordsTime = std::chrono::seconds(3);
    // The log is started afresh beyond this size (the old one kept beside it).
    static constexpr qint64 MostLogBytes = 1024 * 1024;

    Watcher(TimeSource &time, WatchOptions options, QObject *parent = nullptr);
    ~Watcher() override;

    // Takes the run's lock, opens the log, listens, starts looking. False with the
    // reason in *error (and the exit code to end with).
    bool begin(QString *error, int *exitCode);
    // A signal or a fatal fault: the last message, then the end.
    void stop(const QString &why);

    const RunWatch &watch() const { return m_watch; }
    quint16 pagePort() const { return m_server ? m_server->port() : 0; }

Q_SIGNALS:
    void finished(int exitCode);

private:
    struct Shared
    {
        std::mutex mutex;
        std::optional<RunLook> look;
        std::atomic<bool> cancel{false};
    };

    void tick();
    void lookAgain();
    void log(const QString &line);
    QByteArray thumbnail(int position, ZLog::Channel channel);

    TimeSource &m_time;
    WatchOptions m_options;
    RunWatch m_watch;
    std::shared_ptr<RunReader> m_reader;
    std::shared_ptr<Shared> m_shared;
    MonitorThread m_thread;
    bool m_looking = false;
    qint64 m_lastLookMs = -1;
    qint64 m_lastLookTookMs = 0;
    std::unique_ptr<QLockFile> m_lock;
    QFile m_log;
    std::unique_ptr<Webhook> m_webhook;
    std::unique_ptr<Outbox> m_outbox;
    std::unique_ptr<StatusPage> m_page;
    std::unique_ptr<StatusServer> m_server;
    Thumbnails m_thumbnails{StatusPage::ThumbnailSide};
    QTimer m_timer;
    bool m_ending = false;
    std::optional<qint64> m_endByMs;
    qint64 m_lingerUntilMs = 0;
    int m_exitCode = 0;
};
