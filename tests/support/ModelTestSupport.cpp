/*
 * Builds point clouds in memory from a short specification and runs the LAS reader on files on
 * disk. A built cloud goes header first, then point block, into a model, with world coordinates
 * turned into scaled integers on the way. The file helpers list the test data folder and take a
 * file through the reading steps in order.
 */
#include "support/ModelTestSupport.h"

#include <algorithm>
#include <cmath>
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
