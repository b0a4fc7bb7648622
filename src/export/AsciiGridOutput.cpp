#include "export/AsciiGridOutput.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <ostream>
#include <string>

#include "export/RasterLayout.h"
#include "grid/CCoreException.h"
#include "grid/ReplacingFile.h"

namespace plenmark::output {

namespace {

// Shortest round-trip form: the reader gets back exactly the double that was written.
std::string Number(double v)
{
    // The longest shortest form, such as -2.2250738585072014e-308, has 24 characters, so the
    // conversion can't run out of room and its error code needs no check.
    char buffer[32];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, v);
    // to_chars writes no terminating zero; the end pointer gives the length.
    return std::string(buffer, result.ptr);
}

} // namespace

void WriteDtmAsciiGrid(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry, std::ostream& out)
{
    CheckRasterLayout(dtm, geometry);
    const int width = geometry.rows;
    const int height = geometry.cols;
    out << "ncols " << width << '\n'
        << "nrows " << height << '\n'
        << "xllcorner " << Number(geometry.minX) << '\n'
        << "yllcorner " << Number(geometry.minY) << '\n'
        << "cellsize " << Number(geometry.cellSize) << '\n'
        << "NODATA_value " << Number(kNoDataValue) << '\n';
    const std::string noData = Number(kNoDataValue);
    std::string line;
    // The reason of the first write that failed, whose errno the next calls may overwrite.
    int failure = 0;
    for (int py = 0; py < height && out; ++py) {
        line.clear();
        for (int px = 0; px < width; ++px) {
            const double v = PixelValue(dtm, px, py);
            if (px > 0) {
                line += ' ';
            }
            line += std::isfinite(v) ? Number(v) : noData;
        }
        line += '\n';
        errno = 0;
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        failure = out ? 0 : errno;
    }
    if (out) {
        errno = 0;
        out.flush();
        failure = errno;
    }
    if (!out) {
        throw grid::CCoreException(
            grid::WithSystemReason("The ASCII grid could not be written completely.", failure));
    }
}

void WriteDtmAsciiGrid(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry,
                       const std::string& path)
{
    // Checked before the file object exists, so an invalid layout throws without involving the
    // target.
    CheckRasterLayout(dtm, geometry);
    grid::CReplacingFile file(path);
    WriteDtmAsciiGrid(dtm, geometry, file.Stream());
    file.Commit();
}

} // namespace plenmark::output
