#include "common/DateTimeText.h"
#include "common/TimeSource.h"

#include <QTest>

#include <ctime>

using namespace std::chrono_literals;

class TimeSourceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void manualClockMovesOnlyWhenToldOrSleeping()
    {
        ManualTimeSource time(QDateTime(QDate(2011, 3, 7), QTime(14, 5, 9, 700)));
        QCOMPARE(time.now(), QDateTime(QDate(2011, 3, 7), QTime(14, 5, 9)));
        time.sleep(200ms);
        QCOMPARE(time.elapsedMs(), 200);
        QCOMPARE(time.now().time(), QTime(14, 5, 9)); // whole seconds, fraction dropped
        time.sleep(800ms);
        QCOMPARE(time.now().time(), QTime(14, 5, 10));
        time.advance(1h);
        QCOMPARE(time.now().time(), QTime(15, 5, 10));
        QCOMPARE(time.totalSleptMs(), 1000);
        // A finer sleep moves the manual clock by whole milliseconds, rounded up, and the
        // hook sees them.
        std::chrono::milliseconds seen{};
        time.setOnSleep([&](std::chrono::milliseconds d) { seen = d; });
        time.sleepUs(1500us);
        QCOMPARE(seen, 2ms);
        QCOMPARE(time.totalSleptMs(), 1002);
        QCOMPARE(time.elapsedUs(), std::chrono::milliseconds(time.elapsedMs()));
    }

    void processEventsRunsTheHook()
    {
        ManualTimeSource time;
        int calls = 0;
        time.setOnProcessEvents([&] { ++calls; });
        time.processEvents();
        time.processEvents();
        QCOMPARE(calls, 2);
        QCOMPARE(time.processEventsCount(), 2);
    }

    void systemClockHasWholeSeconds()
    {
        SystemTimeSource time;
        QCOMPARE(time.now().time().msec(), 0);
        const qint64 before = time.elapsedMs();
        time.sleep(5ms);
        QVERIFY(time.elapsedMs() - before >= 5);
        // To the microsecond: never short of the time asked for.
        for (auto d : {1500us, 250us, 3001us}) {
            const auto from = time.elapsedUs();
            time.sleepUs(d);
            QVERIFY(time.elapsedUs() - from >= d);
        }
    }

    // The lead settles near the latest wakes, one far out of line moves it only
    // halfway and never past the bound, and wakes on time bring it back down.
    void wakeLeadFollowsLateWakes()
    {
        WakeLead lead;
        QCOMPARE(lead.lead(), 0us);
        for (int i = 0; i < 20; ++i)
            lead.woke(i % 2 ? 150us : 250us);
        QVERIFY2(lead.lead() >= 200us && lead.lead() <= 250us,
                 QByteArray::number(qint64(lead.lead().count())));
        const auto settled = lead.lead();
        lead.woke(1000us);
        QCOMPARE(lead.lead(), settled + (1000us - settled) / 2);
        lead.woke(1h);
        QCOMPARE(lead.lead(), WakeLead::Bound);
        for (int i = 0; i < 100; ++i)
            lead.woke(0us);
        QVERIFY(lead.lead() < 10us);
        lead.woke(-5ms); // a clock read out of order
        QCOMPARE(lead.lead(), 0us);
    }

    // Local time without asking the system at every read: the texts stay those of the
    // system's local time, in a zone a fraction of an hour off UTC too.
    void systemClockReadsLocalTime_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("utc") << QByteArray("UTC0");
        QTest::newRow("half hour east") << QByteArray("XYZ-5:30");
        QTest::newRow("west with summer time") << QByteArray("EST5EDT,M3.2.0,M11.1.0");
    }
    void systemClockReadsLocalTime()
    {
        QFETCH(QByteArray, zone);
        const QByteArray saved = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
        SystemTimeSource time;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const QDateTime system = QDateTime::currentDateTime();
            const QDateTime ours = time.now();
            if (system.toSecsSinceEpoch() != ours.toSecsSinceEpoch())
                continue; // a second turned between the two reads
            QCOMPARE(DateTimeText::dateAndTime(ours), DateTimeText::dateAndTime(system));
            QCOMPARE(ours.offsetFromUtc(), system.offsetFromUtc());
            break;
        }
        QVERIFY(qAbs(time.msecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()) < 1000);
        if (saved.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved);
        tzset();
    }
};

QTEST_GUILESS_MAIN(TimeSourceTest)
#include "tst_timesource.moc"
