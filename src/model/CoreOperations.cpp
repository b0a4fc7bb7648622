#include "model/CoreOperations.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include "filter/CellClassification.h"
#include "filter/DtmGeneration.h"
#include "filter/PointClassification.h"
#include "filter/PointRefinement.h"
#include "filter/ProfileFilter.h"
#include "grid/CCoreException.h"
#include "grid/GridUtilities.h"
#include "grid/ParallelFor.h"
#include "las/CLasException.h"
#include "las/LasCrs.h"
#include "las/RecordSummary.h"
#include "model/CLidarModel.h"
#include "model/FilterParameters.h"
#include "model/Gridding.h"
#include "model/MemoryBudget.h"
#include "surface/PitFilling.h"

namespace plenmark::model {

using grid::CopyGridToZ;
using grid::Progress;
using grid::WorkOptions;

namespace {

// Nothing of a failed load stays: no half-built grids, no references into released points.
void Empty(CLidarModel& model)
{
    model.ResetForLoad();
    // ResetForLoad does not touch this grid, so it has to be cleared separately.
    model.m_cellPoints.clear();
}

// A stage called without its input: a caller's fault, said in words rather than done for nothing.
void Require(bool present, const char* stage, const char* missing)
{
    if (!present) {
        throw grid::CCoreException(std::string(stage) + " needs " + missing + ".");
    }
}

// Keeps the points of the list whose X and Y lie in box, in order, and makes the header describe them.
void KeepPointsInBox(CLidarModel& model, const grid::Extent& box)
{
    las::LASHeader& header = *model.GetHeader();
    std::vector<las::LASPoint*>& points = model.GetPointList();
    std::erase_if(points, [&](const las::LASPoint* point) {
        const double x = point->GetX() * header.xScaleFactor + header.xOffset;
        const double y = point->GetY() * header.yScaleFactor + header.yOffset;
        return !(x >= box.minX && x <= box.maxX && y >= box.minY && y <= box.maxY);
    });
    las::DescribePoints(header, points);
}

constexpr const char* kNoGrid = "a loaded cloud (Load first)";
constexpr const char* kNoProfile = "the filter's profile (Filter first)";
constexpr const char* kNoClasses = "cell classes (Filter first)";

} // namespace

void ReadLas(CLidarModel& model, const std::string& path, const WorkOptions& work, std::uint64_t memoryBytes,
             const std::optional<grid::Extent>& bounds)
{
    model.ResetForLoad();
    try {
        work.progress("Reading", 0.0);
        // The threads that decode a compressed file, and encode a compressed output later.
        model.SetThreadCount(work.threads);
        model.SetMemoryLimit(MemoryLimit(memoryBytes));
        model.SetFileName(path);
        model.ReadHeader();
        model.ReadVLRs();
        if (bounds && model.IsCopc()) {
            model.ReadPointsInBox(*bounds);
        } else {
            model.ReadPoints();
            if (bounds) {
                KeepPointsInBox(model, *bounds);
            }
        }
        model.m_surfaceChanged = true;
        work.progress("Reading", 1.0);
    } catch (...) {
        Empty(model);
        throw;
    }
}

LoadStats BuildGrids(CLidarModel& model, const GridLattice& lattice, const WorkOptions& work)
{
    LoadStats stats;
    try {
        stats.gridding = GridLowestPoints(model, lattice, work);
        stats.occupiedCells = stats.gridding.occupiedCells;
        // Pits are judged within 10 file units (metres when the lattice says so).
        const double window = 10.0 / lattice.metresPerUnit;
        stats.raisedCells = surface::PrepareSurface(
            model.m_surface, model.m_labels, model.m_xyzGrid, model.m_cellSize, window / model.m_cellSize,
            surface::PitUnits{lattice.metresPerUnit, lattice.metresPerHeightUnit}, lattice.pitLevels, work);
        stats.geometry = model.Geometry();
    } catch (...) {
        Empty(model);
        throw;
    }
    return stats;
}

LoadStats LoadLas(CLidarModel& model, const std::string& path, const GridLattice& lattice,
                  const WorkOptions& work, const std::optional<grid::Extent>& bounds)
{
    ReadLas(model, path, work, lattice.limits.memoryBytes, bounds);
    return BuildGrids(model, lattice, work);
}

std::string DescribeInputFailure(const std::string& path, const std::exception& error)
{
    // A CLasException's text carries the system's reason where there is one.
    const auto* lasError = dynamic_cast<const las::CLasException*>(&error);
    return path + ": " + (lasError != nullptr ? lasError->GetErrorText() : error.what());
}

int StructureSizeInCells(double maxSize, double cellSize)
{
    // The fraction is dropped, not rounded: 50 units over cells of 0.8 are 62.5, which gives 62. A
    // zero cell size gives an infinity, which the clamp below brings into range, or NaN for 0 / 0.
    const double cells = std::trunc(maxSize / cellSize);
    // NaN has to be caught here because std::clamp would let it through, and converting it to int
    // is undefined.
    if (std::isnan(cells)) {
        return 0;
    }
    constexpr double kMax = std::numeric_limits<int>::max();
    constexpr double kMin = std::numeric_limits<int>::min();
    return static_cast<int>(std::clamp(cells, kMin, kMax));
}

void FilterSurface(CLidarModel& model, double maxSize, double k, double n, const WorkOptions& work)
{
    Require(model.HasGrid(), "Filter", kNoGrid);
    const int w = StructureSizeInCells(maxSize, model.m_cellSize);
    filter::ProfileOptions options;
    options.work = work;
    // Built aside, so that a cancelled or failed profile leaves the model's own as it was. The profile
    // does not read what the state held before.
    filter::CFilterState built;
    filter::BuildProfiles(built, model.m_surface, w, options);
    model.m_filter.m_maxDiff = std::move(built.m_maxDiff);
    model.m_filter.m_maxDiffScale = std::move(built.m_maxDiffScale);
    model.m_filter.m_sizes = std::move(built.m_sizes);
    model.m_profileStructureSize = w;
    ReclassifyCells(model, k, n);
}

namespace {

// Whether every cell's z in m_xyzGrid has the bits of m_surface's cell.
bool SurfaceIsPointHeights(const CLidarModel& model, const WorkOptions& work)
{
    const grid::DoubleGrid& surface = model.m_surface;
    const grid::Point3DGrid& xyz = model.m_xyzGrid;
    if (surface.rows() != xyz.rows() || surface.cols() != xyz.cols()) {
        return false;
    }
    std::atomic<bool> differs{false};
    grid::ParallelFor(work.threads, surface.size(), [&](std::size_t begin, std::size_t end) {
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

void FilterSurfaceLean(CLidarModel& model, double maxSize, double k, double n, const WorkOptions& work)
{
    if (!model.HasGrid() || !SurfaceIsPointHeights(model, work)) {
        FilterSurface(model, maxSize, k, n, work);
        return;
    }
    const int rows = model.m_xyzGrid.rows();
    const int cols = model.m_xyzGrid.cols();
    const auto restoreSurface = [&] { model.m_surface = grid::ParallelCopyZ(model.m_xyzGrid, work); };
    model.m_surface.clear();
    model.m_labels.clear();
    const int w = StructureSizeInCells(maxSize, model.m_cellSize);
    filter::ProfileOptions options;
    options.work = work;
    try {
        filter::BuildProfiles(model.m_filter, model.m_xyzGrid, w, options);
    } catch (...) {
        restoreSurface();
        grid::ParallelAssign(model.m_labels, rows, cols, 0, work);
        throw;
    }
    restoreSurface();
    model.m_profileStructureSize = w;
    ReclassifyCells(model, k, n);
}

void ReclassifyCells(CLidarModel& model, double k, double n)
{
    Require(model.HasProfile(), "Classifying the cells", kNoProfile);
    filter::ClassifyCells(model.m_filter, k, n);
    model.m_labels = model.m_filter.m_classes;
}

namespace {

// The DTM in m_surface made the working surface: the z of m_xyzGrid and the classes in m_labels.
void ApplyDtm(CLidarModel& model, const WorkOptions& work)
{
    CopyGridToZ(model.m_surface, model.m_xyzGrid, work);
    model.m_surfaceChanged = true;
    model.m_surfaceIsDtm = true;
    grid::ParallelCopyInto(model.m_filter.m_classes, model.m_labels, work);
}

} // namespace

void GenerateDtm(CLidarModel& model, double k, double n, const WorkOptions& work)
{
    Require(model.HasProfile(), "The DTM", kNoProfile);
    filter::ClassifyCells(model.m_filter, k, n);
    // m_xyzGrid receives the DTM heights anyway, so the DTM is built in it rather than in a copy.
    filter::InterpolateDtmInPlace(model.m_filter, model.m_xyzGrid, model.m_surface, model.m_cellSize,
                                  filter::DtmHeights::Keep, work);
    ApplyDtm(model, work);
}

void GenerateDtmFromClasses(CLidarModel& model, const WorkOptions& work)
{
    Require(model.HasGrid() && model.HasClasses(), "The DTM", kNoClasses);
    // Freed for the DTM's build; ApplyDtm copies the classes into them afterwards.
    model.m_labels.clear();
    filter::InterpolateDtmInPlace(model.m_filter, model.m_xyzGrid, model.m_surface, model.m_cellSize,
                                  filter::DtmHeights::KeepUnguarded, work);
    ApplyDtm(model, work);
}

las::FileUnits FileUnitsOf(const CLidarModel& model) { return las::ReadFileUnits(las::ReadCrs(model)); }

double SuggestionMaxSize(const las::FileUnits& units)
{
    return las::FromMetres(FilterParameters{}.maxSize, units.horizontal);
}

filter::ParameterSuggestion SuggestParameters(const CLidarModel& model, const WorkOptions& work)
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
    const las::FileUnits units = FileUnitsOf(model);
    const int w = StructureSizeInCells(SuggestionMaxSize(units), model.m_cellSize);
    const double metresPerHeightUnit = las::MetresPerUnit(units.vertical);
    const bool profileFits =
        model.HasProfile() && model.m_profileStructureSize >= 0 && model.m_profileStructureSize / 2 == w / 2;
    if (profileFits) {
        return filter::SuggestParameters(model.m_surface, model.m_filter, model.m_cellSize, w,
                                         metresPerHeightUnit);
    }
    filter::CFilterState profile;
    filter::ProfileOptions options;
    options.work = work;
    filter::BuildProfiles(profile, model.m_surface, w, options);
    return filter::SuggestParameters(model.m_surface, profile, model.m_cellSize, w, metresPerHeightUnit);
}

void ClassifyPoints(CLidarModel& model, double b, const WorkOptions& work)
{
    Require(model.HasGrid() && model.HasClasses() && model.HasPoints(), "Classifying the points", kNoClasses);
    // One byte a point kept aside: a cancelled or failed classification gives the points back their classes.
    std::vector<las::LASPoint*>& points = model.GetPointList();
    std::vector<std::uint8_t> before(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        before[i] = points[i]->GetClassification();
    }
    try {
        filter::ClassifyPoints(model, model.m_filter, model.m_xyzGrid, model.Geometry(), b, work);
    } catch (...) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            points[i]->SetClassification(before[i]);
        }
        throw;
    }
}

void ClassifyPointsAgainstDtm(CLidarModel& model, double b, const WorkOptions& work)
{
    // ClassifyPoints after the classes of this DTM would build the same DTM from the same classes and the
    // same m_xyzGrid, whose z now holds it.
    Require(model.m_surfaceIsDtm, "Classifying the points against the DTM", "the DTM (build it first)");
    filter::ClassifyPointsAgainstDtm(model, model.m_xyzGrid, model.m_surface, model.Geometry(), b, work);
}

namespace {

// A tile's buffer points, the neighbours' records read around it.
std::vector<las::LASPoint*> BufferPoints(const CLidarModel& model)
{
    std::vector<las::LASPoint*> buffer(model.m_bufferPoints.size());
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = model.m_bufferPoints.GetPoint(i);
    }
    return buffer;
}

// The file's records and the buffer's, in that order.
std::vector<las::LASPoint*> FileAndBufferPoints(const CLidarModel& model)
{
    const std::size_t own =
        std::min<std::size_t>(las::PointCount(*model.GetHeader()), model.GetPointList().size());
    std::vector<las::LASPoint*> points(model.GetPointList().begin(),
                                       model.GetPointList().begin() + static_cast<std::ptrdiff_t>(own));
    const std::vector<las::LASPoint*> buffer = BufferPoints(model);
    points.insert(points.end(), buffer.begin(), buffer.end());
    return points;
}

} // namespace

filter::RefineCounts RefinePoints(CLidarModel& model, const filter::RefineParameters& parameters, double b,
                                  const WorkOptions& work)
{
    Require(model.m_surfaceIsDtm && model.HasPoints(), "Refining the points", "the DTM (build it first)");
    if (!model.m_bufferPoints.empty()) {
        const std::vector<las::LASPoint*> buffer = BufferPoints(model);
        filter::ClassifyPointsAgainstDtm(*model.GetHeader(), buffer, buffer.size(), model.m_xyzGrid,
                                         model.m_surface, model.Geometry(), b, work);
    }
    return filter::RefinePointClasses(FileAndBufferPoints(model), *model.GetHeader(), parameters, work);
}

namespace {

std::vector<std::uint8_t> PointClasses(const std::vector<las::LASPoint*>& points)
{
    std::vector<std::uint8_t> classes(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        classes[i] = points[i]->GetClassification();
    }
    return classes;
}

void SetPointClasses(const std::vector<las::LASPoint*>& points, const std::vector<std::uint8_t>& classes)
{
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i]->SetClassification(classes[i]);
    }
}

} // namespace

filter::RefineCounts RefineClassifiedPoints(CLidarModel& model, const filter::RefineParameters& parameters,
                                            const WorkOptions& work)
{
    Require(model.HasPoints() && model.m_bufferPoints.empty(), "Refining the points",
            "the points of one file without a tile's buffer");
    const std::vector<las::LASPoint*> points = FileAndBufferPoints(model);
    const std::vector<std::uint8_t> before = PointClasses(points);
    try {
        return filter::RefinePointClasses(points, *model.GetHeader(), parameters, work);
    } catch (...) {
        SetPointClasses(points, before);
        throw;
    }
}

std::vector<std::uint8_t> RefinedPointClasses(CLidarModel& model, double b,
                                              const filter::RefineParameters& parameters,
                                              const WorkOptions& work)
{
    Require(model.HasGrid() && model.HasClasses() && model.HasPoints(), "Refining the points", kNoClasses);
    const std::vector<las::LASPoint*>& points = model.GetPointList();
    const std::vector<std::uint8_t> before = PointClasses(points);
    std::vector<std::uint8_t> refined;
    try {
        ClassifyPoints(model, b, work);
        RefineClassifiedPoints(model, parameters, work);
        refined = PointClasses(points);
    } catch (...) {
        SetPointClasses(points, before);
        throw;
    }
    SetPointClasses(points, before);
    return refined;
}

void RebuildDtmFromGroundPoints(CLidarModel& model, const filter::RefineParameters& parameters,
                                const WorkOptions& work)
{
    Require(model.m_surfaceIsDtm && model.HasPoints(), "The DTM from the ground points",
            "the DTM (build it first)");
    filter::InterpolateGroundAtCells(FileAndBufferPoints(model), *model.GetHeader(), model.Geometry(),
                                     parameters, model.m_surface, work);
    CopyGridToZ(model.m_surface, model.m_xyzGrid, work);
    model.m_surfaceChanged = true;
}

void ReleaseProfile(CLidarModel& model)
{
    // HasProfile looks at this grid, so clearing it is what makes ReclassifyCells and GenerateDtm
    // return false.
    model.m_filter.m_maxDiff.clear();
    model.m_filter.m_maxDiffScale.clear();
    model.m_filter.m_sizes = {};
    model.m_filter.m_dtmWork.clear();
    model.m_profileStructureSize = -1;
}

} // namespace plenmark::model
