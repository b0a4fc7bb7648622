#include "region/RegionPlan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>

#include "grid/CCoreException.h"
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
