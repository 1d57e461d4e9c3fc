// The real program and the real watcher, on loopback: the messages a receiver gets as a
// run goes, ends, is killed or stopped; the page answered with curl; what listens.
#include "common/PrivateFile.h"
#include "experiment/WatchSettings.h"
#include "Receiver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int LimitMs = 30000;

bool alive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Runs the event loop until done() holds or the limit passes.
template<typename Done>
bool waitUntil(Done done, int limitMs = LimitMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (done())
            return true;
        if (t.elapsed() >= limitMs)
            return false;
        QTest::qWait(20);
    }
}

// The program in a test run of its own: two positions, Dia every second.
struct Program
{
    Program(const QString &home, const QString &base, int passes)
    {
        process.setProgram(QStringLiteral(TIMELAPSE_PATH));
        process.setArguments({QStringLiteral("--home"), home, QStringLiteral("--test-start"), base,
                              QStringLiteral("--test-passes"), QString::number(passes)});
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start();
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGCONT);
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool waitForPass(int pass)
    {
        const QByteArray line = "pass " + QByteArray::number(pass) + " done";
        return waitUntil([&] {
            seen += process.readAllStandardOutput();
            return seen.contains(line) || process.state() == QProcess::NotRunning;
        }) && seen.contains(line);
    }
    void signal(int number) { ::kill(pid_t(process.processId()), number); }

    QProcess process;
    QByteArray seen;
};

// timelapse-watch started by the test itself, with a stall margin of a second so a
// stall is found in seconds.
struct Watch
{
    Watch(const QStringList &arguments)
    {
        process.setProgram(QStringLiteral(TIMELAPSE_WATCH_PATH));
        process.setArguments(arguments);
        process.start();
    }
    ~Watch()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QProcess process;
};

QString curl()
{
    return QStandardPaths::findExecutable(QStringLiteral("curl"));
}

// curl's status code for a request; extra: its options before the URL.
int curlCode(const QStringList &extra, const QString &url, QByteArray *body = nullptr)
{
    QProcess p;
    p.start(curl(), QStringList{QStringLiteral("-s"), QStringLiteral("--max-time"),
                                QStringLiteral("10"), QStringLiteral("-o"),
                                body ? QStringLiteral("-") : QStringLiteral("/dev/null"),
                                QStringLiteral("-w"), QStringLiteral("\n%{http_code}")}
                        + extra + QStringList{url});
    p.waitForFinished(15000);
    QByteArray out = p.readAllStandardOutput();
    const qsizetype last = out.lastIndexOf('\n');
    if (body)
        *body = out.left(last);
    return out.mid(last + 1).toInt();
}

qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The page answers on the port, with the run's positions once it has looked.
bool pageUp(int port)
{
    return waitUntil([port] {
        QByteArray body;
        return curlCode({}, QStringLiteral("http://127.0.0.1:%1/status.json").arg(port), &body)
                   == 200
               && body.contains("\"position\": 1");
    });
}

int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

QString what(const QString &message)
{
    const qsizetype from = message.indexOf(QStringLiteral(": ")) + 2;
    return message.mid(from, message.indexOf(QStringLiteral(" \u00b7 pass ")) - from);
}

QStringList whats(Receiver &r)
{
    QStringList out;
    for (const QString &m : r.texts())
        out << what(m);
    return out;
}

qint64 watcherPid(const QString &home)
{
    QFile log(QDir(WatchSettings::folder(home)).filePath(QStringLiteral("timelapse-watch.log")));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    static const QRegularExpression watching(QStringLiteral("watching \\(process (\\d+)\\)"));
    qint64 pid = 0;
    for (const QString &line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = watching.match(line);
        if (m.hasMatch())
            pid = m.captured(1).toLongLong();
    }
    return pid;
}

} // namespace

class WatchProcessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (curl().isEmpty())
            QSKIP("no curl here (scripts/setup --for-tests installs it)");
    }

    // The program's Start starts the watcher (the boxes kept in the home folder): it
    // tells the start and the end, then ends by itself.
    void programStartsTheWatcherThatEndsWithTheRun()
    {
        Receiver receiver;
        if (!receiver.start(QStringLiteral("ok")))
            QSKIP("no python3 here for the receiver");
        QTemporaryDir home;
        const int port = freePort();
        WatchSettings settings;
        settings.notifyUrl = QStringLiteral("http://127.0.0.1:%1/hook").arg(receiver.port());
        settings.statusPage = true;
        settings.statusPort = QString::number(port);
        QString error;
        QVERIFY2(settings.save(home.path(), &error), qPrintable(error));
        const QString base = QDir(home.path()).filePath(QStringLiteral("trial"));
        Program program(home.path(), base, 4);
        QVERIFY(program.waitForPass(1));
        QVERIFY(pageUp(port));
        const qint64 pid = watcherPid(home.path());
        QVERIFY(alive(pid));
        QVERIFY(program.process.waitForFinished(LimitMs));
        QVERIFY(receiver.waitFor(2, LimitMs));
        QCOMPARE(whats(receiver), (QStringList{"started", "ended, all 4 passes made"}));
        QVERIFY2(waitUntil([pid] { return !alive(pid); }), "the watcher did not end");
        // The URL went to the watcher in its file, never on its command line or into
        // the run's records.
        QFile notes(base + QStringLiteral("_info.txt"));
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QVERIFY(!notes.readAll().contains("127.0.0.1:"));
        QCOMPARE(QFile(WatchSettings::urlFileName(home.path())).permissions()
                     & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
    }

    // Killed outright (SIGKILL) the program cannot tell; the watcher, a process of its
    // own, tells the stall within its bound: 2 x 1 s + 2 s here.
    void stallAfterKillAndStop_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGKILL") << int(SIGKILL);
        QTest::newRow("SIGSTOP") << int(SIGSTOP);
    }
    void stallAfterKillAndStop()
    {
        QFETCH(int, signal);
        Receiver receiver;
        if (!receiver.start(QStringLiteral("ok")))
            QSKIP("no python3 here for the receiver");
        QTemporaryDir home;
        const QString base = QDir(home.path()).filePath(QStringLiteral("trial"));
        Program program(home.path(), base, 1000);
        QVERIFY(program.waitForPass(1));
        Watch watch({base, QStringLiteral("--home"), home.path(), QStringLiteral("--notify"),
                     QStringLiteral("http://127.0.0.1:%1/").arg(receiver.port()),
                     QStringLiteral("--stall-margin"), QStringLiteral("2"),
                     QStringLiteral("--look-every"), QStringLiteral("200")});
        QVERIFY(receiver.waitFor(1, LimitMs));
        QVERIFY(program.waitForPass(3));
        QCOMPARE(whats(receiver), QStringList{"started"});
        program.signal(signal);
        QElapsedTimer since;
        since.start();
        QVERIFY(receiver.waitFor(2, LimitMs));
        // The bound, a look's interval, the pass that was under way.
        QVERIFY2(since.elapsed() < 4000 + 200 + 2500,
                 qPrintable(QString::number(since.elapsed())));
        QVERIFY2(whats(receiver).at(1).startsWith(QStringLiteral("stalled: no image")),
                 qPrintable(receiver.texts().join('\n')));
        if (signal == SIGSTOP) {
            program.signal(SIGCONT);
            QVERIFY(receiver.waitFor(3, LimitMs));
            QCOMPARE(whats(receiver).at(2), QStringLiteral("images come again"));
        }
        // Ended by a signal, the watcher says so last.
        ::kill(pid_t(watch.process.processId()), SIGTERM);
        QVERIFY(watch.process.waitForFinished(LimitMs));
        QVERIFY(waitUntil([&] {
            return whats(receiver).last().startsWith(
                QStringLiteral("the watcher stops: ended by signal 15"));
        }));
    }

    // A receiver that is down, answers 500 or takes 30 s: the watcher goes on, its page
    // answers, and its log says what became of the message.
    void receiverDownFailingOrSlow_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("logged");
        QTest::newRow("down") << "down" << "message not delivered (connection refused)";
        QTest::newRow("500") << "fail" << "message not delivered (HTTP 500)";
        QTest::newRow("slow") << "slow" << "watching";
    }
    void receiverDownFailingOrSlow()
    {
        QFETCH(QString, mode);
        QFETCH(QString, logged);
        Receiver receiver;
        int hookPort = freePort();
        if (mode != QLatin1String("down")) {
            if (!receiver.start(mode))
                QSKIP("no python3 here for the receiver");
            hookPort = receiver.port();
        }
        QTemporaryDir home;
        const QString base = QDir(home.path()).filePath(QStringLiteral("trial"));
        Program program(home.path(), base, 1000);
        QVERIFY(program.waitForPass(1));
        const int port = freePort();
        Watch watch({base, QStringLiteral("--home"), home.path(), QStringLiteral("--notify"),
                     QStringLiteral("http://127.0.0.1:%1/").arg(hookPort),
                     QStringLiteral("--page"), QString::number(port)});
        QVERIFY(pageUp(port));
        const QString logName = QDir(WatchSettings::folder(home.path()))
                                    .filePath(QStringLiteral("timelapse-watch.log"));
        QVERIFY(waitUntil([&] {
            QFile log(logName);
            return log.open(QIODevice::ReadOnly) && log.readAll().contains(logged.toUtf8());
        }));
        if (mode == QLatin1String("slow"))
            QVERIFY(receiver.waitFor(1, LimitMs));
        // The page answers within a second while the message waits.
        QElapsedTimer took;
        took.start();
        QCOMPARE(curlCode({}, QStringLiteral("http://127.0.0.1:%1/").arg(port)), 200);
        QVERIFY2(took.elapsed() < 1000, qPrintable(QString::number(took.elapsed())));
        QVERIFY(watch.process.state() == QProcess::Running);
    }

    // The page through curl: by default only on 127.0.0.1, as ss shows; a table of
    // requests; 10 000 of them in a loop leave the watcher's memory flat.
    void pageWithCurl()
    {
        QTemporaryDir home;
        const QString base = QDir(home.path()).filePath(QStringLiteral("trial"));
        Program program(home.path(), base, 1000);
        QVERIFY(program.waitForPass(2));
        const int port = freePort();
        Watch watch({base, QStringLiteral("--home"), home.path(), QStringLiteral("--page"),
                     QString::number(port)});
        QVERIFY(pageUp(port));
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);

        const QString ss = QStandardPaths::findExecutable(QStringLiteral("ss"));
        if (!ss.isEmpty()) {
            QProcess p;
            p.start(ss, {QStringLiteral("-ltnH")});
            QVERIFY(p.waitForFinished(10000));
            const QStringList ours = QString::fromUtf8(p.readAllStandardOutput())
                                         .split(QLatin1Char('\n'))
                                         .filter(QStringLiteral(":%1 ").arg(port));
            QCOMPARE(ours.size(), 1);
            QVERIFY2(ours[0].contains(QStringLiteral("127.0.0.1:%1").arg(port)),
                     qPrintable(ours[0]));
        }

        struct Case
        {
            QStringList options;
            QString path;
            int code;
        };
        const QList<Case> cases{
            {{}, QStringLiteral("/"), 200},
            {{}, QStringLiteral("/status.json"), 200},
            {{}, QStringLiteral("/thumb/1/dia.png"), 200},
            {{}, QStringLiteral("/thumb/9/dia.png"), 404},
            {{QStringLiteral("-X"), QStringLiteral("POST")}, QStringLiteral("/"), 405},
            {{}, QStringLiteral("/nothing"), 404},
            {{QStringLiteral("-H"), QStringLiteral("Host: evil.example")},
             QStringLiteral("/"),
             421},
            {{QStringLiteral("--path-as-is")}, QStringLiteral("/thumb/../../etc/passwd"), 404},
        };
        for (const Case &c : cases)
            QCOMPARE(curlCode(c.options, url + c.path), c.code);
        // A request line of a megabyte, longer than any command line takes: from a socket.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /" + QByteArray(1024 * 1024, 'a') + " HTTP/1.1\r\n\r\n");
        QByteArray answer;
        QVERIFY(waitUntil([&] {
            answer += socket.readAll();
            return socket.state() != QAbstractSocket::ConnectedState || answer.contains("\r\n");
        }));
        answer += socket.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 414"), answer.left(40).constData());

        // 10 000 requests in one curl, each on its connection; most are refused for their
        // rate. Memory after against before.
        auto flood = [&](int n) {
            QTemporaryFile config;
            if (!config.open())
                return QMap<int, int>();
            for (int i = 0; i < n; ++i)
                config.write(QStringLiteral("url = \"%1/%2\"\noutput = \"/dev/null\"\n")
                                 .arg(url, i % 3 == 0 ? QStringLiteral("status.json")
                                                      : i % 3 == 1 ? QStringLiteral("")
                                                                   : QStringLiteral("nothing"))
                                 .toUtf8());
            config.flush();
            QProcess p;
            p.start(curl(),
                    {QStringLiteral("-s"), QStringLiteral("-w"), QStringLiteral("%{http_code}\n"),
                     QStringLiteral("-K"), config.fileName()});
            p.waitForFinished(120000);
            QMap<int, int> codes;
            for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
                if (!line.isEmpty())
                    ++codes[line.toInt()];
            }
            return codes;
        };
        const qint64 pid = watch.process.processId();
        // The heap grows to what such a flood needs over its first rounds, then stays.
        flood(10000);
        flood(10000);
        const qint64 before = residentKb(pid);
        const QMap<int, int> codes = flood(10000);
        const qint64 after = residentKb(pid);
        int answered = 0;
        for (auto it = codes.cbegin(); it != codes.cend(); ++it) {
            QVERIFY2(it.key() == 200 || it.key() == 404 || it.key() == 429,
                     qPrintable(QStringLiteral("%1 times %2").arg(it.value()).arg(it.key())));
            answered += it.value();
        }
        QCOMPARE(answered, 10000);
        QVERIFY(codes.value(429) > 0);
        // The watcher built with the address sanitizer keeps freed memory in quarantine:
        // its resident size says nothing of what the program keeps.
#if !defined(__SANITIZE_ADDRESS__)
        QVERIFY2(after - before <= 2048,
                 qPrintable(QStringLiteral("%1 kB -> %2 kB").arg(before).arg(after)));
#else
        Q_UNUSED(before);
        Q_UNUSED(after);
#endif
        // Once the rate allows it again, the page answers as before.
        QVERIFY(
            waitUntil([&] { return curlCode({}, url + QStringLiteral("/status.json")) == 200; }));
    }

    // Bound elsewhere (every interface here, where the namespace has only loopback),
    // the page asks for the token the watcher wrote in the home folder, owner only.
    void tokenWhenBoundElsewhere()
    {
        QTemporaryDir home;
        const QString base = QDir(home.path()).filePath(QStringLiteral("trial"));
        Program program(home.path(), base, 1000);
        QVERIFY(program.waitForPass(1));
        const int port = freePort();
        Watch watch({base, QStringLiteral("--home"), home.path(), QStringLiteral("--page"),
                     QString::number(port), QStringLiteral("--page-bind"),
                     QStringLiteral("0.0.0.0")});
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
        const QString tokenFile =
            QDir(WatchSettings::folder(home.path())).filePath(QStringLiteral("page-token"));
        QVERIFY(waitUntil([&] { return curlCode({}, url + QStringLiteral("/")) == 401; }));
        QString error;
        const std::optional<QString> token = PrivateFile::readFirstLine(tokenFile, &error);
        QVERIFY2(token, qPrintable(error));
        QCOMPARE(token->size(), 32);
        QCOMPARE(curlCode({}, url + QStringLiteral("/?token=") + QString(32, QLatin1Char('0'))),
                 401);
        QCOMPARE(curlCode({}, url + QStringLiteral("/?token=") + *token), 303);
        QCOMPARE(
            curlCode({QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + *token},
                     url + QStringLiteral("/status.json")),
            200);
        QCOMPARE(curlCode({QStringLiteral("-b"), QStringLiteral("timelapse_watch=") + *token},
                          url + QStringLiteral("/status.json")),
                 200);
        QCOMPARE(
            curlCode({QStringLiteral("-X"), QStringLiteral("POST")}, url + QStringLiteral("/")),
            405);
    }
};

QTEST_GUILESS_MAIN(WatchProcessTest)
#include "tst_watchprocess.moc"
