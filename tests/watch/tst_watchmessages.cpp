#include "common/TimeSource.h"
#include "watch/Outbox.h"
#include "watch/Webhook.h"
#include "Receiver.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>

#include <deque>

using namespace std::chrono_literals;

namespace {

// A sender that answers as told, at once, and notes when each try came.
struct ScriptedSender
{
    ManualTimeSource &time;
    std::deque<bool> answers; // none left: delivered
    QList<qint64> triedAtS;
    QStringList bodies;

    Outbox::Send send()
    {
        return [this](const QByteArray &body, Outbox::Done done) {
            triedAtS << time.elapsedMs() / 1000;
            bodies << QJsonDocument::fromJson(body).object().value("text").toString();
            const bool ok = answers.empty() || answers.front();
            if (!answers.empty())
                answers.pop_front();
            done(ok, ok ? QString() : QStringLiteral("HTTP 500"));
        };
    }
};

void runFor(ManualTimeSource &time, Outbox &box, std::chrono::seconds span)
{
    for (qint64 s = 0; s < span.count(); ++s) {
        time.advance(1s);
        box.poll();
    }
}

} // namespace

class WatchMessagesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A message that cannot be delivered is tried again after 5 s, then twice as long
    // each time up to 5 minutes, for an hour; then given up, with a line in the log.
    void retriesWithBackOffForAnHour_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<QList<qint64>>("tries");
        QTest::addColumn<int>("delivered");
        QTest::newRow("delivered at once") << 0 << QList<qint64>{0} << 1;
        QTest::newRow("twice not") << 2 << QList<qint64>{0, 5, 15} << 1;
        QTest::newRow("backs off to 5 min")
            << 8 << QList<qint64>{0, 5, 15, 35, 75, 155, 315, 615, 915} << 1;
        // 0, 5, 15, ... 915, then every 300 s: the last try within the hour is at 3315.
        QTest::newRow("given up after an hour") << 1000 << QList<qint64>{} << 0;
    }
    void retriesWithBackOffForAnHour()
    {
        QFETCH(int, failures);
        QFETCH(QList<qint64>, tries);
        QFETCH(int, delivered);
        ManualTimeSource time;
        ScriptedSender sender{time, std::deque<bool>(size_t(failures), false), {}, {}};
        QStringList log;
        Outbox box(time, sender.send(), [&log](const QString &line) { log << line; });
        box.add(QStringLiteral("run: ended"));
        runFor(time, box, 2h);
        QCOMPARE(box.delivered(), delivered);
        QVERIFY(box.idle());
        if (!tries.isEmpty())
            QCOMPARE(sender.triedAtS, tries);
        if (delivered == 0) {
            QCOMPARE(box.givenUp(), 1);
            QVERIFY(sender.triedAtS.back() <= 3600);
            QVERIFY(log.back().startsWith(QStringLiteral("message given up after")));
            QVERIFY(log.back().endsWith(QStringLiteral("run: ended")));
        }
        QCOMPARE(log.size(), failures > 0 ? sender.triedAtS.size() - delivered : 0);
    }

    // Messages go in order, one on the wire at a time; a message behind one that fails
    // waits for it.
    void keepsOrder()
    {
        ManualTimeSource time;
        ScriptedSender sender{time, {false}, {}, {}};
        Outbox box(time, sender.send(), [](const QString &) {});
        box.add(QStringLiteral("one"));
        box.add(QStringLiteral("two"));
        QCOMPARE(sender.bodies, QStringList{"one"});
        runFor(time, box, 10s);
        QCOMPARE(sender.bodies, (QStringList{"one", "one", "two"}));
        QCOMPARE(Outbox::body(QStringLiteral("a \"b\"")),
                 QByteArray("{\"text\":\"a \\\"b\\\"\"}"));
    }

    // The real post, to a receiver on loopback that answers 200, 500 or not at all (no
    // one listening). A send never waits.
    void postsToAReceiver_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<QString>("why");
        QTest::newRow("answers 200") << "ok" << true << "";
        QTest::newRow("answers 500") << "fail" << false << "HTTP 500";
        QTest::newRow("down") << "down" << false << "connection refused";
    }
    void postsToAReceiver()
    {
        QFETCH(QString, mode);
        QFETCH(bool, delivered);
        QFETCH(QString, why);
        Receiver receiver;
        int port = 0;
        if (mode == QLatin1String("down")) {
            QTcpServer taken;
            QVERIFY(taken.listen(QHostAddress::LocalHost));
            port = taken.serverPort(); // free again once closed
        } else {
            if (!receiver.start(mode))
                QSKIP("no python3 here for the receiver");
            port = receiver.port();
        }
        Webhook hook(QUrl(QStringLiteral("http://127.0.0.1:%1/hooks/secret-token").arg(port)));
        std::optional<bool> got;
        QString gotWhy;
        QElapsedTimer took;
        took.start();
        hook.send(Outbox::body(QStringLiteral("run: started")), [&](bool ok, const QString &w) {
            got = ok;
            gotWhy = w;
        });
        QVERIFY(took.elapsed() < 100);
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 10000);
        QCOMPARE(*got, delivered);
        QCOMPARE(gotWhy, why);
        QVERIFY(!gotWhy.contains(QStringLiteral("secret")));
        if (mode != QLatin1String("down"))
            QCOMPARE(receiver.texts(), QStringList{"run: started"});
    }

    // A receiver that takes 30 s holds nothing up: the send returns at once and the
    // event loop goes on while it waits.
    void slowReceiverHoldsNothingUp()
    {
        Receiver receiver;
        if (!receiver.start(QStringLiteral("slow")))
            QSKIP("no python3 here for the receiver");
        auto hook = std::make_unique<Webhook>(
            QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(receiver.port())));
        bool answered = false;
        QElapsedTimer took;
        took.start();
        hook->send(Outbox::body(QStringLiteral("slow")), [&](bool, const QString &) {
            answered = true;
        });
        QVERIFY(took.elapsed() < 100);
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(10);
        QVERIFY(receiver.waitFor(1, 10000));
        QTest::qWait(300);
        QVERIFY(!answered);
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        hook.reset(); // the post still waiting is dropped with it
    }

    void refusesURLsItCannotUse_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("fault");
        QTest::newRow("https") << "https://hooks.example/services/T/B/x" << "";
        QTest::newRow("ftp") << "ftp://hooks.example/x" << "not an http or https URL";
        QTest::newRow("no host") << "https:///x" << "no host in the URL";
        QTest::newRow("text") << "hooks" << "not an http or https URL";
    }
    void refusesURLsItCannotUse()
    {
        QFETCH(QString, url);
        QFETCH(QString, fault);
        QCOMPARE(Webhook::fault(QUrl(url, QUrl::StrictMode)), fault);
    }
};

QTEST_GUILESS_MAIN(WatchMessagesTest)
#include "tst_watchmessages.moc"
