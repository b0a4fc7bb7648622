#pragma once

#include <cstddef>
#include <vector>

#include "grid/LargeBlockAllocator.h"
#include "grid/Point3D.h"

namespace plenmark::grid {

// A raster of rows() x cols() cells in one contiguous block.
//
// Axis convention, for every grid of the system: the outer index ix is the row and runs along X, the
// inner index iy is the column and runs along Y; g[ix][iy] is the cell. Cell (0, 0) has its lower-left
// corner at the cloud's Min X, Min Y (see GridGeometry.h for point <-> cell arithmetic).
template <typename T> class Grid {
public:
    using value_type = T;

    Grid() = default;
    Grid(int rows, int cols, const T& value = T{})
        : m_rows(rows > 0 && cols > 0 ? rows : 0), m_cols(rows > 0 && cols > 0 ? cols : 0),
          m_cells(static_cast<std::size_t>(m_rows) * static_cast<std::size_t>(m_cols), value)
    {
    }

    // A grid whose cells hold no defined value yet, for a caller that writes every cell: the pages are
    // then first touched where it writes them, for instance on several threads at once.
    static Grid Unfilled(int rows, int cols) { return Grid(rows, cols, UnfilledTag{}); }

    int rows() const { return m_rows; }
    int cols() const { return m_cols; }
    std::size_t size() const { return m_cells.size(); }
    bool empty() const { return m_rows == 0; }

    T* operator[](int ix) { return m_cells.data() + static_cast<std::size_t>(ix) * m_cols; }
    const T* operator[](int ix) const { return m_cells.data() + static_cast<std::size_t>(ix) * m_cols; }

    T* data() { return m_cells.data(); }
    const T* data() const { return m_cells.data(); }
    auto begin() { return m_cells.begin(); }
    auto end() { return m_cells.end(); }
    auto begin() const { return m_cells.begin(); }
    auto end() const { return m_cells.end(); }

    // Replaces size and contents.
    void assign(int rows, int cols, const T& value = T{}) { *this = Grid(rows, cols, value); }
    // Removes every row; the storage is released.
    void clear() { *this = Grid(); }

    bool operator==(const Grid& other) const = default;

private:
    struct UnfilledTag {};
    Grid(int rows, int cols, UnfilledTag)
        : m_rows(rows > 0 && cols > 0 ? rows : 0), m_cols(rows > 0 && cols > 0 ? cols : 0)
    {
        // The allocator default-initialises, which leaves trivial cells unwritten.
        m_cells.resize(static_cast<std::size_t>(m_rows) * static_cast<std::size_t>(m_cols));
    }

    int m_rows = 0;
    int m_cols = 0;
    std::vector<T, LargeBlockAllocator<T>> m_cells;
};

using DoubleGrid = Grid<double>;
using IntGrid = Grid<int>;
using Point3DGrid = Grid<Point3D>;

} // namespace plenmark::grid
