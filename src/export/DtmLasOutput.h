#pragma once

#include <iosfwd>
#include <string>

#include "filter/CellHeight.h"
#include "grid/Grid.h"
#include "grid/GridGeometry.h"
#include "grid/Progress.h"
#include "las/CPointBlock.h"
#include "las/PointIndexGrid.h"

namespace plenmark::las {
class CLasFile;
}

namespace plenmark::output {

// Text of the error for a cloud whose point format cannot carry a DTM (formats with waveform packets:
// 4, 5, 9 and 10, and any unknown one).
inline constexpr const char* kUnknownPointFormat = "Unknown point format";

// The DTM as its LAS output reads it, on the lattice of geometry: the heights in the z of xyz, the
// classes in labels and every cell's source point as its index in the cloud's point list (las::kNoPoint for
// a filled cell) in cellPoints.
struct DtmCells {
    const grid::Point3DGrid& xyz;
    const grid::IntGrid& labels;
    const las::PointIndexGrid& cellPoints;
    grid::GridGeometry geometry;
    // Records that indices past the cloud's point list stand for (a tile's buffer), if any.
    const las::CPointBlock* morePoints = nullptr;
};

// Writes the DTM as a LAS file with the header and records of cloud: one point per cell, row by row, each a
// copy of the cell's own lowest point (or of the first point) moved to the cell centre; points 0 and 1 carry
// the row and column counts as intensity. The header is the loaded one with the DTM's point count and Z
// extremes, restored afterwards whatever happens. Returns false, writing nothing, when no points are loaded.
// Throws CCoreException with kUnknownPointFormat for formats other than 0 to 3 and 6 to 8, when a
// coordinate does not fit the 32-bit record fields and when the grid has more rows or columns than the
// 16-bit intensities count (kMaxDtmLasSide), and CLasException when the write fails; no file is written
// or damaged then. The records are made a block at a time on up to threads threads, straight into the
// file's buffer, without a block of point objects; where cloud has more than one thread, one of them
// writes each block while the next is made. The file does not depend on either count. progress
// may cancel just before the target changes.
bool WriteDtmLas(las::CLasFile& cloud, const DtmCells& dtm, const std::string& path, int threads = 1,
                 const grid::Progress& progress = {});
// The same file image written to out.
bool WriteDtmLas(las::CLasFile& cloud, const DtmCells& dtm, std::ostream& out);

// Most rows or columns a DTM LAS can describe: the counts travel in 16-bit intensities.
inline constexpr int kMaxDtmLasSide = 65535;

// Fills DTM point `point` for cell (r, c): the whole record of the cell's source point,
// the cell centre as X and Y, the DTM height as Z (estimated from the 5 x 5 cells around it when the
// cell has no point of its own or its stored position is not the centre).
void FillDtmPoint(const las::CLasFile& cloud, const DtmCells& dtm, las::LASPoint& point, int r, int c);
// The same with the weights of the estimate (power 1) from weights.
void FillDtmPoint(const las::CLasFile& cloud, const DtmCells& dtm, las::LASPoint& point, int r, int c,
                  filter::CWeightCache& weights);

} // namespace plenmark::output
