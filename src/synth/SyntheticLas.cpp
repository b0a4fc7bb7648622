#include "synth/SyntheticLas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "grid/CCoreException.h"
#include "las/CLasFile.h"
#include "las/LASPoints.h"
#include "las/LasCrs.h"

namespace plenmark::synth {

namespace {

constexpr double kScale = 0.01;
constexpr std::uint16_t kStandardHeaderSize = 227;
constexpr std::uint16_t kHeaderSize13 = 235;

// Zeroing the whole field first pads a shorter text with null bytes. A text of size characters or
// more is cut and leaves no terminator.
void PutText(char* target, std::size_t size, const char* text)
{
    std::memset(target, 0, size);
    std::memcpy(target, text, std::min(size, std::strlen(text)));
}

// Colours that make the classes tell apart in a viewer: brown ground, grey roofs, green vegetation.
void SetColour(las::LASPoint& point, TrueClass truth)
{
    std::uint16_t r = 0x8000, g = 0x8000, b = 0x8000;
    switch (truth) {
    case TrueClass::Ground:
        r = 0x9000, g = 0x7000, b = 0x4800;
        break;
    case TrueClass::Building:
        r = 0xA000, g = 0xA000, b = 0xA800;
        break;
    case TrueClass::LowPoint:
        r = 0xFF00, g = 0x0000, b = 0xFF00;
        break;
    default:
        r = 0x3000, g = 0x9000, b = 0x3000;
        break;
    }
    point.SetRed(r);
    point.SetGreen(g);
    point.SetBlue(b);
}

// Rounds to the nearest step, because the division can land just below a whole number and a plain
// cast would then lose a centimetre: 12.34 m from the offset gives 1234. A 32-bit result reaches
// about 21 474 836 m either side of the offset.
std::int32_t Raw(double v, double offset)
{
    return static_cast<std::int32_t>(std::lround((v - offset) / kScale));
}

// A projected CRS of nothing but its units: model type projected, raster type area, a user-defined
// projected CRS, and the linear and vertical units keys.
las::CrsInfo UnitGeoKeys(las::LengthUnit unit)
{
    const std::uint16_t code = unit == las::LengthUnit::Foot           ? 9002
                               : unit == las::LengthUnit::UsSurveyFoot ? 9003
                                                                       : 9001;
    las::CrsInfo crs;
    crs.kind = las::CrsInfo::Kind::GeoKeys;
    crs.geoKeyDirectory = {1,    1, 0, 5,     1024, 0, 1, 1,    1025, 0, 1, 1,
                           3072, 0, 1, 32767, 3076, 0, 1, code, 4099, 0, 1, code};
    return crs;
}

} // namespace

void BuildSyntheticCloud(const SyntheticLasOptions& options, las::CLasFile& file)
{
    if (options.format < 0 || options.format > kMaxSyntheticFormat) {
        throw grid::CCoreException("The point format " + std::to_string(options.format) +
                                   " is not one of 0 to " + std::to_string(kMaxSyntheticFormat) + ".");
    }
    if (options.versionMinor < 0 || options.versionMinor > 4) {
        throw grid::CCoreException("The LAS version 1." + std::to_string(options.versionMinor) +
                                   " is not one of 1.0 to 1.4.");
    }
    const bool las14 = options.versionMinor == 4;
    if (options.format >= las::kFirstLas14PointFormat && !las14) {
        throw grid::CCoreException("The point format " + std::to_string(options.format) +
                                   " needs LAS version 1.4.");
    }
    if (!las14 && options.scene.points > std::numeric_limits<std::uint32_t>::max()) {
        throw grid::CCoreException("A LAS 1.3 file holds at most 4294967295 points.");
    }

    if (options.units != las::LengthUnit::Unknown && options.versionMinor == 0) {
        throw grid::CCoreException("A synthetic cloud with units needs LAS 1.1 or later.");
    }

    las::LASHeader header;
    std::memcpy(header.fileSignature.data(), "LASF", 4);
    header.versionMajor = 1;
    header.versionMinor = static_cast<std::uint8_t>(options.versionMinor);
    PutText(header.systemIdentifier.data(), header.systemIdentifier.size(), "SYNTHETIC SCENE");
    PutText(header.generatingSoftware.data(), header.generatingSoftware.size(), "plenmark-cli synth");
    header.fileCreationDayOfYear = 1;
    header.fileCreationYear = 2026;
    header.headerSize =
        las14 ? las::kLas14HeaderSize : (options.versionMinor >= 3 ? kHeaderSize13 : kStandardHeaderSize);
    // A 1.0 file keeps its start-of-point-data signature in two bytes after the header.
    header.offsetToPointData = header.headerSize + (options.versionMinor == 0 ? 2 : 0);
    header.pointDataFormatId = static_cast<std::uint8_t>(options.format);
    header.pointDataRecordLength = static_cast<std::uint16_t>(las::FormatRecordLength(options.format));
    las::SetPointCount(header, options.scene.points);
    const double metresPerUnit = las::MetresPerUnit(options.units);
    const double scale = kScale / metresPerUnit;
    header.xScaleFactor = header.yScaleFactor = header.zScaleFactor = scale;
    header.xOffset = kSceneOriginX / metresPerUnit;
    header.yOffset = kSceneOriginY / metresPerUnit;
    header.zOffset = 0.0;

    las::CPointBlock block = las::CPointBlock::Create(options.format, options.scene.points);
    std::size_t i = 0;
    std::int32_t minRaw[3] = {std::numeric_limits<std::int32_t>::max(),
                              std::numeric_limits<std::int32_t>::max(),
                              std::numeric_limits<std::int32_t>::max()};
    std::int32_t maxRaw[3] = {std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::min()};
    GenerateScene(options.scene, [&](const ScenePoint& p) {
        las::LASPoint& point = *block.GetPoint(i++);
        // The records of the scene in metres, whatever the unit.
        const std::int32_t raw[3] = {Raw(p.x, kSceneOriginX), Raw(p.y, kSceneOriginY), Raw(p.z, 0.0)};
        point.SetX(raw[0]);
        point.SetY(raw[1]);
        point.SetZ(raw[2]);
        for (int axis = 0; axis < 3; ++axis) {
            minRaw[axis] = std::min(minRaw[axis], raw[axis]);
            maxRaw[axis] = std::max(maxRaw[axis], raw[axis]);
        }
        point.SetIntensity(p.intensity);
        point.SetReturnNumber(p.returnNumber);
        point.SetNumberOfReturns(p.numberOfReturns);
        point.SetClassification(static_cast<std::uint8_t>(p.truth));
        point.SetPointSourceId(1);
        point.SetGpsTime(p.gpsTime);
        SetColour(point, p.truth);
        // The legacy counts by return stay 0 for the 1.4 formats, as their point count does.
        if (p.returnNumber >= 1 && p.returnNumber <= 5 && options.format < las::kFirstLas14PointFormat) {
            ++header.numberOfPointsByReturn[p.returnNumber - 1];
        }
        if (las14 && p.returnNumber >= 1 && p.returnNumber <= 15) {
            ++header.numberOfPointsByReturn64[p.returnNumber - 1];
        }
    });
    if (!block.empty()) {
        header.minX = minRaw[0] * scale + header.xOffset;
        header.maxX = maxRaw[0] * scale + header.xOffset;
        header.minY = minRaw[1] * scale + header.yOffset;
        header.maxY = maxRaw[1] * scale + header.yOffset;
        header.minZ = minRaw[2] * scale + header.zOffset;
        header.maxZ = maxRaw[2] * scale + header.zOffset;
    }
    file.Clear();
    file.SetHeader(header);
    file.SetPoints(std::move(block));
    if (options.units != las::LengthUnit::Unknown) {
        las::AssignCrs(file, UnitGeoKeys(options.units));
    }
}

// The cloud is built completely before path is used, so rejected options never reach the disk.
void WriteSyntheticLas(const SyntheticLasOptions& options, const std::string& path)
{
    las::CLasFile file;
    BuildSyntheticCloud(options, file);
    file.Write(path);
}

} // namespace plenmark::synth
