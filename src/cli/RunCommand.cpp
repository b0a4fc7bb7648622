#include "cli/Commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <ostream>
#include <tuple>
#include <unistd.h>

#include "cli/Arguments.h"
#include "cli/CProgressReporter.h"
#include "cli/MemoryReport.h"
#include "cli/RunSafety.h"
#include "cli/TileRun.h"
#include "cli/Usage.h"
#include "export/DtmLasFormats.h"
#include "export/DtmLasOutput.h"
#include "grid/CCoreException.h"
#include "grid/ParallelFor.h"
#include "las/CLasException.h"
#include "las/CLasFile.h"
#include "las/LASPoints.h"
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

// --bounds MINX,MINY,MAXX,MAXY: four finite numbers, each minimum at most its maximum.
grid::Extent ParseBounds(const std::string& text)
{
    double values[4];
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = i == 3 ? text.size() : text.find(',', at);
        const std::string part = end == std::string::npos ? std::string() : text.substr(at, end - at);
        char* stop = nullptr;
        values[i] = part.empty() ? std::nan("") : std::strtod(part.c_str(), &stop);
        // As --max-size and the other numbers: decimal only, though strtod would take hexadecimal.
        if (part.empty() || part.find_first_of("xX") != std::string::npos ||
            stop != part.c_str() + part.size() || !std::isfinite(values[i])) {
            throw CArgumentError("--bounds " + text + ": four numbers MINX,MINY,MAXX,MAXY expected.");
        }
        at = end + 1;
    }
    if (values[0] > values[2] || values[1] > values[3]) {
        throw CArgumentError("--bounds " + text + ": each minimum must be at most its maximum.");
    }
    return {values[0], values[1], values[2], values[3]};
}

// The options of run as one request for the model's pipeline; refuses, before any work, outputs that
// would replace an input (the tile, its neighbours) or one another, and a DTM LAS the input's format
// can't give.
model::RunRequest ReadRunRequest(const CArguments& arguments, const grid::Progress& progress,
                                 std::ostream& err)
{
    model::RunRequest request;
    request.input = arguments.Positional()[0];
    const model::FilterParameters defaults;
    model::FilterParameters& parameters = request.parameters;
    parameters.maxSize = arguments.NonNegativeNumber("max-size", defaults.maxSize);
    parameters.k = arguments.NonNegativeNumber("k", defaults.k);
    parameters.n = arguments.NonNegativeNumber("n", defaults.n);
    parameters.b = arguments.NonNegativeNumber("b", defaults.b);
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

    const TileOptions tile = ReadTileOptions(arguments, request.input, parameters.maxSize);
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
    if (tile.neighbours) {
        request.tile = std::make_shared<region::CNeighbourTile>(*tile.neighbours, tile.buffer);
    }
    if (const auto bounds = arguments.Value("bounds")) {
        if (tile.neighbours) {
            throw CArgumentError("--bounds and --neighbours can't be combined: a tile's bounds are its own.");
        }
        request.bounds = ParseBounds(*bounds);
    }
    return request;
}

// What run tells the user: the stages on the progress reporter, facts on out, warnings and failed
// outputs on err.
class CRunPrinter : public model::CRunReport {
public:
    CRunPrinter(const model::RunRequest& request, const CArguments& arguments, CProgressReporter& reporter,
                std::ostream& out, std::ostream& err)
        : m_request(request), m_arguments(arguments), m_reporter(reporter), m_out(out), m_err(err)
    {
    }

    void BeginStage(const std::string& stage) override { m_reporter.BeginStage(stage); }
    void EndStage() override { m_reporter.EndStage(); }

    void Loaded(const model::LoadReport& load) override
    {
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
        // A tile may well be smaller than the largest structure; its buffer is what the filter sees.
        if (!m_request.tile && maxSize > box.maxX - box.minX && maxSize > box.maxY - box.minY) {
            m_err << "Warning: the maximum size " << maxSize << " is larger than the cloud's extent ("
                  << box.maxX - box.minX << " x " << box.maxY - box.minY
                  << "); are the coordinates in other units, such as degrees?\n";
        }
        if (model::StructureSizeInCells(maxSize, geometry.cellSize) / 2 < 1) {
            m_err << "Warning: the maximum size " << maxSize << " is below two cells (cell size "
                  << geometry.cellSize << "); every cell will be classed non-ground.\n";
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
};

} // namespace

int RunPipeline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const CArguments arguments(args,
                               {"max-size", "k", "n", "b", "classified", "dtm-las", "dtm-txt", "dtm-tif",
                                "dtm-asc", "dtm-png", "preview", "neighbours", "buffer", "cell-size",
                                "summary", "threads", "max-memory", "bounds"},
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
    const model::RunRequest request = ReadRunRequest(arguments, reporter.Callback(), err);
    CRunPrinter printer(request, arguments, reporter, out, err);
    model::CLidarModel model;
    return model::RunPipeline(model, request, printer) == 0 ? 0 : 1;
}

} // namespace plenmark::cli
