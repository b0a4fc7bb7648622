#pragma once

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/Grid.h"

namespace plenmark::test {

// A grid drawn as literal rows: rows[ix][iy]. No rows give an empty grid; rows of unequal length are a
// mistake in the test and throw std::invalid_argument.
template <typename T> grid::Grid<T> MakeGrid(const std::vector<std::vector<T>>& rows)
{
    const int rowCount = static_cast<int>(rows.size());
    const int colCount = rows.empty() ? 0 : static_cast<int>(rows.front().size());
    grid::Grid<T> grid(rowCount, colCount);
    for (int r = 0; r < rowCount; ++r) {
        if (static_cast<int>(rows[r].size()) != colCount) {
            throw std::invalid_argument("drawn grid: row " + std::to_string(r) + " has " +
                                        std::to_string(rows[r].size()) + " cells, row 0 has " +
                                        std::to_string(colCount));
        }
        for (int c = 0; c < colCount; ++c) {
            grid[r][c] = rows[r][c];
        }
    }
    return grid;
}

// A number as a picture shows it: the shortest text that reads back as the same double (so that
// pictures of different grids differ), "nan", "-nan", "inf" or "-inf".
std::string CellText(double value);
std::string CellText(int value);

// The grid as rows of numbers, one line per row, for failure messages; cell(g[ix][iy]) gives the number
// shown for a cell.
template <typename T, typename Cell> std::string Picture(const grid::Grid<T>& grid, Cell cell)
{
    std::string text;
    for (int r = 0; r < grid.rows(); ++r) {
        for (int c = 0; c < grid.cols(); ++c) {
            if (c > 0) {
                text += ' ';
            }
            text += CellText(cell(grid[r][c]));
        }
        text += '\n';
    }
    return text;
}

template <typename T> std::string Picture(const grid::Grid<T>& grid)
{
    return Picture(grid, [](const T& value) { return value; });
}

// Same size and equal bit for bit: NaN equals NaN, 0 differs from -0.
bool SameBits(const grid::DoubleGrid& a, const grid::DoubleGrid& b);

// Points at their cell centres ((ix + 0.5) cellSize, (iy + 0.5) cellSize) with the drawn heights: Min X
// and Min Y at 0.
grid::Point3DGrid PointsAtCentres(const std::vector<std::vector<double>>& z, double cellSize = 1.0);

// Heights drawn uniformly from [low, high), in row-major order.
grid::DoubleGrid RandomGrid(int rows, int cols, std::mt19937& random, double low, double high);

// Names the instances of a parameterised test after the name field of their case, for
// INSTANTIATE_TEST_SUITE_P; characters a test name can't hold become '_'.
struct CaseName {
    template <typename Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return TestNameOf(info.param.name);
    }
    static std::string TestNameOf(std::string name);
};

} // namespace plenmark::test
