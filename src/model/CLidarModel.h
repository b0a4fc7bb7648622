#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "filter/CFilterState.h"
#include "grid/Grid.h"
#include "grid/GridGeometry.h"
#include "las/CLasFile.h"
#include "las/CPointBlock.h"
#include "las/PointIndexGrid.h"

namespace plenmark::model {

// The working model of the one open point cloud: the LAS file itself (header, VLRs, point records, in
// the CLasFile part) and the raster grids derived from it. Every grid is rows x cols with rows along X.
class CLidarModel : public las::CLasFile {
public:
    CLidarModel() = default;
    ~CLidarModel() override;

    // Releases the LAS contents, then the rows of m_surface, m_xyzGrid and m_labels. m_cellPoints and
    // m_filter keep their contents until gridding or filtering replaces them.
    void ResetForLoad();

    // The stage the model has reached: Load built the grids; Filter built the profile; the cell classes
    // exist once the profile has been classified.
    bool HasGrid() const { return !m_xyzGrid.empty(); }
    bool HasProfile() const { return !m_filter.m_maxDiff.empty(); }
    bool HasClasses() const { return !m_filter.m_classes.empty(); }
    bool HasPoints() const { return GetHeader() != nullptr && !GetPointList().empty(); }

    // Origin (the header's Min X and Min Y, or m_gridOrigin), cell size and dimensions of the grids;
    // meaningful once the model has a grid.
    grid::GridGeometry Geometry() const;

    // The lower-left corner of cell (0, 0) when gridding laid it elsewhere than the header's Min X and
    // Min Y (an aligned lattice, a tile with its buffer); none otherwise.
    std::optional<std::pair<double, double>> m_gridOrigin;
    // Records of the neighbouring files within a tile's buffer, in the file's format, scale and offset:
    // gridded with the file's own records, never written with them. Released by ResetForLoad.
    las::CPointBlock m_bufferPoints;
    // The order in which gridding visits the records when the buffer holds points, as indices: below the
    // file's own point count a record of the file, from there on one of m_bufferPoints. Empty otherwise,
    // when gridding visits the file's records in file order.
    std::vector<std::uint32_t> m_griddingOrder;
    // Edge length of a square cell, in file units; meaningful after the first gridding.
    double m_cellSize = 0.0;
    // One point per cell: x, y of the first point that fell into it (or the centre of a filled cell),
    // and the cell's height.
    grid::Point3DGrid m_xyzGrid;
    // The working height surface: the filter's input, replaced by the DTM after DTM generation.
    grid::DoubleGrid m_surface;
    // Per cell: 0 unlabelled, 1 raised pit or non-ground, 2 ground (-1 is known to the view).
    grid::IntGrid m_labels;
    // Per cell: the index in the point list of the point record that supplied the cell's height,
    // las::kNoPoint for filled cells. Refers to the CLasFile part; valid until the next ResetForLoad.
    las::PointIndexGrid m_cellPoints;
    // True when m_surface changed since the hill-shade view last derived its shade values.
    bool m_surfaceChanged = false;
    // True once DTM generation has replaced the prepared surface in m_surface, until the next Load.
    bool m_surfaceIsDtm = false;
    filter::CFilterState m_filter;
    // The structure size in cells (w) with which Filter built the profile in m_filter from this load's
    // surface; -1 while m_filter holds no profile of this load.
    int m_profileStructureSize = -1;
};

} // namespace plenmark::model
