#include <filesystem>
#include <ostream>
#include <string>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/Usage.h"
#include "las/CLasFile.h"
#include "region/SplitTiles.h"

namespace plenmark::cli {

int RunSplit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const CArguments arguments(args, {"tile-size", "out", "origin-x", "origin-y"}, {"force"});
    if (arguments.Positional().size() != 1 || !arguments.Has("tile-size") || !arguments.Has("out")) {
        err << CommandSynopsis("split");
        return 2;
    }
    const double tileSize = arguments.Number("tile-size", 0.0);
    if (!(tileSize > 0.0)) {
        throw CArgumentError("The tile size must be positive.");
    }
    const std::string& input = arguments.Positional()[0];
    const std::string folder = *arguments.Value("out");
    las::CLasFile cloud;
    ReadInput(input, [&] {
        cloud.SetFileName(input);
        cloud.ReadHeader();
        cloud.ReadVLRs();
        cloud.ReadPoints();
    });
    const double originX = arguments.Number("origin-x", 0.0);
    const double originY = arguments.Number("origin-y", 0.0);
    // Counted before anything is written: a tile size far below the points' spacing makes a file per point.
    if (!arguments.Has("force")) {
        const std::size_t tiles = region::CountTiles(cloud, tileSize, originX, originY);
        if (tiles > region::kMaxSplitTiles) {
            throw CArgumentError("The tile size " + *arguments.Value("tile-size") + " would cut the " +
                                 std::to_string(las::PointCount(*cloud.GetHeader())) + " points of " + input +
                                 " into " + std::to_string(tiles) + " tiles, more than the " +
                                 std::to_string(region::kMaxSplitTiles) +
                                 " that split writes without --force; choose a larger --tile-size or add "
                                 "--force.");
        }
    }
    std::filesystem::create_directories(folder);
    const std::filesystem::path path(input);
    const region::SplitStats stats = region::SplitIntoTiles(cloud, tileSize, folder, path.stem().string(),
                                                            path.extension().string(), originX, originY);
    for (const std::string& file : stats.files) {
        out << "Written: " << file << '\n';
    }
    out << stats.points << " points in " << stats.files.size() << " tiles of " << tileSize << '\n';
    return 0;
}

} // namespace plenmark::cli
