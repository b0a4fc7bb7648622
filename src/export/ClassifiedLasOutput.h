#pragma once

#include <string>

#include "grid/Progress.h"

namespace plenmark::las {
class CLasFile;
}

namespace plenmark::output {

// Writes the cloud, with the classification bytes its points carry now, to path: header, VLRs
// and every other field as read (a path ending in .copc.laz gets COPC, as CLasFile::Write says).
// Returns false, writing nothing, when no points are loaded. Failures throw CLasException with the
// failing step's text; an existing file at path is then left intact. progress may cancel just before
// the target changes.
bool WriteClassifiedLas(las::CLasFile& cloud, const std::string& path, const grid::Progress& progress = {});

} // namespace plenmark::output
