#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "filter/ParameterSuggestion.h"
#include "filter/PointRefinement.h"
#include "grid/Extent.h"
#include "grid/GridGeometry.h"
#include "grid/Progress.h"
#include "grid/WorkOptions.h"
#include "las/FileUnits.h"
#include "model/Gridding.h"

namespace plenmark::model {

class CLidarModel;

// The stages of the work on a cloud, shared by the window (one per button) and the batch run
// (Pipeline.h), so that both give the same results. A stage whose input is missing (nothing loaded, no
// profile) throws CCoreException saying so and changes nothing; the window asks first. The
// threads and the progress a stage may use come last, in one WorkOptions value.

struct LoadStats {
    // Cells into which at least one point fell, and cells raised by the pit filling.
    std::size_t occupiedCells = 0;
    std::size_t raisedCells = 0;
    // The gridding's own account: cells, points, points outside the header's box.
    GriddingStats gridding;
    // The grid built: its origin, cell size and dimensions.
    grid::GridGeometry geometry;
};

// The reading half of Load: resets the model and reads the file (header, VLRs, points). The points may
// take no more than memoryBytes (0 for no bound of the caller's) and the memory available, which the
// reader checks before it allocates them. With bounds, only the points whose X and Y lie in it (edges
// included) are kept and the header describes them: a COPC file reads only the nodes that meet it, any
// other file is read whole first.
void ReadLas(CLidarModel& model, const std::string& path, const grid::WorkOptions& work = {},
             std::uint64_t memoryBytes = 0, const std::optional<grid::Extent>& bounds = std::nullopt);

// The gridding half of Load: grids the points read on the lattice given (by default Load's: the cell
// size from the points' spacing; or a fixed or aligned cell size, a tile's buffered box, within the
// limits of cells and memory) and prepares the surface.
LoadStats BuildGrids(CLidarModel& model, const GridLattice& lattice = {}, const grid::WorkOptions& work = {});

// Load: resets the model, reads the file (header, VLRs, points), grids the points on the lattice given
// (by default Load's, see BuildGrids) and prepares the surface. On any failure the model is left empty
// and the error is rethrown (CLasException from reading, CCoreException from gridding).
LoadStats LoadLas(CLidarModel& model, const std::string& path, const GridLattice& lattice = {},
                  const grid::WorkOptions& work = {},
                  const std::optional<grid::Extent>& bounds = std::nullopt);

// What the user reads when reading or gridding the file at path failed: "PATH: TEXT", with the system's
// reason in parentheses when the file could not be opened at all ("(No such file or directory)").
std::string DescribeInputFailure(const std::string& path, const std::exception& error);

// Structure size in cells of a maximum size in file units: trunc(maxSize / cellSize), limited to the
// int range; NaN gives 0.
int StructureSizeInCells(double maxSize, double cellSize);

// Filter: the profiles of m_surface up to maxSize (file units), then the cell classes with k and n
// copied into m_labels. Needs a grid. The new profile is built beside the model's, which it replaces
// only when complete: a cancelled or failed filter leaves the model as it was.
void FilterSurface(CLidarModel& model, double maxSize, double k, double n,
                   const grid::WorkOptions& work = {});

// FilterSurface for a batch run, holding two grids less while the profile is built: where the z of
// m_xyzGrid is m_surface bit for bit, as loading leaves it, the profile reads the heights there, and
// m_surface and m_labels (which the classes replace) are freed until the classes are made. The results
// are those of FilterSurface. Should the filter fail, m_surface is made again and m_labels is all 0.
void FilterSurfaceLean(CLidarModel& model, double maxSize, double k, double n,
                       const grid::WorkOptions& work = {});

// Re-runs the cell classification with k and n and copies the classes into m_labels. Needs a profile.
void ReclassifyCells(CLidarModel& model, double k, double n);

// DTM generation: classifies with k and n, interpolates the DTM from the ground cells and makes it the
// working surface (m_surface, the z of m_xyzGrid), with the classes in m_labels. Needs a profile.
void GenerateDtm(CLidarModel& model, double k, double n, const grid::WorkOptions& work = {});

// GenerateDtm's DTM of the current classes, with no classification first and so no profile needed, for
// a batch run that gives the model up when this fails: without what would undo a failure (a copy of the
// heights, a grid for the opening, the old surface and labels) it holds four grids less, and a failure
// leaves m_surface, m_labels and the z of m_xyzGrid part-written. Needs cell classes.
void GenerateDtmFromClasses(CLidarModel& model, const grid::WorkOptions& work = {});

// The length units of the loaded cloud's X, Y and Z, as its CRS records say (Unknown without them).
las::FileUnits FileUnitsOf(const CLidarModel& model);
// The maximum size the suggestion's profile is built with: the default, 50, as metres in the cloud's
// horizontal units (50 when they are metres or not known).
double SuggestionMaxSize(const las::FileUnits& units);

// Suggested k and n for the loaded tile (the maximum size and b stay as they are), from the prepared
// surface and its profile at SuggestionMaxSize (built here when the model's profile has another size),
// the rule's heights in metres converted to the cloud's vertical unit. No suggestion, with the reason, before
// Load, after DTM generation, and where the rule gives none.
filter::ParameterSuggestion SuggestParameters(const CLidarModel& model, const grid::WorkOptions& work = {});

// Classifies every point of the cloud against the DTM of the current cell classes with the tolerance b,
// on copies of the grids (the model's surface stays). Needs cell classes. A cancelled or failed
// classification gives the points back the classes they had.
void ClassifyPoints(CLidarModel& model, double b, const grid::WorkOptions& work = {});

// Classifies every point against the DTM that GenerateDtm made the working surface, with the tolerance
// b: exactly what ClassifyPoints with the classes of that DTM gives, without building it again. Needs
// the DTM.
void ClassifyPointsAgainstDtm(CLidarModel& model, double b, const grid::WorkOptions& work = {});

// Refines the point classes that ClassifyPointsAgainstDtm gave with b (filter::RefinePointClasses). A
// tile's buffer points are first classified against the same DTM with b and refine with the file's, so
// that a point's class does not depend on the tiling; they are never written. Needs the DTM.
filter::RefineCounts RefinePoints(CLidarModel& model, const filter::RefineParameters& parameters, double b,
                                  const grid::WorkOptions& work = {});

// Refines the classes of the file's points as ClassifyPoints left them (filter::RefinePointClasses), for
// the window, which loads no tile's buffer: after ClassifyPoints with b, the classes that run --refine
// gives with the same k, n and b. A cancelled or failed refinement gives the points back the classes they
// had. Needs points.
filter::RefineCounts RefineClassifiedPoints(CLidarModel& model, const filter::RefineParameters& parameters,
                                            const grid::WorkOptions& work = {});

// The classes that Classify in LAS File writes with the refinement, one byte a point in the point list's
// order: ClassifyPoints with b, then RefineClassifiedPoints; the points then get back the classes they
// had, so that the model is as before. Needs cell classes.
std::vector<std::uint8_t> RefinedPointClasses(CLidarModel& model, double b,
                                              const filter::RefineParameters& parameters,
                                              const grid::WorkOptions& work = {});

// Replaces the DTM's heights (m_surface and z of m_xyzGrid) by those of the triangulation of the points
// classed ground, the tile's buffer points with them, at the cells' centres
// (filter::InterpolateGroundAtCells); a cell whose centre no facet holds keeps the height of the cells'
// DTM. Needs the DTM.
void RebuildDtmFromGroundPoints(CLidarModel& model, const filter::RefineParameters& parameters,
                                const grid::WorkOptions& work = {});

// Frees the profile (m_maxDiff, m_maxDiffScale, m_sizes) and the DTM work grid, for a run that will not
// classify the cells again; the classes stay. Until the next filtering, ReclassifyCells and GenerateDtm
// have no profile to work on.
void ReleaseProfile(CLidarModel& model);

} // namespace plenmark::model
