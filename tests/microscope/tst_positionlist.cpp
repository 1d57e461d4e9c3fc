/*
 * Checks the position list in memory: how a record is shown as text, how records are added,
 * replaced and removed, and how a list is saved to a numbered subset slot. Records are numbered
 * from 1 and stay without gaps after a removal. A call that would pass the limit of 32767, or that
 * names a slot outside the allowed ones, returns false and changes nothing.
 */
#include "microscope/PositionList.h"
#include "microscope/PositionSubsets.h"

#include <QTest>

class tst_PositionList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listLine_data();
    void listLine();
    void recordsAreCopiesNumberedFromOne();
    void removeAndReplaceKeepTheOthersInOrder();
    void holdsAtMost32767Records();
    void subsetSlotsAreSnapshots();
};

void tst_PositionList::listLine_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("z");
    QTest::addColumn<QString>("line");
    QTest::newRow("example") << 1520.5 << -310.0 << 3702.25
                             << QStringLiteral("X:1520.5  Y:-310  Z:3702.25");
    QTest::newRow("zeros, no minus zero") << 0.0 << -0.0 << 0.0
                                          << QStringLiteral("X:0  Y:0  Z:0");
    // The second value has six digits before the point, which leaves nine after it: .789012345678
    // is rounded to .789012346.
    QTest::newRow("15 significant digits") << 1.0 / 3.0 << 123456.789012345678 << 1e-7
                                           << QStringLiteral("X:0.333333333333333  "
                                                             "Y:123456.789012346  Z:1e-07");
    QTest::newRow("no thousands separator") << 1234567.0 << 60.0 << -0.5
                                            << QStringLiteral("X:1234567  Y:60  Z:-0.5");
}

void tst_PositionList::listLine()
{
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, z);
    QFETCH(QString, line);
    QCOMPARE(PositionList::listLine({x, y, z}), line);
}

void tst_PositionList::recordsAreCopiesNumberedFromOne()
{
    PositionList list;
    Position p{1, 2, 3};
    QVERIFY(list.append(p));
    // Changing p after the append must not reach record 1, which keeps x = 1.
    p.x = 9;
    QVERIFY(list.append(p));
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.at(1), (Position{1, 2, 3}));
    QCOMPARE(list.at(2), (Position{9, 2, 3}));
    QCOMPARE(list.lines(),
             (QStringList{QStringLiteral("X:1  Y:2  Z:3"), QStringLiteral("X:9  Y:2  Z:3")}));
}

void tst_PositionList::removeAndReplaceKeepTheOthersInOrder()
{
    PositionList list;
    for (int i = 1; i <= 3; ++i)
        list.append({double(i), 0, 0});
    // Record 3 moves down to number 2, so a caller that removes several records by number should
    // go from the highest down.
    list.remove(2);
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.at(1).x, 1.0);
    QCOMPARE(list.at(2).x, 3.0);
    list.replace(2, {7, 8, 9});
    QCOMPARE(list.at(1).x, 1.0);
    QCOMPARE(list.at(2), (Position{7, 8, 9}));
}

void tst_PositionList::holdsAtMost32767Records()
{
    PositionList list;
    QList<Position> many(PositionList::MaxCount, Position{1, 1, 1});
    QVERIFY(list.assign(many));
    QCOMPARE(list.count(), 32767);
    // The list is exactly full here; the refused append neither drops an old record nor overwrites
    // the last.
    QVERIFY(!list.append({2, 2, 2}));
    QCOMPARE(list.count(), 32767);
    QCOMPARE(list.at(32767).x, 1.0);

    many.append(Position{});
    PositionList other;
    other.append({5, 5, 5});
    // With 32768 records the assign is refused as a whole, and the one record already in the list
    // stays.
    QVERIFY(!other.assign(many));
    QCOMPARE(other.count(), 1);
}

void tst_PositionList::subsetSlotsAreSnapshots()
{
    PositionSubsets subsets;
    PositionList list;
    list.append({1, 2, 3});
    QVERIFY(subsets.save(2, list, {1, 8, 1, 48}));
    // The slot was saved before this append, so it still holds one record.
    list.append({4, 5, 6});
    QCOMPARE(subsets.records(2).count(), 1);
    QCOMPARE(subsets.ranges(2)->columnTo, 48.0);
    // A slot never saved has no ranges and an empty list, so a caller can tell it from one saved
    // with no records.
    QVERIFY(!subsets.ranges(1).has_value());
    QCOMPARE(subsets.records(1).count(), 0);
    // Reading a slot number that save refuses gives an empty list, not a failure.
    for (int slot : {0, 4, -1}) {
        QVERIFY(!subsets.save(slot, list, {}));
        QCOMPARE(subsets.records(slot).count(), 0);
    }
}

// No application object is made: these tests need neither an event loop nor a display.
QTEST_APPLESS_MAIN(tst_PositionList)
#include "tst_positionlist.moc"
