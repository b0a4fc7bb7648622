#include "cli/TileRun.h"

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "cli/Arguments.h"
#include "grid/ReplacingFile.h"
#include "las/ClassCodes.h"
#include "model/CLidarModel.h"
#include "region/Neighbours.h"

namespace plenmark::cli {

TileOptions ReadTileOptions(const CArguments& arguments, const std::string& input, double maxSize)
{
    TileOptions options;
    if (const auto neighbours = arguments.Value("neighbours")) {
        region::NeighbourList listed = region::ListNeighbours(*neighbours, input);
        options.neighbours = std::move(listed.files);
        options.repeatedNeighbours = std::move(listed.repeated);
        options.copiesOfTile = std::move(listed.copiesOfTile);
        std::error_code error;
        if (!std::filesystem::is_directory(*neighbours, error)) {
            options.neighbourList = *neighbours;
        }
        options.buffer = arguments.Number("buffer", region::DefaultBuffer(maxSize));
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

std::vector<std::pair<std::string, std::string>> TileInputs(const TileOptions& options,
                                                            const std::string& input)
{
    std::vector<std::pair<std::string, std::string>> inputs = {{"input file", input}};
    if (!options.neighbourList.empty()) {
        inputs.emplace_back("list of neighbours", options.neighbourList);
    }
    if (options.neighbours) {
        for (const std::string& neighbour : *options.neighbours) {
            inputs.emplace_back("neighbour file", neighbour);
        }
    }
    for (const std::string& copy : options.copiesOfTile) {
        inputs.emplace_back("neighbour file", copy);
    }
    return inputs;
}

void WarnAboutNeighbours(const TileOptions& options, std::ostream& err)
{
    for (const auto& [repeated, kept] : options.repeatedNeighbours) {
        err << "Warning: the neighbour " << repeated << " is the file " << kept
            << " once more; it is read once.\n";
    }
    for (const std::string& copy : options.copiesOfTile) {
        err << "Warning: the neighbour " << copy << " holds the very bytes of the tile, a copy of it; it is "
            << "left out.\n";
    }
}

std::string DescribeSummary(const model::TileSummary& summary)
{
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "%zu points, %.2f %% %sground, %.2f s", summary.points,
                  summary.groundPercent, summary.ofPoints ? "" : "of the cells ", summary.seconds);
    return "Summary: " + summary.tile + ": " + numbers;
}

} // namespace plenmark::cli
