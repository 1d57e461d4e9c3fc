/*
 * Drives one watch from a timer on the event loop. Each look at the run's files is posted to
 * m_thread, which leaves its result in m_shared; a later tick collects it, feeds m_watch, passes
 * the messages to the log and the outbox, and decides whether to end or look again. Only
 * m_shared's contents cross between the threads under its mutex, with an atomic flag to cancel.
 * begin() must succeed first; finished() is emitted once the timer has stopped.
 */
#include "watch/Watcher.h"

#include "common/PrivateFile.h"
#include "common/TimeSource.h"
#include "experiment/WatchSettings.h"
#include "watch/RunLook.h"
#include "watch/Webhook.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QCoreApplication>
#include <QSslSocket>

namespace {

// Also the longest a finished look normally waits to be collected.
constexpr std::chrono::milliseconds TickEvery{100};

} // namespace

Watcher::Watcher(TimeSource &time, WatchOptions options, QObject *parent)
    : QObject(parent)
    , m_time(time)
    , m_options(std::move(options))
    , m_watch(time, RunWatch::Options{m_options.stallMargin})
    , m_shared(std::make_shared<Shared>())
{
    m_timer.setInterval(TickEvery);
    connect(&m_timer, &QTimer::timeout, this, &Watcher::tick);
}

Watcher::~Watcher()
{
    // The posted job holds its own references to the reader and to Shared, so a look still under
    // way sees this flag and has somewhere to put its result.
    m_shared->cancel = true;
}

// Does nothing until begin() has opened the file. Watchers of other runs with the same home write
// to the same log, hence the run's name in each line.
void Watcher::log(const QString &line)
{
    if (!m_log.isOpen())
        return;
    const QString stamped = QDateTime::currentDateTime().toString(QStringLiteral(
                                "yyyy-MM-dd HH:mm:ss "))
                            + QFileInfo(m_options.basePath).fileName() + QStringLiteral(": ")
                            + line + QLatin1Char('\n');
    m_log.write(stamped.toUtf8());
    m_log.flush();
}

// The lock comes before the log, the token and the port, so a second watcher of the same run gives
// up without touching them. The exit code is 3 for that case and 1 for other failures.
bool Watcher::begin(QString *error, int *exitCode)
{
    *exitCode = 1;
    const QString folder = WatchSettings::folder(m_options.home);
    if (!PrivateFile::makeFolder(folder, error))
        return false;
    // One watcher a run: a resumed program starts one again, and the one still
    // watching goes on.
    const QByteArray hash = QCryptographicHash::hash(m_options.basePath.toUtf8(),
                                                     QCryptographicHash::Sha1)
                                .toHex()
                                .left(16);
    // The path holds slashes and cannot be a file name itself; 16 hex digits of its hash stand for
    // it.
    m_lock = std::make_unique<QLockFile>(
        QDir(folder).filePath(QStringLiteral("run-") + QString::fromLatin1(hash)
                              + QStringLiteral(".lock")));
    // With 0 a lock does not go stale by age, which matters because a run may be watched for far
    // longer than QLockFile's default limit.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        qint64 pid = 0;
        QString host;
        QString app;
        m_lock->getLockInfo(&pid, &host, &app);
        *error = QStringLiteral("%1 is watched already (process %2)")
                     .arg(m_options.basePath)
                     .arg(pid);
        *exitCode = 3;
        return false;
    }
    const QString logName = QDir(folder).filePath(QStringLiteral("timelapse-watch.log"));
    if (QFileInfo(logName).size() > MostLogBytes) {
        // QFile::rename does not overwrite, so the previous .old has to go first.
        QFile::remove(logName + QStringLiteral(".old"));
        QFile::rename(logName, logName + QStringLiteral(".old"));
    }
    m_log.setFileName(logName);
    if (!m_log.open(QIODevice::Append | QIODevice::Text)) {
        *error = QStringLiteral("cannot write the log ") + logName;
        return false;
    }
    m_log.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    if (m_options.notify) {
        if (m_options.notify->scheme() == QLatin1String("https") && !QSslSocket::supportsSsl())
            log(QStringLiteral("Error: no TLS here; messages to the https webhook fail"));
        if (Webhook::isPlainOverNetwork(*m_options.notify))
            log(QStringLiteral("Warning: the webhook URL is http, not https: its messages cross "
                               "the network unencrypted"));
        // Declared before m_outbox and so destroyed after it, as the outbox's sender uses it.
        m_webhook = std::make_unique<Webhook>(*m_options.notify);
        m_outbox = std::make_unique<Outbox>(
            m_time,
            [this](const QByteArray &body, Outbox::Done done) {
                m_webhook->send(body, std::move(done));
            },
            [this](const QString &line) { log(line); });
    }
    if (m_options.pagePort) {
        StatusPage::Options page;
        page.bindAddress = m_options.pageBind.toString();
        // The token is written before the server listens, so it can be read by the time the first
        // request comes.
        if (m_options.bindsElsewhere()) {
            page.token = StatusPage::newToken();
            const QString tokenName = QDir(folder).filePath(QStringLiteral("page-token"));
            if (!PrivateFile::write(tokenName, page.token + '\n', error))
                return false;
        }
        m_page = std::make_unique<StatusPage>(
            m_time, page, [this] { return m_watch.status(); },
            [this](int position, ZLog::Channel channel) { return thumbnail(position, channel); });
        // The server keeps a reference to the page, so the page is made first and, by member
        // order, destroyed last.
        m_server = std::make_unique<StatusServer>(*m_page);
        QString why;
        if (!m_server->listen(m_options.pageBind, *m_options.pagePort, &why)) {
            *error = QStringLiteral("the page cannot listen on %1:%2: %3")
                         .arg(m_options.pageBind.toString())
                         .arg(*m_options.pagePort)
                         .arg(why);
            return false;
        }
    }
    log(QStringLiteral("watching (process %1)%2%3")
            .arg(QCoreApplication::applicationPid())
            .arg(m_outbox ? QStringLiteral(", messages to the webhook") : QString())
            .arg(m_server ? QStringLiteral(", page on %1:%2")
                                .arg(m_options.pageBind.toString())
                                .arg(m_server->port())
                          : QString()));
    m_reader = std::make_shared<RunReader>(m_options.basePath, m_options.home);
    m_timer.start();
    lookAgain();
    return true;
}

void Watcher::lookAgain()
{
    // One look at a time: m_looking stays true until tick() has collected the result, so no result
    // is overwritten.
    if (m_looking)
        return;
    m_looking = true;
    m_lastLookMs = m_time.elapsedMs();
    m_thread.post([reader = m_reader, shared = m_shared] {
        // The slow look runs without the mutex, which is held just for the move; tick() is not
        // blocked by a large folder.
        RunLook look = reader->look(&shared->cancel);
        std::lock_guard lock(shared->mutex);
        shared->look = std::move(look);
    });
}

QByteArray Watcher::thumbnail(int position, ZLog::Channel channel)
{
    const RunWatch::Status s = m_watch.status();
    if (!s.facts)
        return {};
    return m_thumbnails.png(*s.facts, position, channel);
}

void Watcher::stop(const QString &why)
{
    // A second call is ignored once a deadline stands. While the page merely lingers there is none
    // yet, so a signal still gets through and cuts the lingering short.
    if (m_ending && m_endByMs)
        return;
    log(QStringLiteral("stopping: ") + why);
    m_watch.stopping(why);
    m_ending = true;
    // A stop at 10000 ms sets the deadline to 13000. The tick that follows at once collects the
    // last message rather than waiting for the timer.
    m_endByMs = m_time.elapsedMs() + LastWordsTime.count();
    tick();
}

void Watcher::tick()
{
    std::optional<RunLook> look;
    {
        std::lock_guard lock(m_shared->mutex);
        look.swap(m_shared->look);
    }
    if (look) {
        m_looking = false;
        m_lastLookTookMs = m_time.elapsedMs() - m_lastLookMs;
        // After stop() a late look is dropped, so it cannot add to the last message.
        if (!m_ending || !m_endByMs) {
            m_watch.take(*look);
            for (const QString &line : look->facts->readErrors)
                log(line);
        }
    } else if (!m_ending) {
        m_watch.check();
    }
    // Done before the end is judged, so messages that come with the run's end are in the outbox
    // when idle() is asked.
    for (const QString &message : m_watch.takeMessages()) {
        log(QStringLiteral("message: ") + message);
        if (m_outbox)
            m_outbox->add(message);
    }
    if (!m_ending && !m_watch.lostRun().isEmpty()) {
        // stop() runs a tick of its own, which may already have emitted finished(), so this one
        // must not go on.
        stop(m_watch.lostRun());
        return;
    }
    if (!m_ending && m_watch.finished()) {
        log(QStringLiteral("the run is over"));
        m_ending = true;
        // Without a page m_lingerUntilMs stays 0 and holds nothing up.
        if (m_server)
            m_lingerUntilMs = m_time.elapsedMs() + m_options.linger.count();
    }
    if (m_outbox)
        m_outbox->poll();
    // Quiet means no message is waiting and the lingering is over, or was cut short by stop().
    const bool quiet = (!m_outbox || m_outbox->idle())
                       && (m_endByMs || m_time.elapsedMs() >= m_lingerUntilMs);
    if (m_ending && (quiet || (m_endByMs && m_time.elapsedMs() >= *m_endByMs))) {
        // Not being quiet here means the deadline has passed with messages waiting, so m_outbox
        // exists.
        if (!quiet)
            log(QStringLiteral("%1 messages not delivered before the end")
                    .arg(m_outbox->waiting()));
        m_timer.stop();
        // Released before the signal, so a new watcher can take the run.
        m_lock.reset();
        Q_EMIT finished(m_exitCode);
        return;
    }
    // A look at a large folder takes long: the next waits so that looking takes at most
    // a twentieth of one processor.
    const qint64 every = std::max<qint64>(m_options.lookEvery.count(), 20 * m_lastLookTookMs);
    // Counted from the start of the last look: with lookEvery at 2000, a look that took 300 ms
    // gives 20 * 300 = 6000 ms.
    if (!m_ending && !m_looking && m_time.elapsedMs() - m_lastLookMs >= every)
        lookAgain();
}
