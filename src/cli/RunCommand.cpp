#include "cli/Commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <system_error>
#include <tuple>
#include <unistd.h>
#include <utility>

#include "cli/Arguments.h"
#include "cli/CProgressReporter.h"
#include "cli/MemoryReport.h"
#include "cli/RunSafety.h"
#include "cli/TileRun.h"
#include "cli/Usage.h"
#include "export/DtmLasFormats.h"
#include "export/DtmLasOutput.h"
#include "export/RasterModule.h"
#include "grid/CCoreException.h"
#include "grid/ParallelFor.h"
#include "las/CLasException.h"
#include "las/CLasFile.h"
#include "las/FileUnits.h"
#include "las/LASPoints.h"
#include "las/LasCrs.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"
#include "model/FilterParameters.h"
#include "model/Pipeline.h"
#include "region/CNeighbourTile.h"

namespace plenmark::cli {

namespace {

CProgressReporter::Mode ProgressMode(const CArguments& arguments, const std::ostream& err)
{
    if (arguments.Has("quiet")) {
        return CProgressReporter::Mode::Quiet;
    }
    const bool terminal = &err == &std::cerr && ::isatty(STDERR_FILENO) == 1;
    return terminal ? CProgressReporter::Mode::Bar : CProgressReporter::Mode::Lines;
}

// The options that name an output: run needs at least one.
constexpr const char* kOutputOptions[] = {"classified", "dtm-las", "dtm-txt", "dtm-tif",
                                          "dtm-asc",    "dtm-png", "preview", "summary"};

// A DTM LAS of a format it can't carry is refused on the input's header alone, before any work, rather
// than failing after the whole run. A header that can't be read, or a format no LAS file has, is left
// to Load, which reports it as for every other run.
void CheckDtmLasFormat(const std::string& input, const std::string& dtmLas)
{
    las::CLasFile file;
    file.SetFileName(input);
    try {
        file.ReadHeader();
    } catch (const las::CLasException&) {
        return;
    }
    const int format = file.GetHeader()->pointDataFormatId;
    if (format > las::kMaxPointFormat || output::DtmLasCarriesFormat(format)) {
        return;
    }
    throw CInputError(input + ": " + output::kUnknownPointFormat + " for the DTM LAS " + dtmLas +
                      ": the cloud has point format " + std::to_string(format) +
                      ", with waveform packets; --dtm-las writes point formats " + output::kDtmLasFormats +
                      ", --dtm-txt, --dtm-tif, --dtm-asc and --dtm-png any format.");
}

// The CRS records of the input, read from its header and VLRs alone; none when they can't be read (Load
// then says why), and none for anything but a regular file, whose bytes a second reading would take
// from Load (a FIFO).
las::CrsInfo InputCrs(const std::string& input)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(input, error)) {
        return {};
    }
    las::CLasFile file;
    file.SetFileName(input);
    try {
        file.ReadHeader();
        file.ReadVLRs();
    } catch (const las::CLasException&) {
        return {};
    }
    return las::ReadCrs(file);
}

// The CRS of --crs, as GDAL reads it, for every output.
model::AssignedCrs ReadAssignedCrs(const std::string& srs)
{
    output::CrsDescription crs;
    try {
        crs = output::ResolveSrsInModule(srs);
    } catch (const grid::CCoreException& error) {
        throw CInputError(std::string("--crs ") + srs + ": " + error.what());
    }
    if (!crs.HasCrs()) {
        throw CArgumentError("--crs " + srs + ": " + crs.reason + ".");
    }
    model::AssignedCrs assigned;
    assigned.wkt.kind = las::CrsInfo::Kind::Wkt;
    assigned.wkt.wkt = crs.wkt;
    assigned.geoKeys = crs.geoKeys;
    return assigned;
}

// A length with its unit, as messages show it: "50 ft"; a unit that is not known adds nothing.
std::string Length(double value, las::LengthUnit unit)
{
    std::ostringstream text;
    text << value;
    if (unit != las::LengthUnit::Unknown) {
        text << ' ' << las::UnitSymbol(unit);
    }
    return text.str();
}

// The four parameters given, defaulted or (with --auto, whose rule is in metres) defaulted as metres,
// in file units; with --units m every one given or defaulted is metres, converted. note gets the line
// that tells a cloud in feet that the defaults were taken as feet, or stays empty.
model::FilterParameters ReadParameters(const CArguments& arguments, const las::FileUnits& units, bool metres,
                                       std::string& note)
{
    const model::FilterParameters defaults;
    const bool suggest = arguments.Has("auto");
    auto read = [&](const char* name, double fallback, las::LengthUnit unit, bool metreDefault) {
        const double value = arguments.NonNegativeNumber(name, fallback);
        const bool asMetres = metres || (metreDefault && !arguments.Has(name));
        return asMetres ? las::FromMetres(value, unit) : value;
    };
    model::FilterParameters parameters;
    parameters.maxSize = read("max-size", defaults.maxSize, units.horizontal, suggest);
    parameters.k = read("k", defaults.k, units.vertical, false);
    parameters.n = read("n", defaults.n, units.vertical, false);
    parameters.b = read("b", defaults.b, units.vertical, suggest);

    // Defaults meant for metres, taken as feet: said once, with what to give instead. --auto takes
    // none of them so.
    if (!metres && !suggest && units.InFeet()) {
        std::string metresText;
        std::string given;
        for (const auto& [name, value, unit] :
             {std::tuple{"max-size", defaults.maxSize, units.horizontal},
              std::tuple{"k", defaults.k, units.vertical}, std::tuple{"n", defaults.n, units.vertical},
              std::tuple{"b", defaults.b, units.vertical}}) {
            if (arguments.Has(name)) {
                continue;
            }
            metresText +=
                (metresText.empty() ? "" : ", ") + std::string(name) + " " + NumberText(value) + " m";
            char converted[32];
            std::snprintf(converted, sizeof converted, "%.3f", las::FromMetres(value, unit));
            given += std::string(" --") + name + " " + converted;
        }
        if (!given.empty()) {
            note = "Warning: the cloud is in feet (" + las::DescribeUnits(units) +
                   ") and the defaults are taken in its units; for the defaults in metres (" + metresText +
                   ") give --units m, or" + given + ".\n";
        }
    }
    return parameters;
}

// The options of run as one request for the model's pipeline; refuses, before any work, outputs that
// would replace an input (the tile, its neighbours) or one another, and a DTM LAS the input's format
// can't give.
model::RunRequest ReadRunRequest(const CArguments& arguments, const grid::Progress& progress,
                                 std::ostream& err, std::string& feetNote)
{
    model::RunRequest request;
    request.input = arguments.Positional()[0];
    if (const auto srs = arguments.Value("crs")) {
        request.crs = ReadAssignedCrs(*srs);
    }
    const las::FileUnits units = las::ReadFileUnits(request.crs ? request.crs->wkt : InputCrs(request.input));
    const std::string unitsOption = arguments.Value("units").value_or("file");
    if (unitsOption != "file" && unitsOption != "m") {
        throw CArgumentError(
            "--units takes m (every length given or defaulted in metres) or file (the file's "
            "units), not '" +
            unitsOption + "'.");
    }
    const bool metres = unitsOption == "m";
    if (metres && units.geographic) {
        throw CInputError(request.input +
                          ": --units m needs lengths, but the cloud's CRS is geographic (X and Y "
                          "in degrees); give the parameters in the file's units.");
    }
    if (metres && units.horizontal == las::LengthUnit::Unknown) {
        err << "Warning: --units m: the cloud's CRS names no length unit; its numbers are taken as metres.\n";
    }
    request.parameters = ReadParameters(arguments, units, metres, feetNote);
    const model::FilterParameters& parameters = request.parameters;
    request.suggest = arguments.Has("auto");
    request.kGiven = arguments.Has("k");
    request.nGiven = arguments.Has("n");
    // Every thread count gives the same outputs; the CPUs the process may use unless told otherwise.
    constexpr long long kMaxThreads = 1024;
    request.work.threads =
        static_cast<int>(arguments.Integer("threads", grid::HardwareThreads(), 1, kMaxThreads));
    request.work.progress = progress;
    if (const auto memory = arguments.Value("max-memory")) {
        request.lattice.limits.memoryBytes = ParseMemorySize("max-memory", *memory);
    }

    TileOptions tile = ReadTileOptions(arguments, request.input, parameters.maxSize);
    if (metres && arguments.Has("buffer")) {
        tile.buffer = las::FromMetres(tile.buffer, units.horizontal);
    }
    if (metres && arguments.Has("cell-size")) {
        tile.lattice.cellSize = las::FromMetres(tile.lattice.cellSize, units.horizontal);
    }
    std::vector<std::pair<std::string, std::string>> outputs;
    for (const char* option : kOutputOptions) {
        if (const auto path = arguments.Value(option)) {
            outputs.emplace_back(option, *path);
        }
    }
    CheckOutputPaths(TileInputs(tile, request.input), outputs);
    if (const auto dtmLas = arguments.Value("dtm-las")) {
        CheckDtmLasFormat(request.input, *dtmLas);
    }
    for (const auto& output : outputs) {
        WarnAboutStaleFiles(output.second, err);
    }
    WarnAboutNeighbours(tile, err);
    model::RunOutputs& files = request.outputs;
    files.classified = arguments.Value("classified");
    files.dtmLas = arguments.Value("dtm-las");
    files.dtmText = arguments.Value("dtm-txt");
    files.dtmTiff = arguments.Value("dtm-tif");
    files.dtmAscii = arguments.Value("dtm-asc");
    files.dtmPicture = arguments.Value("dtm-png");
    files.preview = arguments.Value("preview");
    files.summary = arguments.Value("summary");

    const model::GridLimits limits = request.lattice.limits;
    request.lattice = tile.lattice;
    request.lattice.limits = limits;
    // A run in metres takes Load's own lengths as metres too, so that a cloud in feet is loaded as the
    // same cloud in metres would be.
    if (metres || request.suggest) {
        request.lattice.metresPerUnit = las::MetresPerUnit(units.horizontal);
        request.lattice.metresPerHeightUnit = las::MetresPerUnit(units.vertical);
    }
    if (tile.neighbours) {
        request.tile = std::make_shared<region::CNeighbourTile>(*tile.neighbours, tile.buffer);
    }
    return request;
}

// What run tells the user: the stages on the progress reporter, facts on out, warnings and failed
// outputs on err.
class CRunPrinter : public model::CRunReport {
public:
    CRunPrinter(const model::RunRequest& request, const CArguments& arguments, CProgressReporter& reporter,
                std::ostream& out, std::ostream& err, std::string feetNote)
        : m_request(request), m_arguments(arguments), m_reporter(reporter), m_out(out), m_err(err),
          m_feetNote(std::move(feetNote))
    {
    }

    void BeginStage(const std::string& stage) override { m_reporter.BeginStage(stage); }
    void EndStage() override { m_reporter.EndStage(); }

    void Loaded(const model::LoadReport& load) override
    {
        // Said once the cloud is known to load, not for one that fails.
        m_err << m_feetNote;
        if (m_request.tile) {
            m_out << "Neighbours: " << load.bufferPoints << " points from " << load.neighbourFilesRead
                  << " of " << m_request.tile->NeighbourFiles() << " files within "
                  << m_request.tile->Buffer() << "\n";
        }
        const grid::GridGeometry& geometry = load.stats.geometry;
        m_out << "Grid: " << geometry.rows << " x " << geometry.cols << " cells of " << geometry.cellSize
              << "; " << load.stats.raisedCells << " pit cells raised\n";
        WarnAboutGrid(load.stats.gridding, geometry.cellSize, m_err);
        const double maxSize = m_request.parameters.maxSize;
        const grid::Extent& box = load.stats.gridding.headerBox;
        const las::LengthUnit unit = load.units.horizontal;
        // A tile may well be smaller than the largest structure; its buffer is what the filter sees.
        if (!m_request.tile && maxSize > box.maxX - box.minX && maxSize > box.maxY - box.minY) {
            m_err << "Warning: the maximum size " << Length(maxSize, unit)
                  << " is larger than the cloud's extent (" << box.maxX - box.minX << " x "
                  << Length(box.maxY - box.minY, unit)
                  << "); are the coordinates in other units, such as degrees?\n";
        }
        if (model::StructureSizeInCells(maxSize, geometry.cellSize) / 2 < 1) {
            m_err << "Warning: the maximum size " << Length(maxSize, unit)
                  << " is below two cells (cell size " << Length(geometry.cellSize, unit)
                  << "); every cell will be classed non-ground.\n";
        }
    }

    void Suggested(const filter::ParameterSuggestion& suggestion, double k, double n) override
    {
        if (!suggestion.available) {
            m_err << "No parameters suggested: " << suggestion.reason << " The defaults stay.\n";
            return;
        }
        m_out << "Suggested: " << DescribeSuggestion(suggestion) << '\n';
        for (const auto& [name, given, value] :
             {std::tuple{"k", m_request.kGiven, k}, std::tuple{"n", m_request.nGiven, n}}) {
            if (given) {
                m_out << "--" << name << " " << value << " given: used instead of the suggestion\n";
            }
        }
    }

    void Warning(const std::string& text) override { m_err << "Warning: " << text << '\n'; }

    void Written(const std::string& path) override { m_out << "Written: " << path << '\n'; }

    void WriteFailed(const std::string& path, std::exception_ptr error) override
    {
        m_err << "plenmark-cli: " << path << ": ";
        try {
            std::rethrow_exception(error);
        } catch (const las::CLasException& lasError) {
            m_err << lasError.GetErrorText();
        } catch (const std::bad_alloc&) {
            m_err << DescribeOutOfMemory();
        } catch (const std::exception& other) {
            m_err << other.what();
        }
        m_err << '\n';
    }

    void Finished(const model::TileSummary& summary) override
    {
        if (m_arguments.Has("timings")) {
            m_err << "Threads: " << m_request.work.threads << '\n';
            m_reporter.PrintTimings(m_err);
        }
        // The line of a tile of a region; a lone run prints what it always printed.
        if (m_request.tile || m_request.outputs.summary) {
            m_out << DescribeSummary(summary) << '\n';
        }
    }

private:
    const model::RunRequest& m_request;
    const CArguments& m_arguments;
    CProgressReporter& m_reporter;
    std::ostream& m_out;
    std::ostream& m_err;
    std::string m_feetNote;
};

} // namespace

int RunPipeline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const CArguments arguments(args,
                               {"max-size", "k", "n", "b", "classified", "dtm-las", "dtm-txt", "dtm-tif",
                                "dtm-asc", "dtm-png", "preview", "neighbours", "buffer", "cell-size",
                                "summary", "threads", "max-memory", "units", "crs"},
                               {"quiet", "timings", "auto", "align"});
    if (arguments.Positional().size() != 1) {
        err << CommandSynopsis("run");
        return 2;
    }
    if (std::none_of(std::begin(kOutputOptions), std::end(kOutputOptions),
                     [&](const char* option) { return arguments.Has(option); })) {
        // Load and Filter alone leave nothing behind: refused before the work, not done for nothing.
        err << "plenmark-cli: run writes nothing unless an output is named: --classified OUT.las (the\n"
               "classified cloud), --dtm-las OUT.las, --dtm-txt OUT.txt, --dtm-tif OUT.tif, --dtm-asc "
               "OUT.asc\n"
               "(the DTM as LAS, text, GeoTIFF, ESRI ASCII grid), --dtm-png OUT.png (the DTM as a picture)\n"
               "or --preview VIEW.png (the view), or --summary SUMMARY.txt for a tile. Run 'plenmark-cli "
               "run\n"
               "--help' for the options.\n";
        return 2;
    }
    CProgressReporter reporter(err, ProgressMode(arguments, err));
    // Nothing is read or written when an output would replace the input or another output.
    std::string feetNote;
    const model::RunRequest request = ReadRunRequest(arguments, reporter.Callback(), err, feetNote);
    CRunPrinter printer(request, arguments, reporter, out, err, feetNote);
    model::CLidarModel model;
    return model::RunPipeline(model, request, printer) == 0 ? 0 : 1;
}

} // namespace plenmark::cli
