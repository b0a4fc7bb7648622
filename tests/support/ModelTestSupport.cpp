#include "support/ModelTestSupport.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "las/CPointBlock.h"
#include "las/LASPoints.h"

namespace plenmark::test {

std::unique_ptr<model::CLidarModel> MakeCloud(const CloudSpec& spec)
{
    auto model = std::make_unique<model::CLidarModel>();
    las::LASHeader header;
    std::memcpy(header.fileSignature.data(), "LASF", 4);
    header.versionMajor = 1;
    header.versionMinor = static_cast<std::uint8_t>(spec.versionMinor);
    header.headerSize = spec.versionMinor == 4 ? las::kLas14HeaderSize : 227;
    // The cloud has no VLRs, so the points would follow the header directly.
    header.offsetToPointData = header.headerSize;
    header.pointDataFormatId = static_cast<std::uint8_t>(spec.format);
    header.pointDataRecordLength = static_cast<std::uint16_t>(las::FormatRecordLength(spec.format));
    las::SetPointCount(header, spec.points.size());
    header.xScaleFactor = header.yScaleFactor = header.zScaleFactor = spec.scale;
    header.xOffset = spec.offsetX;
    header.yOffset = spec.offsetY;
    header.zOffset = spec.offsetZ;
    // The bounds are taken from the specification and not computed from the points, so a test can
    // set bounds that differ from them.
    header.minX = spec.minX;
    header.maxX = spec.maxX;
    header.minY = spec.minY;
    header.maxY = spec.maxY;
    las::CPointBlock block = las::CPointBlock::Create(spec.format, spec.points.size());
    for (std::size_t i = 0; i < spec.points.size(); ++i) {
        las::LASPoint* point = block.GetPoint(i);
        // With offset 10 and scale 0.01, x = 12.34 is stored as 234. Rounding matters because the
        // quotient may fall just below the whole number.
        point->SetX(static_cast<std::int32_t>(std::lround((spec.points[i].x - spec.offsetX) / spec.scale)));
        point->SetY(static_cast<std::int32_t>(std::lround((spec.points[i].y - spec.offsetY) / spec.scale)));
        point->SetZ(static_cast<std::int32_t>(std::lround((spec.points[i].z - spec.offsetZ) / spec.scale)));
    }
    model->SetHeader(header);
    model->SetPoints(std::move(block));
    return model;
}

void ReadLas(las::CLasFile& file, const std::string& path)
{
    file.Clear();
    file.SetFileName(path);
    file.ReadHeader();
    file.ReadVLRs();
    file.ReadPoints();
}

std::string HeaderAgainstPoints(const las::CLasFile& file)
{
    const las::LASHeader& header = *file.GetHeader();
    std::array<std::uint64_t, 15> byReturn{};
    std::int64_t low[3] = {INT64_MAX, INT64_MAX, INT64_MAX};
    std::int64_t high[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
    for (const las::LASPoint* point : file.GetPointList()) {
        const std::int64_t raw[3] = {point->GetX(), point->GetY(), point->GetZ()};
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], raw[axis]);
            high[axis] = std::max(high[axis], raw[axis]);
        }
        if (const int r = point->GetReturnNumber(); r >= 1 && r <= 15) {
            ++byReturn[static_cast<std::size_t>(r - 1)];
        }
    }
    std::string differences;
    for (std::size_t i = 0; i < 5; ++i) {
        const std::uint64_t legacy = header.pointDataFormatId < las::kFirstLas14PointFormat ? byReturn[i] : 0;
        if (header.numberOfPointsByReturn[i] != legacy) {
            differences += "return " + std::to_string(i + 1) + ": " +
                           std::to_string(header.numberOfPointsByReturn[i]) + " in the header, " +
                           std::to_string(legacy) + " points; ";
        }
    }
    if (las::HasLas14Fields(header) && header.numberOfPointsByReturn64 != byReturn) {
        differences += "the 64-bit counts by return differ; ";
    }
    const double scale[3] = {header.xScaleFactor, header.yScaleFactor, header.zScaleFactor};
    const double offset[3] = {header.xOffset, header.yOffset, header.zOffset};
    const double min[3] = {header.minX, header.minY, header.minZ};
    const double max[3] = {header.maxX, header.maxY, header.maxZ};
    for (int axis = 0; axis < 3 && !file.GetPointList().empty(); ++axis) {
        const double pointsMin = static_cast<double>(low[axis]) * scale[axis] + offset[axis];
        const double pointsMax = static_cast<double>(high[axis]) * scale[axis] + offset[axis];
        if (min[axis] != pointsMin || max[axis] != pointsMax) {
            differences += std::string("axis ") + "XYZ"[axis] + ": " + std::to_string(min[axis]) + " .. " +
                           std::to_string(max[axis]) + " in the header, " + std::to_string(pointsMin) +
                           " .. " + std::to_string(pointsMax) + " of the points; ";
        }
    }
    return differences;
}

std::string DataDir() { return PLENMARK_DATA_DIR; }

std::vector<std::string> RealLasFiles()
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(DataDir())) {
        if (entry.path().extension() == ".las") {
            files.push_back(entry.path().string());
        }
    }
    // Directory iteration has no set order, so sorting keeps the order of the files the same from
    // run to run.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace plenmark::test
