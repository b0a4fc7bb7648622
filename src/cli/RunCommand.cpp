#include "cli/Commands.h"

#include <cstdio>
#include <iostream>
#include <ostream>
#include <tuple>
#include <unistd.h>

#include "cli/Arguments.h"
#include "cli/CProgressReporter.h"
#include "cli/MemoryReport.h"
#include "cli/RunSafety.h"
#include "export/gdal/GeoTiffOutput.h"
#include "grid/CCoreException.h"
#include "las/CLasException.h"
#include "las/LasCrs.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"
#include "model/FilterParameters.h"
#include "model/ModelOutputs.h"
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

} // namespace

int RunPipeline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const CArguments arguments(args,
                               {"max-size", "k", "n", "b", "classified", "dtm-las", "dtm-txt", "dtm-tif",
                                "dtm-asc", "dtm-png", "preview", "max-memory"},
                               {"quiet", "timings", "auto"});
    if (arguments.Positional().size() != 1) {
        err << "Usage: plenmark-cli run INPUT.las [--max-size M] [--k K] [--n N] [--b B]\n"
               "       [--classified OUT.las] [--dtm-las OUT.las] [--dtm-txt OUT.txt] [--dtm-tif OUT.tif]\n"
               "       [--dtm-asc OUT.asc] [--dtm-png OUT.png] [--preview VIEW.png]\n"
               "       [--auto] [--max-memory BYTES] [--quiet] [--timings]\n";
        return 2;
    }
    const model::FilterParameters defaults;
    const double maxSize = arguments.Number("max-size", defaults.maxSize);
    double k = arguments.Number("k", defaults.k);
    double n = arguments.Number("n", defaults.n);
    const double b = arguments.Number("b", defaults.b);
    model::GridLimits limits;
    if (const auto memory = arguments.Value("max-memory")) {
        limits.memoryBytes = ParseMemorySize("max-memory", *memory);
    }
    // Nothing is read or written when an output would replace the input or another output.
    std::vector<std::pair<std::string, std::string>> outputs;
    for (const char* option :
         {"classified", "dtm-las", "dtm-txt", "dtm-tif", "dtm-asc", "dtm-png", "preview"}) {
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
    const model::LoadStats loaded =
        ReadInput(input, [&] { return model::LoadLas(model, input, limits, progress); });
    reporter.EndStage();
    out << "Grid: " << model.m_xyzGrid.rows() << " x " << model.m_xyzGrid.cols() << " cells of "
        << model.m_cellSize << "; " << loaded.raisedCells << " pit cells raised\n";
    WarnAboutGrid(loaded.gridding, model.m_cellSize, err);

    const las::LASHeader& header = *model.GetHeader();
    if (maxSize > header.maxX - header.minX && maxSize > header.maxY - header.minY) {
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
    model::FilterSurface(model, suggest ? defaults.maxSize : maxSize, k, n, progress);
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
            model::FilterSurface(model, maxSize, k, n, progress);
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

    if (const auto path = arguments.Value("classified")) {
        reporter.BeginStage("Classify points");
        model::ClassifyPoints(model, b, progress);
        reporter.EndStage();
        writeOutput("Write classified LAS", *path,
                    [&](const std::string& target) { model::WriteClassifiedLas(model, target, progress); });
    }
    const auto dtmLas = arguments.Value("dtm-las");
    const auto dtmText = arguments.Value("dtm-txt");
    const auto dtmTiff = arguments.Value("dtm-tif");
    const auto dtmAscii = arguments.Value("dtm-asc");
    const auto dtmPicture = arguments.Value("dtm-png");
    if (dtmLas || dtmText || dtmTiff || dtmAscii || dtmPicture) {
        // One DTM for every file, so that they agree.
        reporter.BeginStage("DTM");
        model::GenerateDtm(model, k, n, progress);
        reporter.EndStage();
        if (dtmLas) {
            writeOutput("Write DTM LAS", *dtmLas,
                        [&](const std::string& target) { model::WriteDtmLas(model, target, progress); });
        }
        if (dtmText) {
            writeOutput("Write DTM text", *dtmText,
                        [&](const std::string& target) { model::WriteDtmText(model, target, progress); });
        }
        if (dtmTiff) {
            writeOutput("Write DTM GeoTIFF", *dtmTiff, [&](const std::string& target) {
                const output::RasterCrs crs =
                    output::WriteDtmGeoTiff(model.m_surface, model.Geometry(), las::ReadCrs(model), target);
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
        reporter.PrintTimings(err);
    }
    return exitCode;
}

} // namespace plenmark::cli
