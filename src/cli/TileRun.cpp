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
        options.buffer = arguments.Number("buffer", model::DefaultBuffer(maxSize));
        if (options.buffer < 0.0) {
            throw CArgumentError("The buffer must not be negative.");
        }
    } else if (arguments.Has("buffer")) {
        throw CArgumentError("--buffer needs --neighbours: without neighbours there is nothing to buffer.");
    }
    if (arguments.Has("cell-size")) {
        options.lattice.cellSize = arguments.Number("cell-size", 0.0);
        if (!(options.lattice.cellSize > 0.0)) {
            throw CArgumentError("The cell size must be positive.");
        }
    }
    options.lattice.align = arguments.Has("align");
    return options;
}

std::string DescribeSummary(const model::TileSummary& summary)
{
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "%zu points, %.2f %% %sground, %.2f s", summary.points,
                  summary.groundPercent, summary.ofPoints ? "" : "of the cells ", summary.seconds);
    return "Summary: " + summary.tile + ": " + numbers;
}

} // namespace plenmark::cli
