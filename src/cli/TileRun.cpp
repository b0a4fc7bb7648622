/*
 * Handles what a run needs as one tile of a region: ReadTileOptions turns arguments into
 * neighbours, buffer and lattice before loading, and SummariseTile counts the ground share
 * afterwards. DescribeSummary and WriteSummary render that same result for people and as a line of
 * a table.
 */
#include "cli/TileRun.h"

#include <cstdio>
#include <filesystem>

#include "cli/Arguments.h"
#include "grid/ReplacingFile.h"
#include "las/ClassCodes.h"
#include "model/CLidarModel.h"
#include "model/TileRegion.h"

namespace plenmark::cli {

TileOptions ReadTileOptions(const CArguments& arguments, const std::string& input, double maxSize)
{
    TileOptions options;
    if (const auto neighbours = arguments.Value("neighbours")) {
        options.neighbours = model::ListNeighbours(*neighbours, input);
        // Without --buffer the width is derived from the maximum structure size. Zero is accepted;
        // only negative widths are refused.
        options.buffer = arguments.Number("buffer", model::DefaultBuffer(maxSize));
        if (options.buffer < 0.0) {
            throw CArgumentError("The buffer must not be negative.");
        }
    } else if (arguments.Has("buffer")) {
        throw CArgumentError("--buffer needs --neighbours: without neighbours there is nothing to buffer.");
    }
    // If the option is absent, the lattice keeps its own default cell size; a given size must be
    // above zero, and the negated test also refuses NaN.
    if (arguments.Has("cell-size")) {
        options.lattice.cellSize = arguments.Number("cell-size", 0.0);
        if (!(options.lattice.cellSize > 0.0)) {
            throw CArgumentError("The cell size must be positive.");
        }
    }
    options.lattice.align = arguments.Has("align");
    return options;
}

// Counts over the points when they were classified in this run, otherwise over the grid cells in
// m_labels; ofPoints records which, so that readers know what the percentage refers to.
TileSummary SummariseTile(const model::CLidarModel& model, const std::string& input, bool pointsClassified,
                          double seconds)
{
    TileSummary summary;
    summary.tile = std::filesystem::path(input).filename().string();
    summary.seconds = seconds;
    summary.ofPoints = pointsClassified;
    const las::LASHeader* header = model.GetHeader();
    if (header != nullptr) {
        // The smaller of the header's count and the list's real length bounds the loop below: a
        // header claiming 1000 points with 900 in the list gives 900, so no index runs past the
        // end.
        summary.points = std::min<std::size_t>(las::PointCount(*header), model.GetPointList().size());
    }
    std::size_t ground = 0;
    std::size_t total = 0;
    if (pointsClassified) {
        for (std::size_t i = 0; i < summary.points; ++i) {
            ground += model.GetPointList()[i]->GetClassification() == las::kGroundClass ? 1 : 0;
        }
        total = summary.points;
    } else {
        for (std::size_t i = 0; i < model.m_labels.size(); ++i) {
            ground += model.m_labels.data()[i] == las::kGroundClass ? 1 : 0;
        }
        total = model.m_labels.size();
    }
    // An empty tile reports 0 percent instead of dividing by zero; 45 ground points of 180 give
    // 25.
    summary.groundPercent =
        total == 0 ? 0.0 : 100.0 * static_cast<double>(ground) / static_cast<double>(total);
    return summary;
}

std::string DescribeSummary(const TileSummary& summary)
{
    char numbers[128];
    // Only the numbers go through the fixed buffer; the tile name, which can be of any length, is
    // added as a string.
    std::snprintf(numbers, sizeof numbers, "%zu points, %.2f %% %sground, %.2f s", summary.points,
                  summary.groundPercent, summary.ofPoints ? "" : "of the cells ", summary.seconds);
    return "Summary: " + summary.tile + ": " + numbers;
}

// Writes one line of tab-separated columns: tile, points, ground percentage, "points" or "cells",
// and seconds. For example, t1.las, 1000, 25.00, points, 3.50.
void WriteSummary(const TileSummary& summary, const std::string& path)
{
    grid::CReplacingFile file(path);
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "\t%zu\t%.2f\t%s\t%.2f\n", summary.points, summary.groundPercent,
                  summary.ofPoints ? "points" : "cells", summary.seconds);
    file.Stream() << summary.tile << numbers;
    // Must come last, after the complete line has gone to the stream, because the presence of the
    // summary marks the tile as done.
    file.Commit();
}

} // namespace plenmark::cli
