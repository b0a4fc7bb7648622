#pragma once

#include <iosfwd>
#include <string>

#include "grid/Grid.h"
#include "grid/Progress.h"

namespace plenmark::output {

// Writes the DTM grid as text: a line "rows cols", then one line "x;y;z" per cell, row by row, each
// number as %.2f; a non-finite number is written as "nan". Throws CCoreException when the stream fails.
// The text is formatted on up to threads threads; it does not depend on their number.
void WriteDtmText(const grid::Point3DGrid& grid, std::ostream& out, int threads = 1);

// The same into a file: written to a temporary file beside the target that replaces it only when
// complete, so that a failure never leaves a partial file or damages an existing one. progress may
// cancel just before the target changes.
void WriteDtmText(const grid::Point3DGrid& grid, const std::string& path, int threads = 1,
                  const grid::Progress& progress = {});

} // namespace plenmark::output
