/*
 * Builds point and height grids for tests, compares grids by bit pattern and turns numbers and
 * case names into text. PointsAtCentres goes through MakeGrid, so rows of unequal length throw
 * there too.
 */
#include "support/GridTestSupport.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace plenmark::test {

std::string CellText(double value)
{
    // The shortest form of a double takes at most 24 characters, so to_chars can't run out of
    // room.
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

std::string CellText(int value) { return std::to_string(value); }

bool SameBits(const grid::DoubleGrid& a, const grid::DoubleGrid& b)
{
    if (a.rows() != b.rows() || a.cols() != b.cols()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint64_t>(a.data()[i]) != std::bit_cast<std::uint64_t>(b.data()[i])) {
            return false;
        }
    }
    return true;
}

grid::Point3DGrid PointsAtCentres(const std::vector<std::vector<double>>& z, double cellSize)
{
    const grid::DoubleGrid heights = MakeGrid(z);
    grid::Point3DGrid points(heights.rows(), heights.cols());
    for (int r = 0; r < points.rows(); ++r) {
        for (int c = 0; c < points.cols(); ++c) {
            // x follows the row and y the column: with cellSize 2, cell [1][0] lies at (3, 1).
            points[r][c] = {(r + 0.5) * cellSize, (c + 0.5) * cellSize, heights[r][c]};
        }
    }
    return points;
}

grid::DoubleGrid RandomGrid(int rows, int cols, std::mt19937& random, double low, double high)
{
    std::uniform_real_distribution<double> height(low, high);
    grid::DoubleGrid grid(rows, cols);
    for (double& cell : grid) {
        cell = height(random);
    }
    return grid;
}

std::string CaseName::TestNameOf(std::string name)
{
    for (char& c : name) {
        // The cast matters because isalnum is undefined for negative char values. Names differing
        // only in replaced characters collide: "a-b" and "a b" both give "a_b".
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

} // namespace plenmark::test
