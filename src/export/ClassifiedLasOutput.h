#pragma once

#include <optional>
#include <string>
#include <vector>

#include "grid/Progress.h"
#include "las/PointFormatConversion.h"

namespace plenmark::las {
class CLasFile;
struct LASHeader;
} // namespace plenmark::las

namespace plenmark::output {

// Writes the cloud, with the classification bytes its points carry now, to path: header, VLRs
// and every other field as read (a path ending in .copc.laz gets COPC, as CLasFile::Write says).
// Returns false, writing nothing, when no points are loaded. Failures throw CLasException with the
// failing step's text; an existing file at path is then left intact. progress may cancel just before
// the target changes.
bool WriteClassifiedLas(las::CLasFile& cloud, const std::string& path, const grid::Progress& progress = {});

// The LAS version (1.versionMinor) and point format the classified cloud is written in; each one left
// unset is the cloud's own.
struct LasForm {
    std::optional<int> versionMinor;
    std::optional<int> pointFormat;

    bool Any() const { return versionMinor || pointFormat; }
};

// The form a classified cloud with header is written in to path: form itself, except that a COPC
// output (a path ending in .copc.laz, whose records must be of formats 6 to 8) of a cloud in formats 0
// to 3 is LAS 1.4 with format 6, or 7 where the records have colour, unless form names a format.
LasForm FormForPath(const std::string& path, const las::LASHeader& header, LasForm form);

// The header the classified cloud of a cloud with header is written with in form: the header itself
// (changed false) when form names the cloud's own version and format, else las::ConvertHeader's with
// its notes. Throws CLasException (kConvertFormatError) for a form that can't hold the cloud, so a
// caller can refuse it on the header alone, before any work.
struct LasFormPlan {
    bool changed = false;
    las::HeaderConversion conversion;
};
LasFormPlan PlanLasForm(const las::LASHeader& header, const LasForm& form);

// WriteClassifiedLas in form (after FormForPath): with the cloud's own version and format the same bytes as
// above, else every record converted (las::ConvertRecord, extra bytes kept) under the header of PlanLasForm,
// whose counts by return and box are then those of the records written. Records that can't be converted (a
// class above 31 into formats 0 to 5) are refused before anything is written. Returns what the file
// gave up, one line each (PlanLasForm's notes, the points that lost a field, a CRS that the format
// can't announce); nothing with the cloud's own form. Throws as WriteClassifiedLas and PlanLasForm; the
// cloud is the same afterwards. The records are converted on threads threads.
std::vector<std::string> WriteClassifiedLas(las::CLasFile& cloud, const std::string& path,
                                            const LasForm& form, int threads,
                                            const grid::Progress& progress = {});

} // namespace plenmark::output
