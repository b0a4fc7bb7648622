#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/ClassifiedLasOutput.h"
#include "filter/ParameterSuggestion.h"
#include "filter/PointRefinement.h"
#include "grid/WorkOptions.h"
#include "las/FileUnits.h"
#include "las/LasCrs.h"
#include "model/CoreOperations.h"
#include "model/FilterParameters.h"
#include "model/Gridding.h"

namespace plenmark::model {

class CLidarModel;

// One batch run from a file to its outputs, in one order: Load, Filter, (Suggest), Classify points
// and DTM, Write. The command line fills a request, runs it and reports; the window calls the same
// stages (CoreOperations.h, ModelOutputs.h) one per button.

// The files a run writes; each one left empty is not written.
struct RunOutputs {
    std::optional<std::string> classified;
    // The LAS version and point format of the classified cloud; unset, the input's.
    output::LasForm classifiedForm;
    std::optional<std::string> dtmLas;
    std::optional<std::string> dtmText;
    std::optional<std::string> dtmTiff;
    std::optional<std::string> dtmAscii;
    std::optional<std::string> dtmPicture;
    std::optional<std::string> preview;
    // The tile's summary line, written last and only when every other output was written.
    std::optional<std::string> summary;

    bool AnyDtm() const { return dtmLas || dtmText || dtmTiff || dtmAscii || dtmPicture; }
    // The outputs that need ground: the classified cloud and every DTM.
    std::vector<const std::optional<std::string>*> NeedingGround() const
    {
        return {&classified, &dtmLas, &dtmText, &dtmTiff, &dtmAscii, &dtmPicture};
    }
};

// A tile of a region, run with the points of its neighbours around it (the region layer provides one):
// Load grids the tile and that buffer, and the DTM outputs keep the cells that are the tile's own.
class CTile {
public:
    virtual ~CTile() = default;
    // Reads the tile at path and its neighbours' points within the buffer and grids them on lattice
    // (grown to the buffered box); on failure the model is left empty.
    virtual LoadStats Load(CLidarModel& model, const std::string& path, const GridLattice& lattice,
                           const grid::WorkOptions& work) = 0;
    // Throws CCoreException when the tile owns no cell of the model's grid.
    virtual void CheckOwnsCells(const CLidarModel& model) const = 0;
    // After DTM generation, narrows the model's grids to the tile's own cells.
    virtual void KeepOwnCells(CLidarModel& model) const = 0;
    // The neighbour files named and the width of the band around the tile.
    virtual std::size_t NeighbourFiles() const = 0;
    virtual double Buffer() const = 0;
    // Once loaded: the points taken from the neighbours and the files they came from.
    virtual std::size_t BufferPoints() const = 0;
    virtual std::size_t NeighbourFilesRead() const = 0;
};

// The CRS a run gives every output in place of the cloud's (run --crs): the cloud's projection records
// are replaced once loaded, by wkt for LAS 1.4 and by geoKeys for 1.0 to 1.3 (wkt when GDAL gave no
// GeoKeys), so that the classified cloud, the DTM LAS and the rasters all carry it.
struct AssignedCrs {
    las::CrsInfo wkt;
    las::CrsInfo geoKeys;
};

struct RunRequest {
    std::string input;
    // The tile of a region the input is, or none for a file run alone.
    std::shared_ptr<CTile> tile;
    // Cell size, alignment and limits of the grid; a tile's buffered box is added by Load.
    GridLattice lattice;
    FilterParameters parameters;
    // Suggests k and n from the profile at the default maximum size; a k or n given keeps its value.
    bool suggest = false;
    bool kGiven = false;
    bool nGiven = false;
    // Refines the point classes after the point classification; with dtmFromPoints the DTM outputs are
    // then made from the refined ground points rather than from the cells.
    std::optional<filter::RefineParameters> refine;
    bool dtmFromPoints = false;
    RunOutputs outputs;
    std::optional<AssignedCrs> crs;
    grid::WorkOptions work;
    // Only the input's points in this box (X and Y, edges included), for a file run alone.
    std::optional<grid::Extent> bounds;
    // Where the run's seconds count from (the summary's figure).
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// What Load found, for the report.
struct LoadReport {
    LoadStats stats;
    // The units of the cloud's CRS (the one given, with AssignedCrs).
    las::FileUnits units;
    // With a tile: the buffer's points and the neighbour files they came from.
    std::size_t bufferPoints = 0;
    std::size_t neighbourFilesRead = 0;
};

// The tile's one line: its own points, the share classed ground (of the DTM cells when the points were
// not classified) and the run's seconds.
struct TileSummary {
    std::string tile;
    std::size_t points = 0;
    double groundPercent = 0.0;
    bool ofPoints = false;
    double seconds = 0.0;
};

// Hears a run as it goes. The run goes on after a failed output, so that one unwritable file does not
// cost the others; a cancellation and a failure of Load or Filter end it. Cell classes without a single
// ground cell leave nothing to build a DTM from: the classified cloud and every DTM output then fail,
// each with the reason, and the preview is still written.
class CRunReport {
public:
    virtual ~CRunReport() = default;
    // A stage begins, with the file it reads or writes ("" for none); the previous one ends with
    // EndStage.
    virtual void BeginStage(const std::string& stage, const std::string& file) = 0;
    virtual void EndStage() = 0;
    virtual void Loaded(const LoadReport& load) = 0;
    // The suggestion (available or with its reason), with the k and n the run then uses.
    virtual void Suggested(const filter::ParameterSuggestion& suggestion, double k, double n) = 0;
    // The refinement's changes to the classes of the file's and the buffer's points.
    virtual void Refined(const filter::RefineCounts& counts) = 0;
    virtual void Warning(const std::string& text) = 0;
    virtual void Written(const std::string& path) = 0;
    // error is a CLasException, a CCoreException or std::bad_alloc.
    virtual void WriteFailed(const std::string& path, std::exception_ptr error) = 0;
    // Every output but the summary is done.
    virtual void Finished(const TileSummary& summary) = 0;
};

// Runs the request on model (emptied first). Load's failures throw CCoreException naming the input;
// a cancellation throws CCoreException (Kind::Cancelled). Returns the number of outputs that failed.
std::size_t RunPipeline(CLidarModel& model, const RunRequest& request, CRunReport& report);

// The stages RunPipeline begins for the request, for a progress that counts them: Load, Filter (again
// after the suggestion when the maximum size is not the default), the suggestion, the classification or
// DTM, one per output, and the summary (which only a run whose outputs were all written reaches).
std::size_t CountStages(const RunRequest& request);

// The summary of the run so far: the file's points classed ground when pointsClassified, else the
// cells labelled ground.
TileSummary SummariseTile(const CLidarModel& model, const std::string& input, bool pointsClassified,
                          double seconds);
// The summary as one tab-separated line "NAME POINTS GROUND_PERCENT points|cells SECONDS", through a
// file that replaces path when complete.
void WriteSummary(const TileSummary& summary, const std::string& path);

} // namespace plenmark::model
