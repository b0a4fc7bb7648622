#include "region/SplitTiles.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "grid/CCoreException.h"
#include "las/CLasFile.h"
#include "las/LASPoints.h"
#include "las/RecordSummary.h"

namespace plenmark::region {

namespace fs = std::filesystem;

using grid::CCoreException;

namespace {

[[noreturn]] void Refuse(const std::string& message) { throw CCoreException(message); }

using TileIndex = std::pair<std::int64_t, std::int64_t>;

void CheckTileSize(double tileSize)
{
    if (!(tileSize > 0.0) || !std::isfinite(tileSize)) {
        std::ostringstream text;
        text << "The tile size " << tileSize << " is not a positive finite number.";
        Refuse(text.str());
    }
}

// The points split looks at: as many as the header counts, at most those held.
std::size_t PointsToSplit(const las::CLasFile& cloud)
{
    const las::LASHeader* header = cloud.GetHeader();
    if (header == nullptr) {
        Refuse("No cloud is loaded to split.");
    }
    return std::min<std::size_t>(las::PointCount(*header), cloud.GetPointList().size());
}

// The tile that holds the point, the left and lower edges included.
TileIndex TileOf(const las::LASPoint& point, const las::LASHeader& header, double tileSize, double originX,
                 double originY)
{
    const double x = point.GetX() * header.xScaleFactor + header.xOffset;
    const double y = point.GetY() * header.yScaleFactor + header.yOffset;
    const double ix = std::floor((x - originX) / tileSize);
    const double iy = std::floor((y - originY) / tileSize);
    if (!(std::fabs(ix) < 0x1p62 && std::fabs(iy) < 0x1p62)) {
        Refuse("A point lies beyond the range of tile indices for the tile size given.");
    }
    return {static_cast<std::int64_t>(ix), static_cast<std::int64_t>(iy)};
}

// visit(i, tile) for each record in order, with the tile it goes to. The returns of one pulse
// (consecutive records of one GPS time and one number of returns, at most that many) stay in the tile of
// the first: split across a seam, a tile could not tell which of them the file held first, which decides
// a cell's position where both fall.
template <typename Visit>
void ForEachRecordTile(const las::CLasFile& cloud, std::size_t count, double tileSize, double originX,
                       double originY, Visit&& visit)
{
    const las::LASHeader& header = *cloud.GetHeader();
    const std::vector<las::LASPoint*>& all = cloud.GetPointList();
    const bool timed = header.pointDataFormatId < las::kPointLayouts.size() &&
                       las::kPointLayouts[header.pointDataFormatId].gpsTimeOffset >= 0;
    TileIndex tile;
    std::size_t pulseRecords = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const las::LASPoint& point = *all[i];
        const las::LASPoint* previous = i > 0 ? all[i - 1] : nullptr;
        const std::uint8_t returns = point.GetNumberOfReturns();
        if (timed && previous != nullptr && returns > 1 && returns == previous->GetNumberOfReturns() &&
            pulseRecords < returns && point.GetGpsTimeBits() == previous->GetGpsTimeBits()) {
            ++pulseRecords;
        } else {
            tile = TileOf(point, header, tileSize, originX, originY);
            pulseRecords = 1;
        }
        visit(i, tile);
    }
}

} // namespace

std::size_t CountTiles(const las::CLasFile& cloud, double tileSize, double originX, double originY)
{
    CheckTileSize(tileSize);
    std::set<TileIndex> tiles;
    ForEachRecordTile(cloud, PointsToSplit(cloud), tileSize, originX, originY,
                      [&](std::size_t, const TileIndex& tile) { tiles.insert(tile); });
    return tiles.size();
}

SplitStats SplitIntoTiles(las::CLasFile& cloud, double tileSize, const std::string& folder,
                          const std::string& stem, const std::string& extension, double originX,
                          double originY)
{
    CheckTileSize(tileSize);
    const std::size_t count = PointsToSplit(cloud);
    las::LASHeader* header = cloud.GetHeader();
    const std::vector<las::LASPoint*> all = cloud.GetPointList();
    std::map<TileIndex, std::vector<las::LASPoint*>> tiles;
    ForEachRecordTile(cloud, count, tileSize, originX, originY,
                      [&](std::size_t i, const TileIndex& tile) { tiles[tile].push_back(all[i]); });

    // Each tile is written with the cloud's header and its own counts and bounds; the cloud gets its own
    // back afterwards, whatever happens.
    const las::LASHeader saved = *header;
    SplitStats stats;
    auto restore = [&] {
        *cloud.GetHeader() = saved;
        cloud.GetPointList() = all;
    };
    try {
        for (auto& [index, points] : tiles) {
            las::LASHeader& tileHeader = *cloud.GetHeader();
            tileHeader = saved;
            las::DescribePoints(tileHeader, points);
            cloud.GetPointList() = points;
            const std::string name =
                stem + "_" + std::to_string(index.first) + "_" + std::to_string(index.second) + extension;
            const std::string path = (fs::path(folder) / name).string();
            cloud.Write(path);
            stats.files.push_back(path);
            stats.points += points.size();
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return stats;
}

} // namespace plenmark::region
