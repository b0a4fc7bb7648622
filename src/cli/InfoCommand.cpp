#include "cli/InfoCommand.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>

#include "cli/Arguments.h"
#include "cli/CJsonWriter.h"
#include "cli/Commands.h"
#include "cli/InputFiles.h"
#include "cli/RunSafety.h"
#include "cli/Usage.h"
#include "export/RasterModule.h"
#include "filter/PointRefinement.h"
#include "grid/CCoreException.h"
#include "grid/ParallelFor.h"
#include "las/CLasFile.h"
#include "las/ClassCodes.h"
#include "las/Copc.h"
#include "las/FileUnits.h"
#include "las/LASClassNames.h"
#include "las/LASPoints.h"
#include "las/LasCrs.h"
#include "las/laz/LazVlr.h"
#include "model/CLidarModel.h"
#include "model/CloudFacts.h"
#include "model/CoreOperations.h"
#include "model/FilterParameters.h"

namespace plenmark::cli {

namespace {

void PrintHeader(const las::CLasFile& file, std::ostream& out)
{
    const las::LASHeader& h = *file.GetHeader();
    // Length the format itself prescribes; a record may be longer. Format 1 takes 28 bytes, so a
    // record length of 34 prints as 28 of the format and 6 extra bytes.
    const int formatLength = las::FormatRecordLength(h.pointDataFormatId);
    out << "File: " << file.GetFileName() << "\n";
    // The casts print numbers: a byte-sized integer would go to the stream as a character.
    out << "Version: " << int(h.versionMajor) << "." << int(h.versionMinor) << "\n";
    out << "Header size: " << h.headerSize << "\n";
    out << "Offset to point data: " << h.offsetToPointData << "\n";
    out << "Point data format: " << int(h.pointDataFormatId) << "\n";
    out << "Point data record length: " << h.pointDataRecordLength;
    if (h.pointDataRecordLength > formatLength) {
        out << " (" << formatLength << " of the format, " << h.pointDataRecordLength - formatLength
            << " extra bytes)";
    }
    out << "\n";
    out << "Number of point records: " << h.numberOfPointRecords << "\n";
    out << "Points by return:";
    for (std::uint32_t count : h.numberOfPointsByReturn) {
        out << " " << count;
    }
    out << "\n";
    if (las::HasLas14Fields(h)) {
        // The 1.4 counts, which the legacy fields above leave at 0 for the 1.4 formats.
        out << "Number of point records (64-bit): " << h.numberOfPointRecords64 << "\n";
        out << "Points by return (64-bit):";
        for (std::uint64_t count : h.numberOfPointsByReturn64) {
            out << " " << count;
        }
        out << "\n";
    }
    out << "Scale: " << NumberText(h.xScaleFactor) << " " << NumberText(h.yScaleFactor) << " "
        << NumberText(h.zScaleFactor) << "\n";
    out << "Offset: " << NumberText(h.xOffset) << " " << NumberText(h.yOffset) << " " << NumberText(h.zOffset)
        << "\n";
    out << "Min: " << NumberText(h.minX) << " " << NumberText(h.minY) << " " << NumberText(h.minZ) << "\n";
    out << "Max: " << NumberText(h.maxX) << " " << NumberText(h.maxY) << " " << NumberText(h.maxZ) << "\n";
}

const char* LazLayout(const las::laz::LazVlr& vlr)
{
    return vlr.IsLayered()                                    ? "layered"
           : vlr.compressor == las::laz::kCompressorPointwise ? "point-wise, unchunked"
                                                              : "point-wise";
}

void PrintVlrs(const las::CLasFile& file, std::ostream& out)
{
    out << "VLRs: " << file.GetVlrCount() << "\n";
    for (std::size_t i = 0; i < file.GetVlrCount(); ++i) {
        const las::LASVlrHeader vlr = file.GetVlr(i);
        if (vlr.opaque) {
            out << "  " << i << ": " << vlr.byteCount << " bytes between header and points, no VLR header\n";
            continue;
        }
        out << "  " << i << ": user id \"" << vlr.userId << "\", record id " << vlr.recordId << ", "
            << vlr.recordLengthAfterHeader << " bytes, \"" << vlr.description << "\"\n";
    }
    if (las::HasLas14Fields(*file.GetHeader())) {
        out << "EVLRs: " << file.GetEvlrCount() << "\n";
        for (std::size_t i = 0; i < file.GetEvlrCount(); ++i) {
            const las::LASEvlrHeader evlr = file.GetEvlr(i);
            out << "  " << i << ": user id \"" << evlr.userId << "\", record id " << evlr.recordId << ", "
                << evlr.recordLengthAfterHeader << " bytes, \"" << evlr.description << "\"\n";
        }
    }
    const std::string& waveform = file.GetWaveformFileName();
    out << "Waveform data file: " << (waveform.empty() ? "none" : waveform) << "\n";
    if (file.IsCompressed()) {
        const las::laz::LazVlr& vlr = file.GetLazVlr();
        out << "Compression: LAZ, " << LazLayout(vlr) << ", chunks of "
            << (vlr.chunkSize == las::laz::kVariableChunkSize ? std::string("variable size")
                                                              : std::to_string(vlr.chunkSize) + " points")
            << ", " << file.GetLazChunkCount() << (file.GetLazChunkCount() == 1 ? " chunk" : " chunks")
            << "; items (type/size/version)";
        for (const las::laz::LazItem& item : vlr.items) {
            out << " " << item.type << "/" << item.size << "/v" << item.version;
        }
        out << "\n";
    }
}

// The octree of a COPC file, from its hierarchy, which is checked against the file as it is read.
void PrintCopc(const las::CopcHierarchy& hierarchy, std::ostream& out)
{
    const las::CopcInfo& info = hierarchy.info;
    const std::vector<las::CopcLevel> levels = las::CopcLevels(hierarchy);
    std::size_t nodes = 0;
    for (const las::CopcLevel& level : levels) {
        nodes += level.nodes;
    }
    out << "COPC: centre " << NumberText(info.centerX) << " " << NumberText(info.centerY) << " "
        << NumberText(info.centerZ) << ", half size " << NumberText(info.halfSize) << ", spacing "
        << NumberText(info.spacing) << "\n";
    out << "COPC GPS time: " << NumberText(info.gpsTimeMin) << " to " << NumberText(info.gpsTimeMax) << "\n";
    out << "COPC hierarchy: " << levels.size() << (levels.size() == 1 ? " level, " : " levels, ") << nodes
        << (nodes == 1 ? " node" : " nodes") << " with points in " << hierarchy.pages
        << (hierarchy.pages == 1 ? " page" : " pages") << "\n";
    for (std::size_t level = 0; level < levels.size(); ++level) {
        out << "  level " << level << ": " << levels[level].nodes << " nodes, " << levels[level].points
            << " points\n";
    }
}

// The CRS the VLRs declare: its name and EPSG code as GDAL (the raster module) reads them, and its
// units as the records say, which needs no GDAL.
void PrintCrs(const las::CLasFile& file, std::ostream& out)
{
    const las::CrsInfo crs = las::ReadCrs(file);
    if (!crs.HasCrs()) {
        out << "CRS: none" << (crs.ignored.empty() ? "" : " (" + crs.ignored + ")") << "\n";
    } else {
        try {
            const output::CrsDescription description = output::DescribeCloudCrsInModule(crs);
            if (description.HasCrs()) {
                out << "CRS: " << (description.name.empty() ? "(no name)" : description.name) << "\n";
                out << "EPSG: " << (description.epsg.empty() ? "none found" : description.epsg);
                if (!description.epsg.empty() && description.epsgConfidence < 100) {
                    out << " (GDAL's match, " << description.epsgConfidence << " % confidence)";
                }
                out << "\n";
            } else {
                out << "CRS: can't be named: " << description.reason << "\n";
            }
        } catch (const grid::CCoreException& error) {
            out << "CRS: " << error.what() << "\n";
        }
    }
    const las::FileUnits units = las::ReadFileUnits(crs);
    out << "Horizontal units: "
        << (units.geographic ? std::string("degree (geographic)") : las::UnitName(units.horizontal)) << "\n";
    out << "Vertical units: " << las::UnitName(units.vertical)
        << (units.verticalAssumed ? " (the CRS names none: taken as the horizontal)" : "") << "\n";
}

// Name of a class code: the table's for the 5-bit codes, and for the wider codes of the 1.4 formats
// the ranges of the standard.
const char* ClassName(std::size_t code)
{
    if (code < las::LASClassNames.size()) {
        return las::LASClassNames[code];
    }
    // Reached only by codes past the end of the table: 63 still gives Reserved, 64 is the first
    // User definable.
    return code < 64 ? "Reserved" : "User definable";
}

// The points per class code.
std::array<std::size_t, 256> CountClasses(const las::CLasFile& file)
{
    // Formats 0 to 5 keep flags in the top bits of the class byte; from format 6 on it is all class.
    const bool wholeByte = file.GetHeader()->pointDataFormatId >= las::kFirstLas14PointFormat;
    std::array<std::size_t, 256> counts{};
    for (const las::LASPoint* point : file.GetPointList()) {
        ++counts[wholeByte ? point->GetClassification() : point->GetClassification() & las::kClassCodeMask];
    }
    return counts;
}

void PrintClasses(const las::CLasFile& file, std::ostream& out)
{
    const std::array<std::size_t, 256> counts = CountClasses(file);
    out << "Points per class:\n";
    for (std::size_t code = 0; code < counts.size(); ++code) {
        if (counts[code] != 0) {
            out << "  " << code << " " << ClassName(code) << ": " << counts[code] << "\n";
        }
    }
}

} // namespace

// Shared text for a suggestion, so that commands word it alike. rho is a fraction and is printed
// as a percentage: 0.05 becomes 5.00 %.
std::string DescribeSuggestion(const filter::ParameterSuggestion& suggestion)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "k %.2f, n %.2f (slope s95 %.3f, clear objects %.2f %% of the cells, beta %.2f)",
                  suggestion.k, suggestion.n, suggestion.s95, 100.0 * suggestion.rho, suggestion.beta);
    return text;
}

namespace {

// The grid Load would build from the file, or why it builds none.
struct GridFacts {
    bool built = false;
    las::LengthUnit unit = las::LengthUnit::Unknown;
    model::LoadStats stats;
    std::string reason;
};

GridFacts BuildInfoGrid(model::CLidarModel& model)
{
    GridFacts facts;
    facts.unit = model::FileUnitsOf(model).horizontal;
    try {
        facts.stats = model::BuildGrids(model, {}, grid::OnThreads(grid::HardwareThreads()));
        facts.built = true;
    } catch (const grid::CCoreException& error) {
        facts.reason = error.what();
    }
    return facts;
}

std::size_t CellCount(const grid::GridGeometry& geometry)
{
    return static_cast<std::size_t>(geometry.rows) * static_cast<std::size_t>(geometry.cols);
}

void PrintGrid(const GridFacts& facts, std::ostream& out)
{
    if (!facts.built) {
        out << "Grid: none: " << facts.reason << "\n";
        return;
    }
    const model::LoadStats& stats = facts.stats;
    const grid::GridGeometry& geometry = stats.geometry;
    const std::size_t cells = CellCount(geometry);
    char share[32];
    std::snprintf(share, sizeof share, "%.1f", 100.0 * static_cast<double>(stats.occupiedCells) / cells);
    const las::LengthUnit unit = facts.unit;
    out << "Cell size: " << NumberText(geometry.cellSize)
        << (unit == las::LengthUnit::Unknown ? "" : std::string(" ") + las::UnitSymbol(unit)) << "\n";
    out << "Grid: " << geometry.rows << " rows (along X) x " << geometry.cols << " columns (along Y)\n";
    out << "Cells that held a point: " << stats.occupiedCells << " of " << cells << " (" << share << " %)\n";
    out << "Cells raised by pit filling: " << stats.raisedCells << "\n";
}

// What run --auto would use: the filter at the default maximum size, then the suggestion. run --auto
// loads a cloud in feet with Load's own lengths in metres, so such a cloud is gridded again so first.
filter::ParameterSuggestion SuggestForInfo(model::CLidarModel& model, const GridFacts& grid)
{
    if (!grid.built) {
        filter::ParameterSuggestion none;
        none.reason = "the file builds no grid.";
        return none;
    }
    const las::FileUnits units = model::FileUnitsOf(model);
    model::GridLattice lattice;
    lattice.metresPerUnit = las::MetresPerUnit(units.horizontal);
    lattice.metresPerHeightUnit = las::MetresPerUnit(units.vertical);
    if (lattice.metresPerUnit != 1.0 || lattice.metresPerHeightUnit != 1.0) {
        model::BuildGrids(model, lattice, grid::OnThreads(grid::HardwareThreads()));
    }
    const model::FilterParameters defaults;
    model::FilterSurface(model, model::SuggestionMaxSize(units), defaults.k, defaults.n);
    return model::SuggestParameters(model);
}

void PrintSuggestion(const filter::ParameterSuggestion& suggestion, bool gridded, std::ostream& out)
{
    if (!gridded) {
        out << "Suggested parameters: none: " << suggestion.reason << "\n";
    } else if (!suggestion.available) {
        out << "Suggested parameters: none: " << suggestion.reason << " The defaults stay.\n";
    } else {
        out << "Suggested parameters: " << DescribeSuggestion(suggestion) << "\n";
    }
}

// The text of a fixed-size header field, up to its first NUL.
template <std::size_t N> std::string FieldText(const std::array<char, N>& field)
{
    const auto end = std::find(field.begin(), field.end(), '\0');
    return std::string(field.begin(), end);
}

void WriteTriple(CJsonWriter& json, double x, double y, double z)
{
    json.BeginArray();
    json.Number(x);
    json.Number(y);
    json.Number(z);
    json.EndArray();
}

void WriteHeaderJson(const las::LASHeader& h, CJsonWriter& json)
{
    const int formatLength = las::FormatRecordLength(h.pointDataFormatId);
    json.BeginObject();
    json.Member("version",
                [&] { json.String(std::to_string(h.versionMajor) + "." + std::to_string(h.versionMinor)); });
    json.Member("file_source_id", [&] { json.Unsigned(h.fileSourceId); });
    json.Member("global_encoding", [&] { json.Unsigned(h.globalEncoding); });
    json.Member("system_identifier", [&] { json.String(FieldText(h.systemIdentifier)); });
    json.Member("generating_software", [&] { json.String(FieldText(h.generatingSoftware)); });
    json.Member("creation_day_of_year", [&] { json.Unsigned(h.fileCreationDayOfYear); });
    json.Member("creation_year", [&] { json.Unsigned(h.fileCreationYear); });
    json.Member("header_size", [&] { json.Unsigned(h.headerSize); });
    json.Member("offset_to_point_data", [&] { json.Unsigned(h.offsetToPointData); });
    json.Member("point_data_format", [&] { json.Unsigned(h.pointDataFormatId); });
    json.Member("point_data_record_length", [&] { json.Unsigned(h.pointDataRecordLength); });
    json.Member("extra_bytes_per_point", [&] {
        json.Unsigned(h.pointDataRecordLength > formatLength ? h.pointDataRecordLength - formatLength : 0);
    });
    json.Member("point_records", [&] { json.Unsigned(las::PointCount(h)); });
    json.Member("points_by_return", [&] {
        json.BeginArray();
        if (las::HasLas14Fields(h)) {
            for (std::uint64_t count : h.numberOfPointsByReturn64) {
                json.Unsigned(count);
            }
        } else {
            for (std::uint32_t count : h.numberOfPointsByReturn) {
                json.Unsigned(count);
            }
        }
        json.EndArray();
    });
    json.Member("scale", [&] { WriteTriple(json, h.xScaleFactor, h.yScaleFactor, h.zScaleFactor); });
    json.Member("offset", [&] { WriteTriple(json, h.xOffset, h.yOffset, h.zOffset); });
    json.Member("min", [&] { WriteTriple(json, h.minX, h.minY, h.minZ); });
    json.Member("max", [&] { WriteTriple(json, h.maxX, h.maxY, h.maxZ); });
    json.EndObject();
}

void WriteRecordJson(const std::string& userId, std::uint16_t recordId, std::uint64_t length,
                     const std::string& description, CJsonWriter& json)
{
    json.BeginObject();
    json.Member("user_id", [&] { json.String(userId); });
    json.Member("record_id", [&] { json.Unsigned(recordId); });
    json.Member("length", [&] { json.Unsigned(length); });
    json.Member("description", [&] { json.String(description); });
    json.EndObject();
}

void WriteVlrsJson(const las::CLasFile& file, CJsonWriter& json)
{
    json.Member("vlrs", [&] {
        json.BeginArray();
        for (std::size_t i = 0; i < file.GetVlrCount(); ++i) {
            const las::LASVlrHeader vlr = file.GetVlr(i);
            if (vlr.opaque) {
                json.BeginObject();
                json.Member("opaque", [&] { json.Bool(true); });
                json.Member("length", [&] { json.Unsigned(vlr.byteCount); });
                json.EndObject();
            } else {
                WriteRecordJson(vlr.userId, vlr.recordId, vlr.recordLengthAfterHeader, vlr.description, json);
            }
        }
        json.EndArray();
    });
    json.Member("evlrs", [&] {
        json.BeginArray();
        if (las::HasLas14Fields(*file.GetHeader())) {
            for (std::size_t i = 0; i < file.GetEvlrCount(); ++i) {
                const las::LASEvlrHeader evlr = file.GetEvlr(i);
                WriteRecordJson(evlr.userId, evlr.recordId, evlr.recordLengthAfterHeader, evlr.description,
                                json);
            }
        }
        json.EndArray();
    });
    json.Member("waveform_data_file", [&] {
        const std::string& waveform = file.GetWaveformFileName();
        waveform.empty() ? json.Null() : json.String(waveform);
    });
}

void WriteCompressionJson(const las::CLasFile& file, CJsonWriter& json)
{
    if (!file.IsCompressed()) {
        json.Null();
        return;
    }
    const las::laz::LazVlr& vlr = file.GetLazVlr();
    json.BeginObject();
    json.Member("format", [&] { json.String("LAZ"); });
    json.Member("layout", [&] { json.String(LazLayout(vlr)); });
    json.Member("chunk_size", [&] {
        vlr.chunkSize == las::laz::kVariableChunkSize ? json.Null() : json.Unsigned(vlr.chunkSize);
    });
    json.Member("chunks", [&] { json.Unsigned(file.GetLazChunkCount()); });
    json.Member("items", [&] {
        json.BeginArray();
        for (const las::laz::LazItem& item : vlr.items) {
            json.BeginObject();
            json.Member("type", [&] { json.Unsigned(item.type); });
            json.Member("size", [&] { json.Unsigned(item.size); });
            json.Member("version", [&] { json.Unsigned(item.version); });
            json.EndObject();
        }
        json.EndArray();
    });
    json.EndObject();
}

// The CRS as the file's records declare it; what they mean (name, EPSG code, units) needs a CRS library.
void WriteCrsJson(const las::CrsInfo& crs, CJsonWriter& json)
{
    json.BeginObject();
    json.Member("source", [&] {
        json.String(crs.kind == las::CrsInfo::Kind::GeoKeys ? "geokeys"
                    : crs.kind == las::CrsInfo::Kind::Wkt   ? "wkt"
                                                            : "none");
    });
    if (crs.kind == las::CrsInfo::Kind::Wkt) {
        json.Member("wkt", [&] { json.String(crs.wkt); });
    }
    if (crs.kind == las::CrsInfo::Kind::GeoKeys) {
        // After the directory's header of four values, four per key: id, location, count, value.
        const std::vector<std::uint16_t>& keys = crs.geoKeyDirectory;
        json.Member("geokeys", [&] {
            json.BeginArray();
            for (std::size_t at = 4; at + 4 <= keys.size(); at += 4) {
                json.BeginObject();
                json.Member("key", [&] { json.Unsigned(keys[at]); });
                json.Member("location", [&] { json.Unsigned(keys[at + 1]); });
                json.Member("count", [&] { json.Unsigned(keys[at + 2]); });
                json.Member("value", [&] { json.Unsigned(keys[at + 3]); });
                json.EndObject();
            }
            json.EndArray();
        });
        json.Member("double_params", [&] {
            json.BeginArray();
            for (double value : crs.geoDoubleParams) {
                json.Number(value);
            }
            json.EndArray();
        });
        json.Member("ascii_params", [&] { json.String(crs.geoAsciiParams); });
    }
    json.Member("ignored", [&] { crs.ignored.empty() ? json.Null() : json.String(crs.ignored); });
    // The name and EPSG code as GDAL reads the records; null, with the reason, when it can't.
    output::CrsDescription description;
    if (crs.HasCrs()) {
        try {
            description = output::DescribeCloudCrsInModule(crs);
        } catch (const grid::CCoreException& error) {
            description.reason = error.what();
        }
    } else {
        description.reason = "the cloud declares no CRS";
    }
    json.Member("name", [&] { description.HasCrs() ? json.String(description.name) : json.Null(); });
    json.Member("epsg", [&] {
        description.HasCrs() && !description.epsg.empty() ? json.String(description.epsg) : json.Null();
    });
    json.Member("epsg_confidence", [&] {
        description.HasCrs() && !description.epsg.empty() ? json.Integer(description.epsgConfidence)
                                                          : json.Null();
    });
    json.Member("unnamed_reason",
                [&] { description.HasCrs() ? json.Null() : json.String(description.reason); });
    const las::FileUnits units = las::ReadFileUnits(crs);
    json.Member("units", [&] {
        json.BeginObject();
        json.Member("horizontal", [&] { json.String(las::UnitName(units.horizontal)); });
        json.Member("vertical", [&] { json.String(las::UnitName(units.vertical)); });
        json.Member("geographic", [&] { json.Bool(units.geographic); });
        json.Member("vertical_assumed", [&] { json.Bool(units.verticalAssumed); });
        json.Member("metres_per_unit", [&] { json.Number(las::MetresPerUnit(units.horizontal)); });
        json.Member("metres_per_height_unit", [&] { json.Number(las::MetresPerUnit(units.vertical)); });
        json.EndObject();
    });
    json.EndObject();
}

void WritePointsJson(const las::CLasFile& file, CJsonWriter& json)
{
    const std::vector<las::LASPoint*>& points = file.GetPointList();
    json.Member("points", [&] { json.Unsigned(points.size()); });
    const std::array<std::size_t, 256> classes = CountClasses(file);
    json.Member("classes", [&] {
        json.BeginArray();
        for (std::size_t code = 0; code < classes.size(); ++code) {
            if (classes[code] != 0) {
                json.BeginObject();
                json.Member("code", [&] { json.Unsigned(code); });
                json.Member("name", [&] { json.String(ClassName(code)); });
                json.Member("points", [&] { json.Unsigned(classes[code]); });
                json.EndObject();
            }
        }
        json.EndArray();
    });
    // Return numbers as the records hold them (3 bits up to format 5, 4 bits from format 6 on).
    std::array<std::size_t, 16> returns{};
    const las::LASHeader& h = *file.GetHeader();
    std::array<double, 3> low{std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::infinity()};
    std::array<double, 3> high{-low[0], -low[1], -low[2]};
    for (const las::LASPoint* point : points) {
        ++returns[point->GetReturnNumber() & 0x0F];
        const std::array<double, 3> at{point->GetX() * h.xScaleFactor + h.xOffset,
                                       point->GetY() * h.yScaleFactor + h.yOffset,
                                       point->GetZ() * h.zScaleFactor + h.zOffset};
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], at[axis]);
            high[axis] = std::max(high[axis], at[axis]);
        }
    }
    json.Member("returns", [&] {
        json.BeginArray();
        for (std::size_t number = 0; number < returns.size(); ++number) {
            if (returns[number] != 0) {
                json.BeginObject();
                json.Member("return", [&] { json.Unsigned(number); });
                json.Member("points", [&] { json.Unsigned(returns[number]); });
                json.EndObject();
            }
        }
        json.EndArray();
    });
    json.Member("bounds", [&] {
        if (points.empty()) {
            json.Null();
            return;
        }
        json.BeginObject();
        json.Member("min", [&] { WriteTriple(json, low[0], low[1], low[2]); });
        json.Member("max", [&] { WriteTriple(json, high[0], high[1], high[2]); });
        json.EndObject();
    });
}

void WriteGridJson(const GridFacts& facts, CJsonWriter& json)
{
    json.BeginObject();
    json.Member("available", [&] { json.Bool(facts.built); });
    if (!facts.built) {
        json.Member("reason", [&] { json.String(facts.reason); });
        json.EndObject();
        return;
    }
    const grid::GridGeometry& geometry = facts.stats.geometry;
    json.Member("cell_size", [&] { json.Number(geometry.cellSize); });
    json.Member("rows", [&] { json.Integer(geometry.rows); });
    json.Member("columns", [&] { json.Integer(geometry.cols); });
    json.Member("origin", [&] {
        json.BeginArray();
        json.Number(geometry.minX);
        json.Number(geometry.minY);
        json.EndArray();
    });
    json.Member("cells", [&] { json.Unsigned(CellCount(geometry)); });
    json.Member("occupied_cells", [&] { json.Unsigned(facts.stats.occupiedCells); });
    json.Member("raised_cells", [&] { json.Unsigned(facts.stats.raisedCells); });
    json.EndObject();
}

void WriteSuggestionJson(const filter::ParameterSuggestion& suggestion, CJsonWriter& json)
{
    json.BeginObject();
    json.Member("available", [&] { json.Bool(suggestion.available); });
    if (!suggestion.available) {
        json.Member("reason", [&] { json.String(suggestion.reason); });
    } else {
        json.Member("k", [&] { json.Number(suggestion.k); });
        json.Member("n", [&] { json.Number(suggestion.n); });
        json.Member("s95", [&] { json.Number(suggestion.s95); });
        json.Member("rho", [&] { json.Number(suggestion.rho); });
        json.Member("beta", [&] { json.Number(suggestion.beta); });
    }
    json.EndObject();
}

// The refinement's defaults in the cloud's units (run --refine without its settings), the angle in degrees.
void WriteRefinementJson(const model::CLidarModel& model, CJsonWriter& json)
{
    const filter::RefineSettings settings;
    const filter::RefineParameters defaults = model::RefineParametersFor(model, settings);
    const las::FileUnits units = model::FileUnitsOf(model);
    json.BeginObject();
    json.Member("metres_per_unit", [&] { json.Number(las::MetresPerUnit(units.horizontal)); });
    json.Member("metres_per_height_unit", [&] { json.Number(las::MetresPerUnit(units.vertical)); });
    json.Member("distance", [&] { json.Number(defaults.distance); });
    json.Member("angle", [&] { json.Number(settings.angle); });
    json.Member("iterations", [&] { json.Integer(defaults.iterations); });
    json.Member("removal", [&] { json.Number(defaults.removal); });
    json.Member("slope", [&] { json.Number(defaults.slope); });
    json.EndObject();
}

// The octree of a COPC file as info --json gives it, or null for any other file.
void WriteCopcJson(const std::optional<las::CopcHierarchy>& hierarchy, CJsonWriter& json)
{
    if (!hierarchy) {
        json.Null();
        return;
    }
    const las::CopcInfo& info = hierarchy->info;
    json.BeginObject();
    json.Member("center", [&] {
        json.BeginArray();
        json.Number(info.centerX);
        json.Number(info.centerY);
        json.Number(info.centerZ);
        json.EndArray();
    });
    json.Member("half_size", [&] { json.Number(info.halfSize); });
    json.Member("spacing", [&] { json.Number(info.spacing); });
    json.Member("gps_time", [&] {
        json.BeginArray();
        json.Number(info.gpsTimeMin);
        json.Number(info.gpsTimeMax);
        json.EndArray();
    });
    json.Member("pages", [&] { json.Unsigned(hierarchy->pages); });
    json.Member("levels", [&] {
        json.BeginArray();
        for (const las::CopcLevel& level : las::CopcLevels(*hierarchy)) {
            json.BeginObject();
            json.Member("nodes", [&] { json.Unsigned(level.nodes); });
            json.Member("points", [&] { json.Unsigned(level.points); });
            json.EndObject();
        }
        json.EndArray();
    });
    json.EndObject();
}

// One file's object of info --json; the keys are those its help lists, in that order.
void WriteFileJson(model::CLidarModel& model, const std::optional<las::CopcHierarchy>& copc,
                   const std::string& path, bool suggest, CJsonWriter& json)
{
    json.BeginObject();
    json.Member("file", [&] { json.String(path); });
    json.Member("header", [&] { WriteHeaderJson(*model.GetHeader(), json); });
    WriteVlrsJson(model, json);
    json.Member("compression", [&] { WriteCompressionJson(model, json); });
    json.Member("copc", [&] { WriteCopcJson(copc, json); });
    json.Member("crs", [&] { WriteCrsJson(las::ReadCrs(model), json); });
    WritePointsJson(model, json);
    const GridFacts grid = BuildInfoGrid(model);
    json.Member("grid", [&] { WriteGridJson(grid, json); });
    json.Member("refinement", [&] { WriteRefinementJson(model, json); });
    if (suggest) {
        json.Member("suggestion", [&] { WriteSuggestionJson(SuggestForInfo(model, grid), json); });
    }
    json.EndObject();
}

void PrintFile(model::CLidarModel& model, const std::optional<las::CopcHierarchy>& copc, bool suggest,
               std::ostream& out)
{
    PrintHeader(model, out);
    PrintVlrs(model, out);
    PrintCrs(model, out);
    if (copc) {
        PrintCopc(*copc, out);
    }
    PrintClasses(model, out);
    const GridFacts grid = BuildInfoGrid(model);
    PrintGrid(grid, out);
    if (suggest) {
        PrintSuggestion(SuggestForInfo(model, grid), grid.built, out);
    }
}

} // namespace

int RunInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const CArguments arguments(args, {}, {"suggest", "json"});
    if (arguments.Positional().empty()) {
        err << "plenmark-cli: info needs a file, a folder or a pattern; none was given.\n"
            << CommandSynopsis("info");
        return 2;
    }
    const std::vector<std::string> files = ExpandInputs(arguments.Positional());
    const bool suggest = arguments.Has("suggest");
    // One file is one object; several make an array of them, a file that can't be read an object with
    // its error, so that a script sees which.
    std::unique_ptr<CJsonWriter> json;
    const bool several = files.size() > 1;
    if (arguments.Has("json")) {
        json = std::make_unique<CJsonWriter>(out);
        if (several) {
            json->BeginArray();
        }
    }
    std::size_t failures = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i];
        model::CLidarModel model;
        // A COPC file's hierarchy is checked against the file with its points, so that a damaged one
        // fails as a file that can't be read.
        std::optional<las::CopcHierarchy> copc;
        try {
            WarnAboutStaleFiles(path, err);
            ReadInput(path, [&] {
                model::ReadLas(model, path, grid::OnThreads(grid::HardwareThreads()));
                if (model.IsCopc()) {
                    copc = model.ReadCopcHierarchy();
                }
            });
        } catch (const CInputError& error) {
            err << "plenmark-cli: " << error.what() << "\n";
            ++failures;
            if (json && several) {
                json->BeginObject();
                json->Member("file", [&] { json->String(path); });
                json->Member("error", [&] { json->String(error.what()); });
                json->EndObject();
            }
            continue;
        }
        if (json) {
            WriteFileJson(model, copc, path, suggest, *json);
        } else {
            // A blank line between the files' texts.
            if (i != failures) {
                out << "\n";
            }
            PrintFile(model, copc, suggest, out);
        }
    }
    if (json && (several || failures == 0)) {
        if (several) {
            json->EndArray();
        }
        json->Finish();
    }
    return failures == 0 ? 0 : 1;
}

} // namespace plenmark::cli
