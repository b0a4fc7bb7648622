#include "cli/InfoCommand.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>

#include "cli/Commands.h"
#include "cli/RunSafety.h"
#include "grid/CCoreException.h"
#include "las/CLasFile.h"
#include "las/ClassCodes.h"
#include "las/LASClassNames.h"
#include "las/LASPoints.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"

namespace plenmark::cli {

namespace {

// Shortest text that keeps 15 significant digits: coordinates and scales as a person reads them.
std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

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
    out << "Scale: " << Number(h.xScaleFactor) << " " << Number(h.yScaleFactor) << " "
        << Number(h.zScaleFactor) << "\n";
    out << "Offset: " << Number(h.xOffset) << " " << Number(h.yOffset) << " " << Number(h.zOffset) << "\n";
    out << "Min: " << Number(h.minX) << " " << Number(h.minY) << " " << Number(h.minZ) << "\n";
    out << "Max: " << Number(h.maxX) << " " << Number(h.maxY) << " " << Number(h.maxZ) << "\n";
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
    const std::string& waveform = file.GetWaveformFileName();
    out << "Waveform data file: " << (waveform.empty() ? "none" : waveform) << "\n";
}

void PrintClasses(const las::CLasFile& file, std::ostream& out)
{
    std::array<std::size_t, las::LASClassNames.size()> counts{};
    for (const las::LASPoint* point : file.GetPointList()) {
        ++counts[point->GetClassification() & las::kClassCodeMask];
    }
    out << "Points per class:\n";
    for (std::size_t code = 0; code < counts.size(); ++code) {
        if (counts[code] != 0) {
            out << "  " << code << " " << las::LASClassNames[code] << ": " << counts[code] << "\n";
        }
    }
}

} // namespace

// The grid Load would build from the file, or why it builds none.
void PrintGrid(model::CLidarModel& model, std::ostream& out)
{
    model::LoadStats stats;
    try {
        stats = model::BuildGrids(model);
    } catch (const grid::CCoreException& error) {
        out << "Grid: none: " << error.what() << "\n";
        return;
    }
    const grid::Point3DGrid& grid = model.m_xyzGrid;
    char share[32];
    std::snprintf(share, sizeof share, "%.1f",
                  100.0 * static_cast<double>(stats.occupiedCells) / grid.size());
    out << "Cell size: " << Number(model.m_cellSize) << "\n";
    out << "Grid: " << grid.rows() << " rows (along X) x " << grid.cols() << " columns (along Y)\n";
    out << "Cells that held a point: " << stats.occupiedCells << " of " << grid.size() << " (" << share
        << " %)\n";
    out << "Cells raised by pit filling: " << stats.raisedCells << "\n";
}

int RunInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.size() != 1) {
        err << "Usage: plenmark-cli info FILE.las\n";
        return 2;
    }
    model::CLidarModel model;
    WarnAboutStaleFiles(args[0], err);
    ReadInput(args[0], [&] { model::ReadLas(model, args[0]); });
    PrintHeader(model, out);
    PrintVlrs(model, out);
    PrintClasses(model, out);
    PrintGrid(model, out);
    return 0;
}

} // namespace plenmark::cli
