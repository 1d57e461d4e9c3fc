/*
 * Checks the grid of stage positions that is spanned between up to eight reference points, in its
 * values, its order and its well names. The expected values come from an independent model: one
 * helper lists the nodes as row and column in the order of travel, another computes a node's
 * position from its block's corner, and a third compares both with the calculator's records one by
 * one. The remaining tests cover empty grids, refused counts, overflowing distances and the
 * letters of the rows.
 */
#include "microscope/GridCalculator.h"

#include <QSet>
#include <QTest>

#include <cmath>

// Lets the counts be a column type of the test tables, which Qt Test stores by metatype.
Q_DECLARE_METATYPE(GridCounts)

namespace {

using Node = std::pair<int, int>; // grid row, grid column

// Reference points that lie on no common plane, with Z as uneven as X and Y, so that
// each block must use its own points and every coordinate is checked.
GridReferences unevenReferences()
{
    GridReferences g;
    g[GridPoint::A1] = {100.5, -20.25, 3000.0};
    g[GridPoint::A2] = {1300.75, 15.5, 3012.5};
    g[GridPoint::A3] = {2450.0, 70.0, 2990.0};
    g[GridPoint::B1] = {80.0, 990.0, 3020.0};
    g[GridPoint::B2] = {1290.0, 1010.0, 3033.0};
    g[GridPoint::B3] = {2470.5, 1060.5, 3001.0};
    g[GridPoint::C1] = {60.25, 2105.0, 3044.0};
    g[GridPoint::C2] = {1275.0, 2120.0, 3050.5};
    g[GridPoint::C3] = {9999.0, 9999.0, 9999.0}; // takes no part
    return g;
}

// Computes a + fb * b + fc * c for each coordinate; closedForm passes a corner and two edges with
// the fraction to go along each.
Position add(const Position &a, const Position &b, double fb, const Position &c, double fc)
{
    return {a.x + fb * b.x + fc * c.x, a.y + fb * b.y + fc * c.y, a.z + fb * b.z + fc * c.z};
}

Position diff(const Position &a, const Position &b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// The grid node in exact-arithmetic form: each block spanned from its own corner.
Position closedForm(const GridReferences &g, const GridCounts &c, int r, int j)
{
    // The shared row B and column 2 belong to the upper and left blocks. If the second band is
    // absent, with a count of 0, this is true for every row and the lower formulas are not
    // reached.
    const bool upper = r < c.rowsAB;
    const bool left = j < c.cols12;
    // Steps past row B: with rowsAB = 3, row 3 gives 1 and row 4 gives 2, which for rowsBC = 3 is
    // the whole way to C.
    const int s = r - c.rowsAB + 1;
    const int jr = j - c.cols12 + 1;
    // Steps are one fewer than rows. These are doubles on purpose, so that r / rowsAB below is a
    // fraction: 1 / 2 gives 0.5, where integers would give 0.
    const double rowsAB = c.rowsAB - 1;
    const double rowsBC = c.rowsBC - 1;
    const double cols12 = c.cols12 - 1;
    const double cols23 = c.cols23 - 1;
    using P = GridPoint;
    if (upper && left)
        return add(g[P::A1], diff(g[P::B1], g[P::A1]), r / rowsAB, diff(g[P::A2], g[P::A1]),
                   j / cols12);
    if (upper)
        return add(g[P::A2], diff(g[P::B2], g[P::A2]), r / rowsAB, diff(g[P::A3], g[P::A2]),
                   jr / cols23);
    if (left)
        return add(g[P::B1], diff(g[P::C1], g[P::B1]), s / rowsBC, diff(g[P::B2], g[P::B1]),
                   j / cols12);
    return add(g[P::B2], diff(g[P::C2], g[P::B2]), s / rowsBC, diff(g[P::B3], g[P::B2]),
               jr / cols23);
}

// Rows over columns 1 to K-1, even rows left to right, odd rows right to left, then
// column 0 from the bottom up.
QList<Node> serpentine(int rows, int columns)
{
    QList<Node> nodes;
    for (int r = 0; r < rows; ++r) {
        for (int m = 1; m < columns; ++m)
            nodes.append({r, r % 2 == 0 ? m : columns - m});
    }
    for (int r = rows - 1; r >= 0; --r)
        nodes.append({r, 0});
    return nodes;
}

bool near(double a, double b)
{
    // Relative to the expected value b, but never tighter than 1e-9, so that values near 0 can
    // pass. At 3000 it allows 3e-6, enough for sums rounded in a different order.
    return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
}

void compareNodes(const GridResult &result, const GridReferences &g, const GridCounts &c,
                  const QList<Node> &nodes)
{
    QVERIFY2(!result.refused(), qPrintable(result.refusal));
    // Comes before the loop, which indexes the records by the nodes' count.
    QCOMPARE(result.positions.size(), nodes.size());
    for (int i = 0; i < nodes.size(); ++i) {
        const Position want = closedForm(g, c, nodes[i].first, nodes[i].second);
        const Position got = result.positions[i];
        QVERIFY2(near(got.x, want.x) && near(got.y, want.y) && near(got.z, want.z),
                 qPrintable(QStringLiteral("record %1, node (%2,%3): %4 wanted %5")
                                .arg(i + 1)
                                .arg(nodes[i].first)
                                .arg(nodes[i].second)
                                .arg(PositionList::listLine(got), PositionList::listLine(want))));
    }
}

} // namespace

// The cases with tables follow Qt Test's rule: the _data slot fills the rows and its partner runs
// once for each.
class tst_GridCalculator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultsGiveFourRecordsByTheirOwnExpressions();
    void threeByThreeInSerpentineOrder();
    void twoRowBands();
    void fourBlocksFollowTheClosedFormAndCloseTheLoop();
    void emptyGrids_data();
    void emptyGrids();
    void refusedCounts_data();
    void refusedCounts();
    void largestGridIsAccepted();
    void referencesTooFarApart_data();
    void referencesTooFarApart();
    void rowLetters_data();
    void rowLetters();
    void wellsNameTheNodesInTheirOrder_data();
    void wellsNameTheNodesInTheirOrder();
};

void tst_GridCalculator::defaultsGiveFourRecordsByTheirOwnExpressions()
{
    // Values whose differences round, so the expressions' order shows in the results.
    GridReferences g;
    g[GridPoint::A1] = {0.1, 0.7, 1.1};
    g[GridPoint::A2] = {0.7, 0.3, 2.2};
    g[GridPoint::B1] = {0.3, 0.1, 3.3};
    // The default counts span one block with two rows and two columns, so the order is the node at
    // A2, the one opposite A1, then B1 and A1.
    const GridResult result = GridCalculator::calculate(g, GridCounts{});
    QVERIFY(!result.refused());
    QCOMPARE(result.positions.size(), 4);
    const Position &A1 = g[GridPoint::A1];
    const Position &A2 = g[GridPoint::A2];
    const Position &B1 = g[GridPoint::B1];
    // Builds a Position by calling f for x, y and z in turn, so each expected expression is
    // written once and used for all three coordinates.
    auto each = [](auto f) { return Position{f(0), f(1), f(2)}; };
    auto c = [](const Position &p, int k) { return k == 0 ? p.x : k == 1 ? p.y : p.z; };
    // The steps are taken as A1 minus its neighbour and then subtracted, which may round otherwise
    // than adding the opposite step. The second record has x = 0.7 - (0.1 - 0.3), about 0.9.
    const QList<Position> want = {
        each([&](int k) { return c(A1, k) - (c(A1, k) - c(A2, k)); }),
        each([&](int k) { return c(A2, k) - (c(A1, k) - c(B1, k)); }),
        B1,
        each([&](int k) { return c(B1, k) + (c(A1, k) - c(B1, k)); }),
    };
    for (int i = 0; i < 4; ++i)
        QCOMPARE(result.positions[i], want[i]);
}

void tst_GridCalculator::threeByThreeInSerpentineOrder()
{
    const GridReferences g = unevenReferences();
    // Counts are given as rowsAB, rowsBC, cols12, cols23; the zeros leave out the second bands, so
    // only A1, A2 and B1 matter.
    const GridCounts c{3, 0, 3, 0};
    // Written out by hand rather than taken from serpentine(), so that the helper's order is
    // checked here against a plain list too.
    const QList<Node> order = {{0, 1}, {0, 2}, {1, 2}, {1, 1}, {2, 1},
                               {2, 2}, {2, 0}, {1, 0}, {0, 0}};
    compareNodes(GridCalculator::calculate(g, c), g, c, order);
}

void tst_GridCalculator::twoRowBands()
{
    const GridReferences g = unevenReferences();
    // The bands share row B, so 2 and 3 rows make 4, not 5. With two columns each row has a single
    // node before the way back begins.
    const GridCounts c{2, 3, 2, 0};
    const QList<Node> order = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {3, 0}, {2, 0}, {1, 0}, {0, 0}};
    const GridResult result = GridCalculator::calculate(g, c);
    compareNodes(result, g, c, order);
    // The closing column passes C1, the node between C1 and B1, B1 and ends on A1.
    QCOMPARE(result.positions[4], g[GridPoint::C1]);
    // Record 6 is the end of the first band and record 4 that of the second; both must be the
    // reference points themselves.
    QCOMPARE(result.positions[6], g[GridPoint::B1]);
}

void tst_GridCalculator::fourBlocksFollowTheClosedFormAndCloseTheLoop()
{
    const GridReferences g = unevenReferences();
    const GridCounts c{3, 3, 3, 3};
    const GridResult result = GridCalculator::calculate(g, c);
    // 3 + 3 - 1 = 5 rows and columns, with the shared row B and column 2 counted once.
    compareNodes(result, g, c, serpentine(5, 5));
    QCOMPARE(result.positions.size(), 25);
    QCOMPARE(result.positions.last(), g[GridPoint::A1]);

    // Uneven band sizes, and an odd number of rows so the last serpentine row runs
    // left to right.
    const GridCounts wide{4, 4, 5, 3};
    // 4 + 4 - 1 = 7 rows and 5 + 3 - 1 = 7 columns; the differing bands would show a step divided
    // by the other band's count.
    compareNodes(GridCalculator::calculate(g, wide), g, wide, serpentine(7, 7));
}

void tst_GridCalculator::emptyGrids_data()
{
    QTest::addColumn<GridCounts>("counts");
    // A direction without any band gives a grid of no records, which is a valid answer and not a
    // refusal.
    QTest::newRow("no rows") << GridCounts{0, 0, 2, 0};
    QTest::newRow("no columns") << GridCounts{2, 0, 0, 0};
    QTest::newRow("nothing") << GridCounts{0, 0, 0, 0};
}

void tst_GridCalculator::emptyGrids()
{
    QFETCH(GridCounts, counts);
    const GridResult result = GridCalculator::calculate(unevenReferences(), counts);
    QVERIFY(!result.refused());
    QVERIFY(result.positions.isEmpty());
}

void tst_GridCalculator::refusedCounts_data()
{
    QTest::addColumn<GridCounts>("counts");
    QTest::addColumn<QString>("refusal");
    // A band of one row would have to hold two reference rows at once, and its step would divide
    // by 1 - 1 = 0. A count of 0 differs: it means no band.
    const QString rows1 = QStringLiteral("Error: # rows must not be 1");
    const QString cols1 = QStringLiteral("Error: # columns must not be 1");
    QTest::newRow("rowsAB 1") << GridCounts{1, 0, 2, 0} << rows1;
    QTest::newRow("rowsBC 1") << GridCounts{2, 1, 2, 0} << rows1;
    QTest::newRow("cols12 1") << GridCounts{2, 0, 1, 0} << cols1;
    QTest::newRow("cols23 1") << GridCounts{2, 0, 2, 1} << cols1;
    QTest::newRow("rows negative") << GridCounts{-3, 0, 2, 0}
                                   << QStringLiteral("Error: # rows must not be negative");
    QTest::newRow("columns negative")
        << GridCounts{2, 0, 2, -2} << QStringLiteral("Error: # columns must not be negative");
    QTest::newRow("one record too many")
        << GridCounts{32768, 0, 2, 0}
        << QStringLiteral("Error: a grid of 32768 x 2 positions is more than the list holds "
                          "(32767)");
    // The total must be formed in more than 32 bits: 2147483647 + 2147483647 - 1 = 4294967293. Its
    // square is also beyond a signed 64-bit integer, so the limit cannot be tested on a plain
    // signed product.
    QTest::newRow("counts at the 32-bit limit")
        << GridCounts{2147483647, 2147483647, 2147483647, 2147483647}
        << QStringLiteral("Error: a grid of 4294967293 x 4294967293 positions is more "
                          "than the list holds (32767)");
}

void tst_GridCalculator::refusedCounts()
{
    QFETCH(GridCounts, counts);
    QFETCH(QString, refusal);
    const GridResult result = GridCalculator::calculate(unevenReferences(), counts);
    QCOMPARE(result.refusal, refusal);
    QVERIFY(result.positions.isEmpty());
}

void tst_GridCalculator::largestGridIsAccepted()
{
    // 217 rows of 151 columns is exactly 32767 records.
    const GridResult result = GridCalculator::calculate(unevenReferences(), {217, 0, 151, 0});
    QVERIFY(!result.refused());
    QCOMPARE(result.positions.size(), 32767);
    const Position last = result.positions.last();
    const Position A1 = unevenReferences()[GridPoint::A1];
    // The way back ends on A1 after 216 steps, so rounding is allowed for instead of asking for
    // equality.
    QVERIFY(near(last.x, A1.x) && near(last.y, A1.y) && near(last.z, A1.z));
}

void tst_GridCalculator::referencesTooFarApart_data()
{
    QTest::addColumn<GridPoint>("point");
    QTest::addColumn<GridCounts>("counts");
    QTest::addColumn<bool>("refused");
    // A2 at the other end of the doubles from A1: the column step overflows.
    QTest::newRow("used step") << GridPoint::A2 << GridCounts{} << true;
    QTest::newRow("used step, lower band") << GridPoint::C1 << GridCounts{2, 3, 2, 0} << true;
    // The step of a band that is not there overflows but is never used.
    QTest::newRow("absent band") << GridPoint::A3 << GridCounts{} << false;
}

void tst_GridCalculator::referencesTooFarApart()
{
    QFETCH(GridPoint, point);
    QFETCH(GridCounts, counts);
    QFETCH(bool, refused);
    GridReferences g;
    g[GridPoint::A1] = {1.5e308, 0, 0};
    // The other points lie close to A1 in x, 1e300 apart at most, so their steps stay finite and
    // only the row's point can overflow.
    g[GridPoint::B1] = {1.5e308, 100, 0};
    g[GridPoint::B2] = {1.5e308 - 1e300, 100, 0};
    g[GridPoint::A2] = {1.5e308 - 1e300, 0, 0};
    // Set last, because it replaces one of the points above when the row names A2.
    g[point] = {-1.5e308, 0, 0};
    const GridResult result = GridCalculator::calculate(g, counts);
    if (refused) {
        QCOMPARE(result.refusal, QStringLiteral("Error: the reference points lie too far "
                                                "apart to calculate a grid"));
        QVERIFY(result.positions.isEmpty());
    } else {
        QVERIFY2(!result.refused(), qPrintable(result.refusal));
        QCOMPARE(result.positions.size(), 4);
        // The overflow lies in x alone, so a step from the absent band would show there as an
        // infinity or a NaN.
        for (const Position &p : result.positions)
            QVERIFY(std::isfinite(p.x));
    }
}

void tst_GridCalculator::rowLetters_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("letters");
    // The numbers stand on both sides of each change in length. There is no letter for zero, so
    // after Z comes AA and not BA: 26 gives 26 / 26 - 1 = 0, an A, followed by 26 % 26 = 0,
    // another A.
    const std::pair<int, const char *> rows[] = {{0, "A"},   {1, "B"},    {7, "H"},
                                                 {15, "P"},  {25, "Z"},   {26, "AA"},
                                                 {27, "AB"}, {51, "AZ"},  {52, "BA"},
                                                 {701, "ZZ"}, {702, "AAA"}};
    for (const auto &[row, letters] : rows)
        QTest::addRow("%d", row) << row << QString::fromLatin1(letters);
}

void tst_GridCalculator::rowLetters()
{
    QFETCH(int, row);
    QFETCH(QString, letters);
    QCOMPARE(GridCalculator::rowLetters(row), letters);
    // Columns go in from 0 and are named from 1, so 11 becomes 12; the row has no such shift, as 0
    // is already A.
    QCOMPARE(GridCalculator::wellName(row, 11), letters + QStringLiteral("12"));
}

void tst_GridCalculator::wellsNameTheNodesInTheirOrder_data()
{
    QTest::addColumn<GridCounts>("counts");
    QTest::addColumn<int>("wells");
    for (const PlateSize &plate : GridCalculator::Plates) {
        // Each plate is spanned as one block, and its wells must equal rows times columns for the
        // size check to pass.
        QTest::addRow("%d wells", plate.wells)
            << GridCounts{plate.rows, 0, plate.columns, 0} << plate.wells;
    }
    QTest::newRow("past Z") << GridCounts{30, 0, 3, 0} << 90;
    // 3 + 4 - 1 = 6 rows by 3 + 3 - 1 = 5 columns, so names must run on across the bands instead
    // of starting again in each.
    QTest::newRow("four blocks") << GridCounts{3, 4, 3, 3} << 6 * 5;
}

void tst_GridCalculator::wellsNameTheNodesInTheirOrder()
{
    QFETCH(GridCounts, counts);
    QFETCH(int, wells);
    const GridReferences g = unevenReferences();
    const GridResult plain = GridCalculator::calculate(g, counts);
    const GridResult named = GridCalculator::calculate(g, counts, GridNames::Wells);
    QVERIFY2(!named.refused(), qPrintable(named.refusal));
    QCOMPARE(named.positions.size(), wells);

    // An absent band shares no row, so the 1 is taken off only when both bands are there.
    const int rows = counts.rowsBC == 0 ? counts.rowsAB : counts.rowsAB + counts.rowsBC - 1;
    const int columns = counts.cols23 == 0 ? counts.cols12 : counts.cols12 + counts.cols23 - 1;
    const QList<Node> nodes = serpentine(rows, columns);
    QSet<QString> names;
    for (int i = 0; i < wells; ++i) {
        const Position &p = named.positions[i];
        // The same records in the same order, with their wells' names.
        QVERIFY(p.x == plain.positions[i].x && p.y == plain.positions[i].y
                && p.z == plain.positions[i].z);
        QVERIFY(plain.positions[i].name.isEmpty());
        QCOMPARE(p.name, GridCalculator::wellName(nodes[i].first, nodes[i].second));
        names.insert(p.name);
    }
    // The set drops duplicates, so a full size means that no two records have the same name.
    QCOMPARE(names.size(), wells);
    // The serpentine starts beside A1 and ends on it; the far corner is the plate's last.
    QCOMPARE(named.positions.first().name, QStringLiteral("A2"));
    QCOMPARE(named.positions.last().name, QStringLiteral("A1"));
    QVERIFY(names.contains(GridCalculator::rowLetters(rows - 1) + QString::number(columns)));
    // Row 26 is the first with two letters; the grid of 30 rows ends with row 29, which is AD, and
    // column 3.
    if (rows > 26)
        QVERIFY(names.contains(QStringLiteral("AA1")) && names.contains(QStringLiteral("AD3")));
}

// None of these tests needs an application object or an event loop, so Qt Test runs them without
// creating one.
QTEST_APPLESS_MAIN(tst_GridCalculator)
#include "tst_gridcalculator.moc"
