#include "cli/Commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <ostream>
#include <tuple>
#include <unistd.h>

#include "cli/Arguments.h"
#include "cli/CProgressReporter.h"
#include "cli/MemoryReport.h"
#include "cli/RunSafety.h"
#include "cli/TileRun.h"
#include "cli/Usage.h"
#include "export/RasterModule.h"
#include "grid/CCoreException.h"
#include "grid/ParallelFor.h"
#include "las/CLasException.h"
#include "las/LasCrs.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"
#include "model/FilterParameters.h"
#include "model/ModelOutputs.h"
#include "model/TileRegion.h"
#include "view/PreviewImage.h"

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

} // namespace

int RunPipeline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const CArguments arguments(args,
                               {"max-size", "k", "n", "b", "classified", "dtm-las", "dtm-txt", "dtm-tif",
                                "dtm-asc", "dtm-png", "preview", "neighbours", "buffer", "cell-size",
                                "summary", "threads", "max-memory"},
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
    const auto started = std::chrono::steady_clock::now();
    const model::FilterParameters defaults;
    const double maxSize = arguments.Number("max-size", defaults.maxSize);
    double k = arguments.Number("k", defaults.k);
    double n = arguments.Number("n", defaults.n);
    const double b = arguments.Number("b", defaults.b);
    // Every thread count gives the same outputs; all cores unless told otherwise.
    constexpr long long kMaxThreads = 1024;
    const int threads =
        static_cast<int>(arguments.Integer("threads", grid::HardwareThreads(), 1, kMaxThreads));
    model::GridLimits limits;
    if (const auto memory = arguments.Value("max-memory")) {
        limits.memoryBytes = ParseMemorySize("max-memory", *memory);
    }
    // Nothing is read or written when an output would replace the input or another output.
    std::vector<std::pair<std::string, std::string>> outputs;
    for (const char* option : kOutputOptions) {
        if (const auto path = arguments.Value(option)) {
            outputs.emplace_back(option, *path);
        }
    }
    CheckOutputPaths(arguments.Positional()[0], outputs);
    for (const auto& output : outputs) {
        WarnAboutStaleFiles(output.second, err);
    }

    CProgressReporter reporter(err, ProgressMode(arguments, err));
    const grid::Progress progress = reporter.Callback();
    model::CLidarModel model;

    reporter.BeginStage("Load");
    const std::string& input = arguments.Positional()[0];
    const TileOptions tile = ReadTileOptions(arguments, input, maxSize);
    model::TileNeighbourhood neighbourhood;
    const model::LoadStats loaded = ReadInput(input, [&] {
        if (tile.neighbours) {
            model::GridLattice lattice = tile.lattice;
            lattice.limits = limits;
            return model::LoadTile(model, input, *tile.neighbours, tile.buffer, lattice, neighbourhood,
                                   progress, threads);
        }
        model::ReadLas(model, input, progress, threads);
        model::GridLattice lattice = tile.lattice;
        lattice.limits = limits;
        return model::BuildGrids(model, lattice, progress, threads);
    });
    reporter.EndStage();
    if (tile.neighbours) {
        out << "Neighbours: " << neighbourhood.bufferPoints << " points from " << neighbourhood.filesRead
            << " of " << tile.neighbours->size() << " files within " << tile.buffer << "\n";
    }
    out << "Grid: " << model.m_xyzGrid.rows() << " x " << model.m_xyzGrid.cols() << " cells of "
        << model.m_cellSize << "; " << loaded.raisedCells << " pit cells raised\n";
    WarnAboutGrid(loaded.gridding, model.m_cellSize, err);

    const las::LASHeader& header = *model.GetHeader();
    // A tile may well be smaller than the largest structure; its buffer is what the filter sees.
    if (!tile.neighbours && maxSize > header.maxX - header.minX && maxSize > header.maxY - header.minY) {
        err << "Warning: the maximum size " << maxSize << " is larger than the cloud's extent ("
            << header.maxX - header.minX << " x " << header.maxY - header.minY
            << "); are the coordinates in other units, such as degrees?\n";
    }
    if (model::StructureSizeInCells(maxSize, model.m_cellSize) / 2 < 1) {
        err << "Warning: the maximum size " << maxSize << " is below two cells (cell size "
            << model.m_cellSize << "); every cell will be classed non-ground.\n";
    }

    // The suggestion is made on the profile at the default maximum size; a maximum size given beside
    // --auto then filters again.
    const bool suggest = arguments.Has("auto");
    reporter.BeginStage("Filter");
    model::FilterSurfaceLean(model, suggest ? defaults.maxSize : maxSize, k, n, progress, threads);
    reporter.EndStage();
    if (suggest) {
        reporter.BeginStage("Suggest parameters");
        const filter::ParameterSuggestion suggestion = model::SuggestParameters(model, progress);
        reporter.EndStage();
        if (suggestion.available) {
            out << "Suggested: " << DescribeSuggestion(suggestion) << '\n';
            for (const auto& [name, value, suggested] :
                 {std::tuple{"k", &k, suggestion.k}, std::tuple{"n", &n, suggestion.n}}) {
                if (arguments.Has(name)) {
                    out << "--" << name << " " << *value << " given: used instead of the suggestion\n";
                } else {
                    *value = suggested;
                }
            }
        } else {
            err << "No parameters suggested: " << suggestion.reason << " The defaults stay.\n";
        }
        if (maxSize != defaults.maxSize) {
            reporter.BeginStage("Filter");
            model::FilterSurfaceLean(model, maxSize, k, n, progress, threads);
            reporter.EndStage();
        } else {
            model::ReclassifyCells(model, k, n);
        }
    }

    // Each output is tried even when an earlier one failed, so that one unwritable output does not cost
    // the others; the exit code still reports the failure.
    int exitCode = 0;
    auto writeOutput = [&](const std::string& stage, const std::string& path, const auto& write) {
        reporter.BeginStage(stage);
        try {
            write(path);
            reporter.EndStage();
            out << "Written: " << path << '\n';
        } catch (const las::CLasException& error) {
            reporter.EndStage();
            err << "plenmark-cli: " << path << ": " << error.GetErrorText() << '\n';
            exitCode = 1;
        } catch (const grid::CCoreException& error) {
            reporter.EndStage();
            if (error.GetKind() == grid::CCoreException::Kind::Cancelled) {
                throw;
            }
            err << "plenmark-cli: " << path << ": " << error.what() << '\n';
            exitCode = 1;
        } catch (const std::bad_alloc&) {
            reporter.EndStage();
            err << "plenmark-cli: " << path << ": " << DescribeOutOfMemory() << '\n';
            exitCode = 1;
        }
    };

    const auto classified = arguments.Value("classified");
    const auto dtmLas = arguments.Value("dtm-las");
    const auto dtmText = arguments.Value("dtm-txt");
    const auto dtmTiff = arguments.Value("dtm-tif");
    const auto dtmAscii = arguments.Value("dtm-asc");
    const auto dtmPicture = arguments.Value("dtm-png");
    const bool dtmOutputs = dtmLas || dtmText || dtmTiff || dtmAscii || dtmPicture;
    // The classes of k and n are made, and nothing reads the profile any more. A failure from here on
    // ends the run, so the DTM is built without the copies that would undo one.
    model::ReleaseProfile(model);
    if (classified) {
        // With DTM outputs too, the points are classified against the very DTM those outputs get.
        reporter.BeginStage(dtmOutputs ? "Classify points and DTM" : "Classify points");
        if (dtmOutputs) {
            model::GenerateDtmFromClasses(model, progress, threads);
            // The DTM's work grid too, a copy of m_surface now.
            model::ReleaseProfile(model);
            model::ClassifyPointsAgainstDtm(model, b, progress, threads);
        } else {
            model::ClassifyPoints(model, b, progress, threads);
        }
        reporter.EndStage();
        writeOutput("Write classified LAS", *classified,
                    [&](const std::string& target) { model::WriteClassifiedLas(model, target, progress); });
    }
    if (dtmOutputs) {
        // One DTM for every file, so that they agree.
        if (!classified) {
            reporter.BeginStage("DTM");
            model::GenerateDtmFromClasses(model, progress, threads);
            model::ReleaseProfile(model);
            reporter.EndStage();
        }
        if (tile.neighbours) {
            model::KeepOwnCells(model, neighbourhood);
        }
        if (dtmLas) {
            writeOutput("Write DTM LAS", *dtmLas, [&](const std::string& target) {
                model::WriteDtmLas(model, target, threads, progress);
            });
        }
        if (dtmText) {
            writeOutput("Write DTM text", *dtmText, [&](const std::string& target) {
                model::WriteDtmText(model, target, threads, progress);
            });
        }
        if (dtmTiff) {
            writeOutput("Write DTM GeoTIFF", *dtmTiff, [&](const std::string& target) {
                const output::RasterCrs crs = output::WriteDtmGeoTiffInModule(
                    model.m_surface, model.Geometry(), las::ReadCrs(model), target);
                if (!crs.HasCrs()) {
                    err << "Warning: the GeoTIFF carries no CRS: " << crs.reason << ".\n";
                }
            });
        }
        if (dtmAscii) {
            writeOutput("Write DTM ASCII grid", *dtmAscii,
                        [&](const std::string& target) { model::WriteDtmAsciiGrid(model, target); });
        }
        if (dtmPicture) {
            writeOutput("Write DTM picture", *dtmPicture,
                        [&](const std::string& target) { model::WriteDtmPicture(model, target); });
        }
    }
    if (const auto path = arguments.Value("preview")) {
        writeOutput("Write preview", *path, [&](const std::string& target) {
            model::WritePreviewPng(model, view::kDefaultPictureWidth, view::kDefaultPictureHeight, target,
                                   progress);
        });
    }
    if (arguments.Has("timings")) {
        err << "Threads: " << threads << '\n';
        reporter.PrintTimings(err);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const TileSummary summary = SummariseTile(model, input, arguments.Has("classified"), seconds);
    // The line of a tile of a region; a lone run prints what it always printed.
    if (tile.neighbours || arguments.Has("summary")) {
        out << DescribeSummary(summary) << '\n';
    }
    if (const auto path = arguments.Value("summary"); path && exitCode == 0) {
        // Written last and only after every output succeeded: its presence marks the tile complete.
        writeOutput("Write summary", *path,
                    [&](const std::string& target) { WriteSummary(summary, target); });
    }
    return exitCode;
}

} // namespace plenmark::cli
