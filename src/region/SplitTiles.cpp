#include "region/SplitTiles.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>

#include "grid/CCoreException.h"
#include "las/CLasFile.h"

namespace plenmark::region {

namespace fs = std::filesystem;

using grid::CCoreException;

namespace {

[[noreturn]] void Refuse(const std::string& message) { throw CCoreException(message); }

} // namespace

SplitStats SplitIntoTiles(las::CLasFile& cloud, double tileSize, const std::string& folder,
                          const std::string& stem, const std::string& extension, double originX,
                          double originY)
{
    if (!(tileSize > 0.0) || !std::isfinite(tileSize)) {
        std::ostringstream text;
        text << "The tile size " << tileSize << " is not a positive finite number.";
        Refuse(text.str());
    }
    las::LASHeader* header = cloud.GetHeader();
    if (header == nullptr) {
        Refuse("No cloud is loaded to split.");
    }
    const std::vector<las::LASPoint*> all = cloud.GetPointList();
    const std::size_t count = std::min<std::size_t>(las::PointCount(*header), all.size());
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<las::LASPoint*>> tiles;
    for (std::size_t i = 0; i < count; ++i) {
        las::LASPoint* point = all[i];
        const double x = point->GetX() * header->xScaleFactor + header->xOffset;
        const double y = point->GetY() * header->yScaleFactor + header->yOffset;
        const double ix = std::floor((x - originX) / tileSize);
        const double iy = std::floor((y - originY) / tileSize);
        if (!(std::fabs(ix) < 0x1p62 && std::fabs(iy) < 0x1p62)) {
            Refuse("A point lies beyond the range of tile indices for the tile size given.");
        }
        tiles[{static_cast<std::int64_t>(ix), static_cast<std::int64_t>(iy)}].push_back(point);
    }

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
            las::SetPointCount(tileHeader, points.size());
            // The legacy counts by return stay 0 where the legacy count does (a 1.4 point format).
            const bool legacyCounts = tileHeader.numberOfPointRecords == points.size();
            const bool counts64 = las::HasLas14Fields(tileHeader);
            tileHeader.numberOfPointsByReturn = {};
            tileHeader.numberOfPointsByReturn64 = {};
            tileHeader.minX = tileHeader.minY = tileHeader.minZ = std::numeric_limits<double>::infinity();
            tileHeader.maxX = tileHeader.maxY = tileHeader.maxZ = -std::numeric_limits<double>::infinity();
            for (const las::LASPoint* point : points) {
                const int returnNumber = point->GetReturnNumber();
                if (legacyCounts && returnNumber >= 1 && returnNumber <= 5) {
                    ++tileHeader.numberOfPointsByReturn[returnNumber - 1];
                }
                if (counts64 && returnNumber >= 1 && returnNumber <= 15) {
                    ++tileHeader.numberOfPointsByReturn64[returnNumber - 1];
                }
                const double x = point->GetX() * saved.xScaleFactor + saved.xOffset;
                const double y = point->GetY() * saved.yScaleFactor + saved.yOffset;
                const double z = point->GetZ() * saved.zScaleFactor + saved.zOffset;
                tileHeader.minX = std::min(tileHeader.minX, x);
                tileHeader.maxX = std::max(tileHeader.maxX, x);
                tileHeader.minY = std::min(tileHeader.minY, y);
                tileHeader.maxY = std::max(tileHeader.maxY, y);
                tileHeader.minZ = std::min(tileHeader.minZ, z);
                tileHeader.maxZ = std::max(tileHeader.maxZ, z);
            }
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
