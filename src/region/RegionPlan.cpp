#include "region/RegionPlan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>

#include "grid/CCoreException.h"
#include "grid/Grid.h"
#include "grid/GridGeometry.h"
#include "las/CLasException.h"
#include "las/CLasFile.h"
#include "model/CoreOperations.h"
#include "region/Neighbours.h"

namespace plenmark::region {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace

bool HasControlCharacter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::vector<PlannedTile> ScanTiles(const std::string& folder)
{
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        throw grid::CCoreException(folder + ": not a folder of tiles.");
    }
    const std::vector<std::string> paths = ListNeighbours(folder, std::string()).files;
    std::vector<PlannedTile> tiles;
    std::map<std::string, std::string> names;
    for (const std::string& path : paths) {
        PlannedTile tile;
        tile.path = fs::absolute(path).lexically_normal().string();
        tile.name = fs::path(path).stem().string();
        tile.extension = Lower(fs::path(path).extension().string());
        // Names become lines of the job list and of the scripts' tables: one line each, always.
        if (HasControlCharacter(tile.path)) {
            throw grid::CCoreException(tile.path +
                                       ": a file name with a control character (a line break, a tab) can't "
                                       "be planned; rename the file.");
        }
        if (const auto [found, added] = names.emplace(tile.name, tile.path); !added) {
            throw grid::CCoreException(tile.path + " and " + found->second +
                                       " would write the same outputs; give them different names.");
        }
        las::CLasFile file;
        try {
            file.SetFileName(tile.path);
            file.ReadHeader();
        } catch (const las::CLasException& error) {
            throw grid::CCoreException(model::DescribeInputFailure(tile.path, error));
        }
        tile.extent = HeaderExtent(*file.GetHeader());
        tile.points = las::PointCount(*file.GetHeader());
        tiles.push_back(tile);
    }
    return tiles;
}

double RegionCellSize(const std::vector<PlannedTile>& tiles)
{
    double points = 0.0;
    double area = 0.0;
    for (const PlannedTile& tile : tiles) {
        points += static_cast<double>(tile.points);
        area += (tile.extent.maxX - tile.extent.minX) * (tile.extent.maxY - tile.extent.minY);
    }
    return 1.0 / std::sqrt(points / area);
}

grid::Extent RegionExtent(const std::vector<PlannedTile>& tiles)
{
    grid::Extent region = tiles.front().extent;
    for (const PlannedTile& tile : tiles) {
        region = grid::Union(region, tile.extent);
    }
    return region;
}

RegionHeightsFound RegionHeights(const std::vector<PlannedTile>& tiles, double cellSize,
                                 const grid::WorkOptions& work)
{
    RegionHeightsFound found;
    const grid::Extent region = RegionExtent(tiles);
    const double originX = std::floor(region.minX / cellSize) * cellSize;
    const double originY = std::floor(region.minY / cellSize) * cellSize;
    const int rows = static_cast<int>(grid::CellCount(region.maxX - originX, cellSize));
    const int cols = static_cast<int>(grid::CellCount(region.maxY - originY, cellSize));
    // Each tile's cells by its bounds; a cell that two tiles' bounds hold takes the points of both, so
    // its lowest is kept aside until every tile is read.
    struct CellRange {
        int r0, r1, c0, c1;
    };
    std::vector<CellRange> ranges;
    for (const PlannedTile& tile : tiles) {
        ranges.push_back({grid::CellIndex(tile.extent.minX, originX, cellSize, rows),
                          grid::CellIndex(tile.extent.maxX, originX, cellSize, rows),
                          grid::CellIndex(tile.extent.minY, originY, cellSize, cols),
                          grid::CellIndex(tile.extent.maxY, originY, cellSize, cols)});
    }
    constexpr float kNone = std::numeric_limits<float>::infinity();
    std::map<std::uint64_t, float> sharedCells;
    float lowest = kNone;
    float highest = -kNone;
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        work.progress("Region heights", static_cast<double>(t) / tiles.size());
        const CellRange& own = ranges[t];
        grid::IntGrid shared(own.r1 - own.r0 + 1, own.c1 - own.c0 + 1, 0);
        for (std::size_t u = 0; u < tiles.size(); ++u) {
            const CellRange& other = ranges[u];
            if (u == t || other.r0 > own.r1 || own.r0 > other.r1 || other.c0 > own.c1 || own.c0 > other.c1) {
                continue;
            }
            for (int r = std::max(own.r0, other.r0); r <= std::min(own.r1, other.r1); ++r) {
                for (int c = std::max(own.c0, other.c0); c <= std::min(own.c1, other.c1); ++c) {
                    shared[r - own.r0][c - own.c0] = 1;
                }
            }
        }
        grid::Grid<float> lowestOf(shared.rows(), shared.cols(), kNone);
        las::CLasFile file;
        try {
            file.SetThreadCount(work.threads);
            file.SetFileName(tiles[t].path);
            file.ReadHeader();
            file.ReadVLRs();
            file.ReadPoints();
        } catch (const las::CLasException& error) {
            found.unreadTiles.push_back(model::DescribeInputFailure(tiles[t].path, error));
            continue;
        }
        const las::LASHeader& header = *file.GetHeader();
        const std::size_t count = std::min<std::size_t>(las::PointCount(header), file.GetPointList().size());
        for (std::size_t i = 0; i < count; ++i) {
            const las::LASPoint* point = file.GetPointList()[i];
            const double x = grid::WorldCoordinate(point->GetX(), header.xScaleFactor, header.xOffset);
            const double y = grid::WorldCoordinate(point->GetY(), header.yScaleFactor, header.yOffset);
            const float z =
                static_cast<float>(grid::WorldCoordinate(point->GetZ(), header.zScaleFactor, header.zOffset));
            const int r = grid::CellIndex(x, originX, cellSize, rows);
            const int c = grid::CellIndex(y, originY, cellSize, cols);
            lowest = std::min(lowest, z);
            if (r < own.r0 || r > own.r1 || c < own.c0 || c > own.c1 || shared[r - own.r0][c - own.c0] != 0) {
                const std::uint64_t key = static_cast<std::uint64_t>(r) * static_cast<std::uint64_t>(cols) +
                                          static_cast<std::uint64_t>(c);
                const auto [cell, added] = sharedCells.emplace(key, z);
                if (!added) {
                    cell->second = std::min(cell->second, z);
                }
            } else {
                float& cell = lowestOf[r - own.r0][c - own.c0];
                cell = std::min(cell, z);
            }
        }
        for (std::size_t i = 0; i < lowestOf.size(); ++i) {
            if (lowestOf.data()[i] != kNone) {
                highest = std::max(highest, lowestOf.data()[i]);
            }
        }
    }
    for (const auto& [cell, z] : sharedCells) {
        highest = std::max(highest, z);
    }
    work.progress("Region heights", 1.0);
    if (lowest != kNone) {
        found.heights = surface::LevelRange{lowest, highest, true};
    }
    return found;
}

std::vector<std::size_t> NeighboursOf(const std::vector<PlannedTile>& tiles, std::size_t tile, double buffer)
{
    const grid::Extent box = grid::Grow(tiles[tile].extent, buffer);
    std::vector<std::size_t> neighbours;
    for (std::size_t other = 0; other < tiles.size(); ++other) {
        if (other != tile && grid::Intersects(tiles[other].extent, box)) {
            neighbours.push_back(other);
        }
    }
    return neighbours;
}

} // namespace plenmark::region
