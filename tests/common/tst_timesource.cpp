#include "common/TimeSource.h"

#include <QTest>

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
    }
};

QTEST_GUILESS_MAIN(TimeSourceTest)
#include "tst_timesource.moc"
