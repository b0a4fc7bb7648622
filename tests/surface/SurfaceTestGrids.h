#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "model/Grid.h"

namespace plenmark::surface::test {

// Grids drawn as literal rows in the tests: rows[ix][iy], every row of the same length.
template <typename T> model::Grid<T> MakeGrid(const std::vector<std::vector<T>>& rows)
{
    const int rowCount = static_cast<int>(rows.size());
    const int colCount = rows.empty() ? 0 : static_cast<int>(rows.front().size());
    model::Grid<T> grid(rowCount, colCount);
    for (int r = 0; r < rowCount; ++r) {
        for (int c = 0; c < colCount; ++c) {
            grid[r][c] = rows[r][c];
        }
    }
    return grid;
}

// The grid as rows of numbers, one line per row, for failure messages.
template <typename T> std::string Picture(const model::Grid<T>& grid)
{
    std::ostringstream text;
    text.precision(17);
    for (int r = 0; r < grid.rows(); ++r) {
        for (int c = 0; c < grid.cols(); ++c) {
            text << (c == 0 ? "" : " ") << grid[r][c];
        }
        text << '\n';
    }
    return text.str();
}

} // namespace plenmark::surface::test
