#include "cli/TileRun.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "cli/Arguments.h"
#include "grid/ReplacingFile.h"
#include "las/ClassCodes.h"
#include "model/CLidarModel.h"
#include "region/Neighbours.h"

namespace plenmark::cli {

namespace {

// The count numbers of a comma-separated list such as "1.5,-2,3e2", each read whole; refused otherwise.
std::vector<double> ReadNumbers(const CArguments& arguments, const std::string& name, std::size_t count,
                                const std::string& what)
{
    const std::string text = *arguments.Value(name);
    std::vector<double> numbers;
    std::size_t begin = 0;
    while (numbers.size() <= count) {
        const std::size_t end = std::min(text.find(',', begin), text.size());
        const std::string field = text.substr(begin, end - begin);
        char* stop = nullptr;
        const double value = field.empty() ? 0.0 : std::strtod(field.c_str(), &stop);
        if (field.empty() || *stop != '\0' || !std::isfinite(value)) {
            break;
        }
        numbers.push_back(value);
        if (end == text.size()) {
            break;
        }
        begin = end + 1;
    }
    if (numbers.size() != count || text.empty() || text.back() == ',') {
        throw CArgumentError("--" + name + " " + text + ": expected " + what + ".");
    }
    return numbers;
}

} // namespace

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
    // Without neighbours these make a run over the whole region that equals the mosaic of its tiles.
    if (arguments.Has("region")) {
        const std::vector<double> box =
            ReadNumbers(arguments, "region", 4, "MINX,MINY,MAXX,MAXY, four finite numbers, min below max");
        if (!(box[0] < box[2] && box[1] < box[3])) {
            throw CArgumentError("--region " + *arguments.Value("region") +
                                 ": expected MINX,MINY,MAXX,MAXY, four finite numbers, min below max.");
        }
        options.lattice.region = grid::Extent{box[0], box[1], box[2], box[3]};
    }
    if (arguments.Has("region-heights")) {
        const std::vector<double> heights =
            ReadNumbers(arguments, "region-heights", 2, "LOWEST,HIGHEST, two finite numbers, lowest first");
        if (heights[0] > heights[1]) {
            throw CArgumentError("--region-heights " + *arguments.Value("region-heights") +
                                 ": expected LOWEST,HIGHEST, two finite numbers, lowest first.");
        }
        options.lattice.pitLevels = surface::LevelRange{heights[0], heights[1], true};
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
