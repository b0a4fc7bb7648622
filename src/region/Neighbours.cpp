#include "region/Neighbours.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numeric>
#include <sstream>

#include "grid/CCoreException.h"
#include "grid/GridGeometry.h"
#include "las/CLasException.h"
#include "las/CLasFile.h"
#include "las/CPointBlock.h"
#include "model/CLidarModel.h"

namespace plenmark::region {

namespace fs = std::filesystem;

using grid::CCoreException;

namespace {

[[noreturn]] void Refuse(const std::string& message) { throw CCoreException(message); }

std::string Lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// What makes two names one file: device and inode where it exists, the normalised path where not.
std::string FileKey(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    }
    std::error_code error;
    return "path:" + fs::absolute(path, error).lexically_normal().string();
}

// True when both files hold the same bytes: the sizes first, then the contents in blocks.
bool SameBytes(const std::string& a, const std::string& b)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(a, error);
    if (error || fs::file_size(b, error) != size || error) {
        return false;
    }
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> blockA(1 << 16);
    std::vector<char> blockB(blockA.size());
    for (std::uintmax_t done = 0; done < size;) {
        const auto length =
            static_cast<std::streamsize>(std::min<std::uintmax_t>(blockA.size(), size - done));
        if (!first.read(blockA.data(), length) || !second.read(blockB.data(), length) ||
            !std::equal(blockA.begin(), blockA.begin() + length, blockB.begin())) {
            return false;
        }
        done += static_cast<std::uintmax_t>(length);
    }
    return true;
}

// The shift in raw units that moves a coordinate from one scale and offset into another: the scales
// must be equal and the offsets a whole number of steps apart, so that no coordinate is rounded.
std::int64_t RawShift(double fromScale, double fromOffset, double toScale, double toOffset, const char* axis,
                      const std::string& path)
{
    std::ostringstream text;
    text.precision(15);
    if (fromScale != toScale) {
        text << path << ": the " << axis << " scale factor " << fromScale << " differs from the tile's "
             << toScale << "; a neighbour's coordinates can be taken only on the tile's scale.";
        Refuse(text.str());
    }
    const double steps = (fromOffset - toOffset) / toScale;
    const double whole = std::nearbyint(steps);
    if (!(std::fabs(steps - whole) <= 1e-6) || !(std::fabs(whole) < 0x1p52)) {
        text << path << ": the " << axis << " offset " << fromOffset
             << " is not a whole number of scale steps (" << toScale << ") from the tile's " << toOffset
             << ".";
        Refuse(text.str());
    }
    return static_cast<std::int64_t>(whole);
}

std::int32_t ShiftRaw(std::int32_t raw, std::int64_t shift, const std::string& path)
{
    const std::int64_t moved = std::int64_t{raw} + shift;
    if (moved < std::numeric_limits<std::int32_t>::min() ||
        moved > std::numeric_limits<std::int32_t>::max()) {
        Refuse(path + ": a coordinate does not fit the tile's 32-bit record fields on its scale and offset.");
    }
    return static_cast<std::int32_t>(moved);
}

} // namespace

bool IsCloudFile(const fs::path& path)
{
    const std::string extension = Lower(path.extension().string());
    return extension == ".las" || extension == ".laz";
}

grid::Extent HeaderExtent(const las::LASHeader& header)
{
    return {header.minX, header.minY, header.maxX, header.maxY};
}

NeighbourList ListNeighbours(const std::string& folderOrList, const std::string& tile)
{
    std::vector<std::string> paths;
    std::error_code error;
    if (fs::is_directory(folderOrList, error)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folderOrList, error)) {
            if (entry.is_regular_file(error) && IsCloudFile(entry.path())) {
                paths.push_back(entry.path().string());
            }
        }
        if (error) {
            Refuse(folderOrList + ": the folder can't be read (" + error.message() + ").");
        }
        std::sort(paths.begin(), paths.end());
    } else {
        std::ifstream list(folderOrList);
        if (!list) {
            Refuse(folderOrList + ": the list of neighbours can't be opened.");
        }
        const fs::path base = fs::path(folderOrList).parent_path();
        std::string line;
        while (std::getline(list, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.empty()) {
                continue;
            }
            const fs::path path(line);
            paths.push_back(path.is_absolute() ? line : (base / path).string());
        }
    }
    NeighbourList listed;
    const std::string tileKey = tile.empty() ? std::string() : FileKey(tile);
    std::map<std::string, std::string> kept; // file key, the name kept
    for (std::string& path : paths) {
        const std::string key = FileKey(path);
        if (key == tileKey) {
            continue;
        }
        if (const auto [found, added] = kept.emplace(key, path); !added) {
            listed.repeated.emplace_back(path, found->second);
        } else if (!tile.empty() && SameBytes(path, tile)) {
            listed.copiesOfTile.push_back(path);
        } else {
            listed.files.push_back(path);
        }
    }
    return listed;
}

TileNeighbourhood AddNeighbourPoints(model::CLidarModel& model, const std::vector<std::string>& neighbours,
                                     double buffer, const grid::WorkOptions& work)
{
    const las::LASHeader* tileHeader = model.GetHeader();
    if (tileHeader == nullptr) {
        Refuse("No tile is loaded to add neighbours to.");
    }
    if (!(buffer >= 0.0) || !std::isfinite(buffer)) {
        std::ostringstream text;
        text << "The buffer " << buffer << " is not a finite number of at least 0.";
        Refuse(text.str());
    }
    TileNeighbourhood neighbourhood;
    neighbourhood.own = HeaderExtent(*tileHeader);
    neighbourhood.buffer = buffer;
    const grid::Extent box = grid::Grow(neighbourhood.own, buffer);
    const int format = tileHeader->pointDataFormatId;

    // The chosen records of every neighbour, one after the other, in the tile's coordinates.
    std::vector<std::uint8_t> records;
    std::size_t recordLength = 0;
    for (std::size_t f = 0; f < neighbours.size(); ++f) {
        const std::string& path = neighbours[f];
        work.progress("Reading neighbours", static_cast<double>(f) / neighbours.size());
        las::CLasFile file;
        // A neighbour's points take their share of the tile's memory bound.
        file.SetMemoryLimit(model.GetMemoryLimit());
        file.SetThreadCount(work.threads);
        try {
            file.SetFileName(path);
            file.ReadHeader();
            const las::LASHeader& header = *file.GetHeader();
            if (!grid::Intersects(HeaderExtent(header), box)) {
                continue;
            }
            neighbourhood.neighbours.push_back(HeaderExtent(header));
            if (header.pointDataFormatId != format) {
                Refuse(path + ": point format " + std::to_string(header.pointDataFormatId) +
                       " differs from the tile's " + std::to_string(format) + ".");
            }
            const std::int64_t shiftX = RawShift(header.xScaleFactor, header.xOffset,
                                                 tileHeader->xScaleFactor, tileHeader->xOffset, "X", path);
            const std::int64_t shiftY = RawShift(header.yScaleFactor, header.yOffset,
                                                 tileHeader->yScaleFactor, tileHeader->yOffset, "Y", path);
            const std::int64_t shiftZ = RawShift(header.zScaleFactor, header.zOffset,
                                                 tileHeader->zScaleFactor, tileHeader->zOffset, "Z", path);
            file.ReadVLRs();
            // Of a COPC neighbour only the nodes that meet the buffered box are decoded.
            if (file.IsCopc()) {
                file.ReadPointsInBox(box);
            } else {
                file.ReadPoints();
            }
            ++neighbourhood.filesRead;
            const std::size_t count =
                std::min<std::size_t>(las::PointCount(header), file.GetPointList().size());
            for (std::size_t i = 0; i < count; ++i) {
                las::LASPoint* point = file.GetPointList()[i];
                const double x = point->GetX() * header.xScaleFactor + header.xOffset;
                const double y = point->GetY() * header.yScaleFactor + header.yOffset;
                if (!(x >= box.minX && x <= box.maxX && y >= box.minY && y <= box.maxY)) {
                    continue;
                }
                point->SetX(ShiftRaw(point->GetX(), shiftX, path));
                point->SetY(ShiftRaw(point->GetY(), shiftY, path));
                point->SetZ(ShiftRaw(point->GetZ(), shiftZ, path));
                recordLength = static_cast<std::size_t>(point->GetRecordLength());
                const std::uint8_t* bytes = point->GetRecordBytes();
                records.insert(records.end(), bytes, bytes + recordLength);
            }
        } catch (const las::CLasException& error) {
            Refuse(path + ": " + error.GetErrorText());
        }
    }

    const std::size_t count = recordLength == 0 ? 0 : records.size() / recordLength;
    model.m_bufferPoints = las::CPointBlock::Create(format, count);
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(model.m_bufferPoints.GetPoint(i)->GetRecordBytes(), records.data() + i * recordLength,
                    recordLength);
    }
    neighbourhood.bufferPoints = count;

    // Gridding keeps the first point of a cell, so the order of the records matters at the seams. A cloud
    // is stored in the order of acquisition as a rule: gridding the tile and its buffer in GPS time order
    // (the tile's records first, then the neighbours', where times are equal) gives the cells of the
    // whole cloud. Formats without a time keep the tile's records first.
    const std::vector<las::LASPoint*>& own = model.GetPointList();
    const std::size_t ownCount = std::min<std::size_t>(las::PointCount(*tileHeader), own.size());
    std::vector<std::uint32_t>& order = model.m_griddingOrder;
    order.resize(ownCount + count);
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    auto time = [&](std::uint32_t index) {
        const las::LASPoint* point =
            index < ownCount ? own[index] : model.m_bufferPoints.GetPoint(index - ownCount);
        const double t = point->GetGpsTime();
        return std::isnan(t) ? std::numeric_limits<double>::infinity() : t;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return time(a) < time(b); });
    work.progress("Reading neighbours", 1.0);
    return neighbourhood;
}

model::LoadStats LoadTile(model::CLidarModel& model, const std::string& path,
                          const std::vector<std::string>& neighbours, double buffer,
                          model::GridLattice lattice, TileNeighbourhood& neighbourhood,
                          const grid::WorkOptions& work)
{
    model::ReadLas(model, path, work, lattice.limits.memoryBytes);
    try {
        neighbourhood = AddNeighbourPoints(model, neighbours, buffer, work);
    } catch (...) {
        model.ResetForLoad();
        model.m_cellPoints.clear();
        throw;
    }
    // The grid covers the buffered box as far as the tiles reach: where the region ends, it ends where a
    // grid of the whole region would, so that the filter meets the same border.
    grid::Extent extent = neighbourhood.own;
    for (const grid::Extent& other : neighbourhood.neighbours) {
        extent = grid::Union(extent, other);
    }
    if (lattice.region) {
        extent = *lattice.region;
    }
    lattice.extent = grid::Intersection(extent, grid::Grow(neighbourhood.own, buffer));
    return model::BuildGrids(model, lattice, work);
}

} // namespace plenmark::region
