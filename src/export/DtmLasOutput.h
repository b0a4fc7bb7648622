#pragma once

#include <string>

namespace plenmark::las {
class LASPoint;
}
namespace plenmark::model {
class CLidarModel;
}

namespace plenmark::output {

// Text of the error for a cloud whose point format cannot carry a DTM (formats with waveform packets:
// 4, 5, 9 and 10, and any unknown one).
inline constexpr const char* kUnknownPointFormat = "Unknown point format";

// Writes the DTM of the model (the z of m_xyzGrid, the classes of m_labels) as a LAS file of one point
// per cell, row by row, each a copy of the cell's own lowest point (or of the first point) moved to the
// cell centre; points 0 and 1 carry the row and column counts as intensity. The header is the loaded
// one with the DTM's point count and Z extremes, restored afterwards whatever happens. Returns false,
// writing nothing, when no points are loaded. Throws CCoreException with kUnknownPointFormat for
// formats other than 0 to 3 and 6 to 8, and when a coordinate does not fit the 32-bit record fields, and
// CLasException when the write fails; no file is written or damaged then.
bool WriteDtmLas(model::CLidarModel& model, const std::string& path);

// Fills DTM point `point` for cell (r, c) of the model: the whole record of the cell's source point,
// the cell centre as X and Y, the DTM height as Z (estimated from the 5 x 5 cells around it when the
// cell has no point of its own or its stored position is not the centre).
void FillDtmPoint(const model::CLidarModel& model, las::LASPoint& point, int r, int c);

} // namespace plenmark::output
