#pragma once

#include "microscope/PositionList.h"

#include <QList>
#include <QString>

#include <array>

// The reference points of a regular array: A1 to A3 lie on the first grid row, B1 to
// B3 on the last row of the upper band, C1 to C3 on the last grid row; points 1 in the
// first column, points 2 in the last column of the left band, points 3 in the last
// column. A point never captured is (0, 0, 0). C3 takes no part in the calculation.
enum class GridPoint { A1, A2, A3, B1, B2, B3, C1, C2, C3 };

struct GridReferences
{
    std::array<Position, 9> points{};

    Position &operator[](GridPoint p) { return points[std::size_t(p)]; }
    const Position &operator[](GridPoint p) const { return points[std::size_t(p)]; }
};

// Grid rows from A to B and from B to C, grid columns from 1 to 2 and from 2 to 3,
// both ends included; 0 in rowsBC or cols23 means that band is not there.
struct GridCounts
{
    int rowsAB = 2;
    int rowsBC = 0;
    int cols12 = 2;
    int cols23 = 0;
};

struct GridResult
{
    QList<Position> positions;
    // Why the counts were refused ("Error: # rows must not be 1"); empty when they were not.
    QString refusal;

    bool refused() const { return !refusal.isEmpty(); }
};

// Whether the records of a grid are named by their wells.
enum class GridNames { None, Wells };

// A multi-well plate: its wells in rows x columns.
struct PlateSize
{
    int wells = 0;
    int rows = 0;
    int columns = 0;
};

namespace GridCalculator {

// The common plates, smallest first.
inline constexpr std::array<PlateSize, 6> Plates{{
    {6, 2, 3},
    {12, 3, 4},
    {24, 4, 6},
    {48, 6, 8},
    {96, 8, 12},
    {384, 16, 24},
}};

// The letters of grid row `row` counted from 0: "A" to "Z", then "AA", "AB", ...
QString rowLetters(int row);
// The well at grid row `row` and column `column`, both from 0: "A1", "H12", "AA3".
QString wellName(int row, int column);

// One record per grid node, in serpentine order over columns 1 to K-1, row by row,
// then column 0 from the last row up to A1, so a pass that moves back to the first
// record after the last travels a closed loop. The counts are checked before anything
// is computed: a 1 would divide by zero, negatives make no grid, and the list takes
// at most 32767 records. A grid with a position that is not a finite number (points
// more than the largest double apart) is refused as well. With GridNames::Wells each
// record is named by its node's well, the grid's row letters and column number.
GridResult calculate(const GridReferences &references, const GridCounts &counts,
                     GridNames names = GridNames::None);

} // namespace GridCalculator
