#include "cli/InfoCommand.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/RunSafety.h"
#include "cli/Usage.h"
#include "export/RasterModule.h"
#include "grid/CCoreException.h"
#include "grid/ParallelFor.h"
#include "las/CLasFile.h"
#include "las/ClassCodes.h"
#include "las/FileUnits.h"
#include "las/LASClassNames.h"
#include "las/LASPoints.h"
#include "las/LasCrs.h"
#include "las/laz/LazVlr.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"
#include "model/FilterParameters.h"

namespace plenmark::cli {

namespace {

void PrintHeader(const las::CLasFile& file, std::ostream& out)
{
    const las::LASHeader& h = *file.GetHeader();
    const int formatLength = las::FormatRecordLength(h.pointDataFormatId);
    out << "File: " << file.GetFileName() << "\n";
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
        out << "Compression: LAZ, "
            << (vlr.IsLayered()                                    ? "layered"
                : vlr.compressor == las::laz::kCompressorPointwise ? "point-wise, unchunked"
                                                                   : "point-wise")
            << ", chunks of "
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
    return code < 64 ? "Reserved" : "User definable";
}

void PrintClasses(const las::CLasFile& file, std::ostream& out)
{
    // Formats 0 to 5 keep flags in the top bits of the class byte; from format 6 on it is all class.
    const bool wholeByte = file.GetHeader()->pointDataFormatId >= las::kFirstLas14PointFormat;
    std::array<std::size_t, 256> counts{};
    for (const las::LASPoint* point : file.GetPointList()) {
        ++counts[wholeByte ? point->GetClassification() : point->GetClassification() & las::kClassCodeMask];
    }
    out << "Points per class:\n";
    for (std::size_t code = 0; code < counts.size(); ++code) {
        if (counts[code] != 0) {
            out << "  " << code << " " << ClassName(code) << ": " << counts[code] << "\n";
        }
    }
}

} // namespace

std::string DescribeSuggestion(const filter::ParameterSuggestion& suggestion)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "k %.2f, n %.2f (slope s95 %.3f, clear objects %.2f %% of the cells, beta %.2f)",
                  suggestion.k, suggestion.n, suggestion.s95, 100.0 * suggestion.rho, suggestion.beta);
    return text;
}

// The grid Load would build from the file, or why it builds none; whether it was built.
bool PrintGrid(model::CLidarModel& model, std::ostream& out)
{
    model::LoadStats stats;
    try {
        stats = model::BuildGrids(model, {}, grid::OnThreads(grid::HardwareThreads()));
    } catch (const grid::CCoreException& error) {
        out << "Grid: none: " << error.what() << "\n";
        return false;
    }
    const grid::GridGeometry& geometry = stats.geometry;
    const std::size_t cells =
        static_cast<std::size_t>(geometry.rows) * static_cast<std::size_t>(geometry.cols);
    char share[32];
    std::snprintf(share, sizeof share, "%.1f", 100.0 * static_cast<double>(stats.occupiedCells) / cells);
    const las::LengthUnit unit = model::FileUnitsOf(model).horizontal;
    out << "Cell size: " << NumberText(geometry.cellSize)
        << (unit == las::LengthUnit::Unknown ? "" : std::string(" ") + las::UnitSymbol(unit)) << "\n";
    out << "Grid: " << geometry.rows << " rows (along X) x " << geometry.cols << " columns (along Y)\n";
    out << "Cells that held a point: " << stats.occupiedCells << " of " << cells << " (" << share << " %)\n";
    out << "Cells raised by pit filling: " << stats.raisedCells << "\n";
    return true;
}

// What run --auto would use: the filter at the default maximum size, then the suggestion. run --auto
// loads a cloud in feet with Load's own lengths in metres, so such a cloud is gridded again so first.
void PrintSuggestion(model::CLidarModel& model, std::ostream& out)
{
    const las::FileUnits units = model::FileUnitsOf(model);
    model::GridLattice lattice;
    lattice.metresPerUnit = las::MetresPerUnit(units.horizontal);
    lattice.metresPerHeightUnit = las::MetresPerUnit(units.vertical);
    if (lattice.metresPerUnit != 1.0 || lattice.metresPerHeightUnit != 1.0) {
        model::BuildGrids(model, lattice, grid::OnThreads(grid::HardwareThreads()));
    }
    const model::FilterParameters defaults;
    model::FilterSurface(model, model::SuggestionMaxSize(model), defaults.k, defaults.n);
    const filter::ParameterSuggestion suggestion = model::SuggestParameters(model);
    if (!suggestion.available) {
        out << "Suggested parameters: none: " << suggestion.reason << " The defaults stay.\n";
        return;
    }
    out << "Suggested parameters: " << DescribeSuggestion(suggestion) << "\n";
}

int RunInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const CArguments arguments(args, {}, {"suggest"});
    if (arguments.Positional().size() != 1) {
        err << CommandSynopsis("info");
        return 2;
    }
    const std::string& path = arguments.Positional()[0];
    model::CLidarModel model;
    WarnAboutStaleFiles(path, err);
    ReadInput(path, [&] { model::ReadLas(model, path, grid::OnThreads(grid::HardwareThreads())); });
    PrintHeader(model, out);
    PrintVlrs(model, out);
    PrintCrs(model, out);
    PrintClasses(model, out);
    const bool gridded = PrintGrid(model, out);
    if (arguments.Has("suggest")) {
        if (gridded) {
            PrintSuggestion(model, out);
        } else {
            out << "Suggested parameters: none: the file builds no grid.\n";
        }
    }
    return 0;
}

} // namespace plenmark::cli
