#include "region/CellOwnership.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <tuple>

#include "grid/CCoreException.h"
#include "grid/GridGeometry.h"
#include "model/CLidarModel.h"

namespace plenmark::region {

using grid::CCoreException;

namespace {

[[noreturn]] void Refuse(const std::string& message) { throw CCoreException(message); }

double Distance(const grid::Extent& box, double x, double y)
{
    const double dx = std::max({box.minX - x, 0.0, x - box.maxX});
    const double dy = std::max({box.minY - y, 0.0, y - box.maxY});
    return std::hypot(dx, dy);
}

bool Before(const grid::Extent& a, const grid::Extent& b)
{
    return std::tie(a.minX, a.minY, a.maxX, a.maxY) < std::tie(b.minX, b.minY, b.maxX, b.maxY);
}

template <typename T> void Crop(grid::Grid<T>& grid, int r0, int c0, int rows, int cols)
{
    grid::Grid<T> kept(rows, cols);
    for (int r = 0; r < rows; ++r) {
        std::copy_n(grid[r0 + r] + c0, cols, kept[r]);
    }
    grid = std::move(kept);
}

// The cells of the geometry that are the tile's, as KeepOwnCells defines them: 1 in the mask.
struct Ownership {
    grid::IntGrid owned;
    std::size_t cells = 0;
    int r0 = 0;
    int r1 = -1;
    int c0 = 0;
    int c1 = -1;
};

Ownership OwnCells(const grid::GridGeometry& geometry, const TileNeighbourhood& neighbourhood)
{
    const double reach = 0.5 * neighbourhood.buffer;
    Ownership ownership;
    ownership.owned.assign(geometry.rows, geometry.cols, 0);
    ownership.r0 = geometry.rows;
    ownership.c0 = geometry.cols;
    for (int r = 0; r < geometry.rows; ++r) {
        const double x = geometry.CentreX(r);
        for (int c = 0; c < geometry.cols; ++c) {
            const double y = geometry.CentreY(c);
            const double own = Distance(neighbourhood.own, x, y);
            bool mine = own <= reach;
            for (const grid::Extent& other : neighbourhood.neighbours) {
                if (!mine) {
                    break;
                }
                const double theirs = Distance(other, x, y);
                mine = own < theirs || (own == theirs && Before(neighbourhood.own, other));
            }
            if (mine) {
                ownership.owned[r][c] = 1;
                ++ownership.cells;
                ownership.r0 = std::min(ownership.r0, r);
                ownership.r1 = std::max(ownership.r1, r);
                ownership.c0 = std::min(ownership.c0, c);
                ownership.c1 = std::max(ownership.c1, c);
            }
        }
    }
    if (ownership.cells == 0) {
        std::ostringstream text;
        text.precision(15);
        const grid::Extent& own = neighbourhood.own;
        text << "No DTM cell lies within the tile's own bounds (X " << own.minX << " .. " << own.maxX
             << ", Y " << own.minY << " .. " << own.maxY
             << "): each cell is nearer to a neighbour's bounds, as near "
             << "to bounds that sort before the tile's, or farther than half the buffer from the tile.";
        Refuse(text.str());
    }
    return ownership;
}

} // namespace

std::size_t KeepOwnCells(model::CLidarModel& model, const TileNeighbourhood& neighbourhood)
{
    const grid::GridGeometry geometry = model.Geometry();
    const Ownership ownership = OwnCells(geometry, neighbourhood);
    const auto& [owned, ownCells, r0, r1, c0, c1] = ownership;
    const int rows = r1 - r0 + 1;
    const int cols = c1 - c0 + 1;
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            if (owned[r][c] == 0) {
                model.m_surface[r][c] = std::numeric_limits<double>::quiet_NaN();
            }
        }
    }
    Crop(model.m_surface, r0, c0, rows, cols);
    Crop(model.m_xyzGrid, r0, c0, rows, cols);
    Crop(model.m_labels, r0, c0, rows, cols);
    Crop(model.m_cellPoints, r0, c0, rows, cols);
    model.m_gridOrigin =
        std::pair{geometry.minX + r0 * geometry.cellSize, geometry.minY + c0 * geometry.cellSize};
    model.m_filter = filter::CFilterState{};
    model.m_profileStructureSize = -1;
    model.m_surfaceChanged = true;
    return ownCells;
}

void CheckOwnsCells(const model::CLidarModel& model, const TileNeighbourhood& neighbourhood)
{
    OwnCells(model.Geometry(), neighbourhood);
}

} // namespace plenmark::region
