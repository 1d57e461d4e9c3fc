#include "microscope/GridCalculator.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace {

Position minus(const Position &a, const Position &b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Position plus(const Position &a, const Position &b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

Position times(double f, const Position &a)
{
    return {f * a.x, f * a.y, f * a.z};
}

bool isFinite(const Position &p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

Position divided(const Position &a, int divisor)
{
    const double d = divisor;
    return {a.x / d, a.y / d, a.z / d};
}

QString checkCounts(const GridCounts &c)
{
    if (c.rowsAB == 1 || c.rowsBC == 1)
        return QStringLiteral("Error: # rows must not be 1");
    if (c.cols12 == 1 || c.cols23 == 1)
        return QStringLiteral("Error: # columns must not be 1");
    if (c.rowsAB < 0 || c.rowsBC < 0)
        return QStringLiteral("Error: # rows must not be negative");
    if (c.cols12 < 0 || c.cols23 < 0)
        return QStringLiteral("Error: # columns must not be negative");
    return {};
}

} // namespace

namespace GridCalculator {

QString rowLetters(int row)
{
    Q_ASSERT(row >= 0);
    // Counting without a zero: after Z comes AA, as a spreadsheet's columns do.
    QString letters;
    for (int n = row + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + (n - 1) % 26));
    return letters;
}

QString wellName(int row, int column)
{
    return rowLetters(row) + QString::number(column + 1);
}

GridResult calculate(const GridReferences &ref, const GridCounts &counts, GridNames names)
{
    GridResult result;
    result.refusal = checkCounts(counts);
    if (result.refused())
        return result;

    const int rowsAB = counts.rowsAB;
    const int rowsBC = counts.rowsBC;
    const int cols12 = counts.cols12;
    const int cols23 = counts.cols23;
    const std::int64_t rows = rowsBC == 0 ? rowsAB : std::int64_t(rowsAB) + rowsBC - 1;
    const std::int64_t columns = cols23 == 0 ? cols12 : std::int64_t(cols12) + cols23 - 1;
    // No grid without rows or columns, even though the closing column could be walked.
    if (rows == 0 || columns == 0)
        return result;
    constexpr std::int64_t most = PositionList::MaxCount;
    if (rows > most || columns > most || rows * columns > most) {
        result.refusal = QStringLiteral("Error: a grid of ") + QString::number(rows)
                         + QStringLiteral(" x ") + QString::number(columns)
                         + QStringLiteral(" positions is more than the list holds (32767)");
        return result;
    }

    const Position &A1 = ref[GridPoint::A1];
    const Position &A2 = ref[GridPoint::A2];
    const Position &A3 = ref[GridPoint::A3];
    const Position &B1 = ref[GridPoint::B1];
    const Position &B2 = ref[GridPoint::B2];
    const Position &B3 = ref[GridPoint::B3];
    const Position &C1 = ref[GridPoint::C1];
    const Position &C2 = ref[GridPoint::C2];

    // Each step points back towards A1: it is subtracted to go one row down or one
    // column right. Steps of a band that is not there are computed all the same and
    // never used.
    const Position dAB1 = divided(minus(A1, B1), rowsAB - 1);
    const Position dAB2 = divided(minus(A2, B2), rowsAB - 1);
    const Position dBC1 = divided(minus(B1, C1), rowsBC - 1);
    const Position dBC2 = divided(minus(B2, C2), rowsBC - 1);
    const Position dA12 = divided(minus(A1, A2), cols12 - 1);
    const Position dA23 = divided(minus(A2, A3), cols23 - 1);
    const Position dB12 = divided(minus(B1, B2), cols12 - 1);
    const Position dB23 = divided(minus(B2, B3), cols23 - 1);

    const int R = int(rows);
    const int K = int(columns);
    const int q = cols23 == 0 ? 1 : cols23;
    result.positions.reserve(R * K);
    auto append = [&result, names](Position p, int row, int column) {
        if (names == GridNames::Wells)
            p.name = wellName(row, column);
        result.positions.append(p);
    };

    // The row term goes onto the base point first and the column term onto that; the
    // order fixes the floating-point results.
    for (int r = 0; r < R; ++r) {
        const bool upper = r < rowsAB;
        const int s = r - rowsAB + 1;
        for (int m = 1; m < K; ++m) {
            Position p;
            if (r % 2 == 0) {
                // Column m, left to right.
                if (upper && m < cols12)
                    p = minus(minus(A1, times(r, dAB1)), times(m, dA12));
                else if (upper)
                    p = minus(minus(A2, times(r, dAB2)), times(m - cols12 + 1, dA23));
                else if (m < cols12)
                    p = minus(minus(B1, times(s, dBC1)), times(m, dB12));
                else
                    p = minus(minus(B2, times(s, dBC2)), times(m - cols12 + 1, dB23));
            } else {
                // Column K - m, right to left.
                if (upper && m < cols23)
                    p = plus(minus(A3, times(r, dAB2)), times(m - 1, dA23));
                else if (upper)
                    p = plus(minus(A2, times(r, dAB1)), times(m - q, dA12));
                else if (m < cols23)
                    p = plus(minus(B3, times(s, dBC2)), times(m - 1, dB23));
                else
                    p = plus(minus(B2, times(s, dBC1)), times(m - q, dB12));
            }
            append(p, r, r % 2 == 0 ? m : K - m);
        }
    }

    // Column 0 from the last row up, ending on A1.
    for (int t = 0; t < R; ++t) {
        if (t < rowsBC - 1) {
            append(plus(C1, times(t, dBC1)), R - 1 - t, 0);
        } else {
            const int u = rowsBC == 0 ? t : t - rowsBC + 1;
            append(plus(B1, times(u, dAB1)), R - 1 - t, 0);
        }
    }
    // Points more than the largest double apart overflow their steps; the pass would
    // send the infinite or undefined coordinates to the drives.
    for (const Position &p : std::as_const(result.positions)) {
        if (!isFinite(p)) {
            result.positions.clear();
            result.refusal = QStringLiteral("Error: the reference points lie too far apart "
                                            "to calculate a grid");
            break;
        }
    }
    return result;
}

} // namespace GridCalculator
