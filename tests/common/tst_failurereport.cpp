/*
 * Replays short scripts of steps against a fresh FailureReport and collects the lines its callback
 * receives. A key's failure is told once, then stays quiet until that key succeeds, the report is
 * cleared or its detail changes. The data rows give the script and the lines expected, and one
 * test body runs each of them.
 */
#include "common/FailureReport.h"

#include <QTest>

// Each step is "fail KEY", "fail KEY DETAIL", "succeed KEY" or "clear"; a failure's
// line is "KEY DETAIL", so the lines told show which failures got through.
class tst_FailureReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tellsEachFailureOnce_data();
    void tellsEachFailureOnce();
};

void tst_FailureReport::tellsEachFailureOnce_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("told");
    QTest::newRow("repeats are quiet") << QStringList{"fail a", "fail a", "fail a"}
                                       << QStringList{"a"};
    QTest::newRow("keys apart") << QStringList{"fail a", "fail b", "fail a", "fail b"}
                                << QStringList{"a", "b"};
    QTest::newRow("told anew after working")
        << QStringList{"fail a", "succeed a", "fail a", "fail a"} << QStringList{"a", "a"};
    QTest::newRow("another key working keeps it quiet")
        << QStringList{"fail a", "succeed b", "fail a"} << QStringList{"a"};
    QTest::newRow("clear tells every key anew")
        << QStringList{"fail a", "fail b", "clear", "fail b", "fail a"}
        << QStringList{"a", "b", "b", "a"};
    // Just the last detail told is remembered for a key: going from 2 back to 1 is a change, so "a
    // 1" is told a second time.
    QTest::newRow("another detail is told, the same one is not")
        << QStringList{"fail a 1", "fail a 1", "fail a 2", "fail a 1", "fail a 1"}
        << QStringList{"a 1", "a 2", "a 1"};
}

void tst_FailureReport::tellsEachFailureOnce()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, told);
    QStringList lines;
    FailureReport report([&](const QString &line) { lines << line; });
    for (const QString &step : std::as_const(steps)) {
        const QStringList words = step.split(u' ');
        const QString key = words.value(1);
        if (words.first() == QLatin1String("fail")) {
            // value() gives an empty string past the end, so "fail a" fails with an empty detail.
            const QString detail = words.value(2);
            const qsizetype before = lines.size();
            const bool passed = report.fail(key, QStringList(words.mid(1)).join(u' '), detail);
            // The callback has to run inside fail(), since the returned flag is compared at once
            // with whether a line arrived.
            QCOMPARE(passed, lines.size() > before);
            // A repeat that was kept quiet still counts as failing.
            QVERIFY(report.isFailing(key));
        } else if (words.first() == QLatin1String("succeed")) {
            report.succeed(key);
            QVERIFY(!report.isFailing(key));
        } else {
            report.clear();
        }
    }
    QCOMPARE(lines, told);
}

QTEST_APPLESS_MAIN(tst_FailureReport)
#include "tst_failurereport.moc"
