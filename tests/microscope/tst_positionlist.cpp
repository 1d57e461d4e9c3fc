/*
 * Checks the position list in memory: the text shown for a record, the rules for names, and the
 * numbering and size limit of the list. It also checks the numbered slots of PositionSubsets,
 * which save a copy of a list together with four range values. Record numbers start at 1
 * throughout. Calls that would break a limit return false and leave what was there as it was.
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
    void namedListLineHasTheNameAfterIt();
    void names_data();
    void names();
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
    // Minus zero equals zero in a comparison but would print as "-0", so it needs a row of its
    // own.
    QTest::newRow("zeros, no minus zero") << 0.0 << -0.0 << 0.0
                                          << QStringLiteral("X:0  Y:0  Z:0");
    // 123456.789012345678 becomes 123456.789012346, six digits before the point and nine after.
    // The display is rounded, so it is no source for the exact value.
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
    // The name is left out of the braces and stays empty, so the line ends after Z.
    QCOMPARE(PositionList::listLine({x, y, z}), line);
}

void tst_PositionList::namedListLineHasTheNameAfterIt()
{
    QCOMPARE(PositionList::listLine({1520.5, -310, 3702.25, QStringLiteral("C7")}),
             QStringLiteral("X:1520.5  Y:-310  Z:3702.25  Name:C7"));
    PositionList list;
    list.append({1, 2, 3});
    list.append({4, 5, 6, QStringLiteral("chip B, ch 3")});
    QCOMPARE(list.lines(), (QStringList{QStringLiteral("X:1  Y:2  Z:3"),
                                        QStringLiteral("X:4  Y:5  Z:6  Name:chip B, ch 3")}));
    // Without a name the record is shown as "pos" and the number passed in; with one, as in the
    // next line, the number has no effect.
    QCOMPARE(PositionList::shownName(list.at(1), 1), QStringLiteral("pos1"));
    QCOMPARE(PositionList::shownName(list.at(2), 2), QStringLiteral("chip B, ch 3"));
    // A name is part of the record.
    QVERIFY(list.at(2) != (Position{4, 5, 6}));
}

void tst_PositionList::names_data()
{
    // Rows with a fault leave kept empty, because names() does not look at it for them.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("fault");
    const QString control = QStringLiteral("holds a line break or a control character");
    const QString tooLong = QStringLiteral("is longer than 64 characters");
    const QString letters64(64, QLatin1Char('w'));
    // Characters, not UTF-16 units: each of these is two.
    QString clefs;
    // The 64 clefs take 128 UTF-16 units, so a limit on QString::size() would wrongly refuse the
    // row that uses them.
    for (int i = 0; i < 64; ++i)
        clefs += QString::fromUcs4(U"\U0001D11E", 1);

    QTest::newRow("none") << QString() << QString() << QString();
    QTest::newRow("spaces only are none") << QStringLiteral("   ") << QString() << QString();
    QTest::newRow("a well") << QStringLiteral("H12") << QStringLiteral("H12") << QString();
    QTest::newRow("spaces around go") << QStringLiteral("  chip B ch 3 ")
                                      << QStringLiteral("chip B ch 3") << QString();
    QTest::newRow("punctuation and accents")
        << QStringLiteral("Kanal 3, Zelle \"ä\" (µ-Chip)")
        << QStringLiteral("Kanal 3, Zelle \"ä\" (µ-Chip)") << QString();
    QTest::newRow("64 characters") << letters64 << letters64 << QString();
    QTest::newRow("64 characters of two units") << clefs << clefs << QString();
    // The joiner U+200D is an invisible format character and must pass, while U+202E below, of the
    // same Unicode category, must not. Refusing the whole category would break names with joined
    // emoji.
    QTest::newRow("joined emoji") << QString::fromUcs4(U"well \U0001F469\u200D\U0001F52C")
                                  << QString::fromUcs4(U"well \U0001F469\u200D\U0001F52C")
                                  << QString();
    QTest::newRow("65 characters") << letters64 + QLatin1Char('w') << QString() << tooLong;
    // The character stands between others so that trimming the ends cannot remove it before the
    // check sees it.
    QTest::newRow("line feed") << QStringLiteral("A1\nA2") << QString() << control;
    QTest::newRow("carriage return") << QStringLiteral("A1\rA2") << QString() << control;
    QTest::newRow("tab inside") << QStringLiteral("A1\tA2") << QString() << control;
    QTest::newRow("delete") << QStringLiteral("A\x7f") << QString() << control;
    QTest::newRow("line separator") << QStringLiteral("A1\u2028A2") << QString() << control;
    QTest::newRow("text turned right to left") << QStringLiteral("A\u202E1") << QString()
                                               << control;
    // D834 is the first half of a pair and needs a second half after it; here an x follows.
    QTest::newRow("unpaired surrogate") << QString(QChar(0xD834)) + QStringLiteral("x")
                                        << QString() << control;
}

void tst_PositionList::names()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(QString, fault);
    // Cleaning comes first, so nameFault judges the name without the spaces around it.
    const QString clean = PositionList::cleanName(typed);
    QCOMPARE(PositionList::nameFault(clean), fault);
    if (fault.isEmpty())
        QCOMPARE(clean, kept);
}

void tst_PositionList::recordsAreCopiesNumberedFromOne()
{
    PositionList list;
    Position p{1, 2, 3};
    QVERIFY(list.append(p));
    // Changes the caller's record after it was added; record 1 must still have x = 1.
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
    // Records after the removed one move up: the one with x = 3 was number 3 and is now number 2,
    // so the replace below hits it. A number kept from before a removal may point to another
    // record.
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
    // Parentheses choose the constructor with a count and a value. The value is not the default,
    // so the check of record 32767 shows that the last one was really copied.
    QList<Position> many(PositionList::MaxCount, Position{1, 1, 1});
    QVERIFY(list.assign(many));
    QCOMPARE(list.count(), 32767);
    QVERIFY(!list.append({2, 2, 2}));
    QCOMPARE(list.count(), 32767);
    QCOMPARE(list.at(32767).x, 1.0);

    // Now 32768 records, one over the limit. The assign is refused as a whole, and the list keeps
    // the one record it had.
    many.append(Position{});
    PositionList other;
    other.append({5, 5, 5});
    QVERIFY(!other.assign(many));
    QCOMPARE(other.count(), 1);
}

void tst_PositionList::subsetSlotsAreSnapshots()
{
    PositionSubsets subsets;
    PositionList list;
    list.append({1, 2, 3});
    QVERIFY(subsets.save(2, list, {1, 8, 1, 48}));
    // The list grows to two records after the save, but slot 2 must still hold one.
    list.append({4, 5, 6});
    QCOMPARE(subsets.records(2).count(), 1);
    QCOMPARE(subsets.ranges(2)->columnTo, 48.0);
    // A slot not saved to has no ranges and gives an empty list.
    QVERIFY(!subsets.ranges(1).has_value());
    QCOMPARE(subsets.records(1).count(), 0);
    // Numbers outside the slots are refused on saving and read as empty. The list holds two
    // records here, so a count of 0 shows that nothing was stored.
    for (int slot : {0, 4, -1}) {
        QVERIFY(!subsets.save(slot, list, {}));
        QCOMPARE(subsets.records(slot).count(), 0);
    }
}

// Runs without an application object, so a test added here cannot count on an event loop.
QTEST_APPLESS_MAIN(tst_PositionList)
#include "tst_positionlist.moc"
