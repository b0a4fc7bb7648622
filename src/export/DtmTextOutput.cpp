#include "export/DtmTextOutput.h"

#include <cmath>
#include <cstdio>
#include <ostream>

#include "export/ReplacingFile.h"
#include "model/CCoreException.h"
#include "model/CLidarModel.h"

namespace plenmark::output {

namespace {

// %.2f of v into buffer, "nan" for anything not finite; returns the length.
int FormatNumber(char* buffer, std::size_t size, double v)
{
    if (!std::isfinite(v)) {
        return std::snprintf(buffer, size, "nan");
    }
    return std::snprintf(buffer, size, "%.2f", v);
}

} // namespace

void WriteDtmText(const model::Point3DGrid& grid, std::ostream& out)
{
    out << grid.rows() << ' ' << grid.cols() << '\n';
    // Large enough for three %.2f numbers of any finite double.
    char line[3 * 330 + 4];
    for (const model::Point3D& cell : grid) {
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
        throw model::CCoreException("The DTM text could not be written completely.");
    }
}

void WriteDtmText(const model::CLidarModel& model, const std::string& path)
{
    CReplacingFile file(path);
    WriteDtmText(model.m_xyzGrid, file.Stream());
    file.Commit();
}

} // namespace plenmark::output
