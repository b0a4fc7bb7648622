#include "model/CoreOperations.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "filter/CellClassification.h"
#include "filter/DtmGeneration.h"
#include "filter/PointClassification.h"
#include "filter/ProfileFilter.h"
#include "grid/GridUtilities.h"
#include "grid/ParallelFor.h"
#include "las/CLasException.h"
#include "model/CLidarModel.h"
#include "model/FilterParameters.h"
#include "model/Gridding.h"
#include "surface/PitFilling.h"

namespace plenmark::model {

using grid::CopyGridToZ;
using grid::Progress;

namespace {

// Nothing of a failed load stays: no half-built grids, no references into released points.
void Empty(CLidarModel& model)
{
    model.ResetForLoad();
    model.m_cellPoints.clear();
}

} // namespace

void ReadLas(CLidarModel& model, const std::string& path, const Progress& progress, int threads)
{
    model.ResetForLoad();
    try {
        progress("Reading", 0.0);
        // The threads that decode a compressed file, and encode a compressed output later.
        model.SetThreadCount(threads);
        model.SetFileName(path);
        model.ReadHeader();
        model.ReadVLRs();
        model.ReadPoints();
        model.m_surfaceChanged = true;
        progress("Reading", 1.0);
    } catch (...) {
        Empty(model);
        throw;
    }
}

LoadStats BuildGrids(CLidarModel& model, const Progress& progress, int threads)
{
    return BuildGrids(model, GridLattice{}, progress, threads);
}

LoadStats BuildGrids(CLidarModel& model, const GridLimits& limits, const Progress& progress, int threads)
{
    GridLattice lattice;
    lattice.limits = limits;
    return BuildGrids(model, lattice, progress, threads);
}

LoadStats BuildGrids(CLidarModel& model, const GridLattice& lattice, const Progress& progress, int threads)
{
    LoadStats stats;
    try {
        stats.gridding = GridLowestPoints(model, lattice, progress, threads);
        stats.occupiedCells = stats.gridding.occupiedCells;
        // Pits are judged within 10 file units.
        stats.raisedCells =
            surface::PrepareSurface(model.m_surface, model.m_labels, model.m_xyzGrid, model.m_cellSize,
                                    10.0 / model.m_cellSize, progress, threads);
    } catch (...) {
        Empty(model);
        throw;
    }
    return stats;
}

LoadStats LoadLas(CLidarModel& model, const std::string& path, const Progress& progress, int threads)
{
    return LoadLas(model, path, GridLimits{}, progress, threads);
}

LoadStats LoadLas(CLidarModel& model, const std::string& path, const GridLimits& limits,
                  const Progress& progress, int threads)
{
    ReadLas(model, path, progress, threads);
    return BuildGrids(model, limits, progress, threads);
}

std::string DescribeInputFailure(const std::string& path, const std::exception& error)
{
    // A CLasException's text carries the system's reason where there is one.
    const auto* lasError = dynamic_cast<const las::CLasException*>(&error);
    return path + ": " + (lasError != nullptr ? lasError->GetErrorText() : error.what());
}

int StructureSizeInCells(double maxSize, double cellSize)
{
    const double cells = std::trunc(maxSize / cellSize);
    if (std::isnan(cells)) {
        return 0;
    }
    constexpr double kMax = std::numeric_limits<int>::max();
    constexpr double kMin = std::numeric_limits<int>::min();
    return static_cast<int>(std::clamp(cells, kMin, kMax));
}

bool FilterSurface(CLidarModel& model, double maxSize, double k, double n, const Progress& progress,
                   int threads)
{
    if (!model.HasGrid()) {
        return false;
    }
    const int w = StructureSizeInCells(maxSize, model.m_cellSize);
    filter::ProfileOptions options;
    options.threads = threads;
    filter::BuildProfiles(model.m_filter, model.m_surface, w, options, progress);
    model.m_profileStructureSize = w;
    return ReclassifyCells(model, k, n);
}

namespace {

// Whether every cell's z in m_xyzGrid has the bits of m_surface's cell.
bool SurfaceIsPointHeights(const CLidarModel& model, int threads)
{
    const grid::DoubleGrid& surface = model.m_surface;
    const grid::Point3DGrid& xyz = model.m_xyzGrid;
    if (surface.rows() != xyz.rows() || surface.cols() != xyz.cols()) {
        return false;
    }
    std::atomic<bool> differs{false};
    grid::ParallelFor(threads, surface.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (std::memcmp(&surface.data()[i], &xyz.data()[i].z, sizeof(double)) != 0) {
                differs.store(true, std::memory_order_relaxed);
                return;
            }
        }
    });
    return !differs.load();
}

} // namespace

bool FilterSurfaceLean(CLidarModel& model, double maxSize, double k, double n, const Progress& progress,
                       int threads)
{
    if (!model.HasGrid() || !SurfaceIsPointHeights(model, threads)) {
        return FilterSurface(model, maxSize, k, n, progress, threads);
    }
    const int rows = model.m_xyzGrid.rows();
    const int cols = model.m_xyzGrid.cols();
    const auto restoreSurface = [&] { model.m_surface = grid::ParallelCopyZ(model.m_xyzGrid, threads); };
    model.m_surface.clear();
    model.m_labels.clear();
    const int w = StructureSizeInCells(maxSize, model.m_cellSize);
    filter::ProfileOptions options;
    options.threads = threads;
    try {
        filter::BuildProfiles(model.m_filter, model.m_xyzGrid, w, options, progress);
    } catch (...) {
        restoreSurface();
        grid::ParallelAssign(model.m_labels, rows, cols, 0, threads);
        throw;
    }
    restoreSurface();
    model.m_profileStructureSize = w;
    return ReclassifyCells(model, k, n);
}

bool ReclassifyCells(CLidarModel& model, double k, double n)
{
    if (!model.HasProfile()) {
        return false;
    }
    filter::ClassifyCells(model.m_filter, k, n);
    model.m_labels = model.m_filter.m_classes;
    return true;
}

namespace {

// The DTM in m_surface made the working surface: the z of m_xyzGrid and the classes in m_labels.
void ApplyDtm(CLidarModel& model, int threads)
{
    CopyGridToZ(model.m_surface, model.m_xyzGrid, threads);
    model.m_surfaceChanged = true;
    model.m_surfaceIsDtm = true;
    grid::ParallelCopyInto(model.m_filter.m_classes, model.m_labels, threads);
}

} // namespace

bool GenerateDtm(CLidarModel& model, double k, double n, const Progress& progress, int threads)
{
    if (!model.HasProfile()) {
        return false;
    }
    filter::ClassifyCells(model.m_filter, k, n);
    // m_xyzGrid receives the DTM heights anyway, so the DTM is built in it rather than in a copy.
    filter::InterpolateDtmInPlace(model.m_filter, model.m_xyzGrid, model.m_surface, model.m_cellSize,
                                  filter::DtmHeights::Keep, progress, threads);
    ApplyDtm(model, threads);
    return true;
}

bool GenerateDtmFromClasses(CLidarModel& model, const Progress& progress, int threads)
{
    if (!model.HasGrid() || !model.HasClasses()) {
        return false;
    }
    // The labels become the classes.
    model.m_labels.clear();
    filter::InterpolateDtmInPlace(model.m_filter, model.m_xyzGrid, model.m_surface, model.m_cellSize,
                                  filter::DtmHeights::KeepUnguarded, progress, threads);
    ApplyDtm(model, threads);
    return true;
}

filter::ParameterSuggestion SuggestParameters(const CLidarModel& model, const Progress& progress)
{
    filter::ParameterSuggestion none;
    if (!model.HasGrid()) {
        none.reason = "No cloud is loaded.";
        return none;
    }
    if (model.m_surfaceIsDtm) {
        none.reason = "The surface is the DTM now; load the file again to have parameters suggested.";
        return none;
    }
    // The rule is tuned on the profile at the default maximum size; another one is built when the
    // model's profile was made with another size.
    const int w = StructureSizeInCells(FilterParameters{}.maxSize, model.m_cellSize);
    const bool profileFits =
        model.HasProfile() && model.m_profileStructureSize >= 0 && model.m_profileStructureSize / 2 == w / 2;
    if (profileFits) {
        return filter::SuggestParameters(model.m_surface, model.m_filter, model.m_cellSize, w);
    }
    filter::CFilterState profile;
    filter::BuildProfiles(profile, model.m_surface, w, progress);
    return filter::SuggestParameters(model.m_surface, profile, model.m_cellSize, w);
}

bool ClassifyPoints(CLidarModel& model, double b, const Progress& progress, int threads)
{
    return filter::ClassifyPoints(model, model.m_filter, model.m_xyzGrid, model.Geometry(), b, progress,
                                  threads);
}

bool ClassifyPointsAgainstDtm(CLidarModel& model, double b, const Progress& progress, int threads)
{
    // ClassifyPoints after the classes of this DTM would build the same DTM from the same classes and the
    // same m_xyzGrid, whose z now holds it.
    if (!model.m_surfaceIsDtm) {
        return false;
    }
    filter::ClassifyPointsAgainstDtm(model, model.m_xyzGrid, model.m_surface, model.Geometry(), b, progress,
                                     threads);
    return true;
}

void ReleaseProfile(CLidarModel& model)
{
    model.m_filter.m_maxDiff.clear();
    model.m_filter.m_maxDiffScale.clear();
    model.m_filter.m_sizes = {};
    model.m_filter.m_dtmWork.clear();
    model.m_profileStructureSize = -1;
}

} // namespace plenmark::model
