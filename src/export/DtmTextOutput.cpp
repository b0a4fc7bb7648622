#include "export/DtmTextOutput.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "grid/CCoreException.h"
#include "grid/ReplacingFile.h"

namespace plenmark::output {

namespace {

// %.2f of v into buffer, "nan" for anything not finite; returns the length. to_chars with a precision
// gives exactly the printf conversion in the C locale, several times faster.
int FormatNumber(char* buffer, std::size_t size, double v)
{
    if (!std::isfinite(v)) {
        std::memcpy(buffer, "nan", 3);
        return 3;
    }
    const std::to_chars_result result = std::to_chars(buffer, buffer + size, v, std::chars_format::fixed, 2);
    return static_cast<int>(result.ptr - buffer);
}

} // namespace

void WriteDtmText(const grid::Point3DGrid& grid, std::ostream& out)
{
    out << grid.rows() << ' ' << grid.cols() << '\n';
    // Large enough for three %.2f numbers of any finite double.
    char line[3 * 330 + 4];
    for (const grid::Point3D& cell : grid) {
        int length = FormatNumber(line, sizeof line, cell.x);
        line[length++] = ';';
        length += FormatNumber(line + length, sizeof line - length, cell.y);
        line[length++] = ';';
        length += FormatNumber(line + length, sizeof line - length, cell.z);
        line[length++] = '\n';
        out.write(line, length);
        if (!out) {
            break;
        }
    }
    out.flush();
    if (!out) {
        throw grid::CCoreException("The DTM text could not be written completely.");
    }
}

void WriteDtmText(const grid::Point3DGrid& grid, const std::string& path, const grid::Progress& progress)
{
    grid::CReplacingFile file(path);
    WriteDtmText(grid, file.Stream());
    file.Commit(progress);
}

} // namespace plenmark::output
