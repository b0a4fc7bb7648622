#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/PlanScripts.h"
#include "cli/RunSafety.h"
#include "cli/Usage.h"
#include "las/CLasFile.h"
#include "model/FilterParameters.h"
#include "region/Neighbours.h"
#include "region/RegionPlan.h"

namespace plenmark::cli {

namespace fs = std::filesystem;

using region::PlannedTile;

namespace {

// Every number passed on to a job as the shortest text that reads back as the same double.
std::string Exact(double value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

bool HasControlCharacter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

void WriteText(const fs::path& path, const std::string& text, bool executable)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        throw CInputError(path.string() + ": can't be written.");
    }
    if (executable) {
        fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
    }
}

// What one tile's job reads and writes besides the tile.
struct JobFiles {
    fs::path neighbours;
    fs::path dtm;
    fs::path classified; // empty without --classified
    fs::path summary;
    fs::path errorLog;
};

JobFiles JobFilesOf(const fs::path& outDir, const PlannedTile& tile, bool classified)
{
    JobFiles files;
    files.neighbours = outDir / "neighbours" / (tile.name + ".txt");
    files.dtm = outDir / "dtm" / (tile.name + ".tif");
    if (classified) {
        files.classified = outDir / "classified" / (tile.name + tile.extension);
    }
    files.summary = outDir / "summary" / (tile.name + ".txt");
    files.errorLog = outDir / "logs" / (tile.name + ".err");
    return files;
}

// Refuses (CArgumentError) a plan in which a file that it or a job writes is one of the tiles or another
// such file, by FileIdentity, so even through links: the jobs would replace the tile or each other's
// outputs. Checked before anything is written.
void CheckJobFiles(const std::vector<PlannedTile>& tiles, const fs::path& outDir, bool classified)
{
    std::map<std::string, const PlannedTile*> tileIdentities;
    for (const PlannedTile& tile : tiles) {
        tileIdentities.emplace(FileIdentity(tile.path), &tile);
    }
    std::map<std::string, std::string> written; // identity, the file as the messages name it
    for (const PlannedTile& tile : tiles) {
        const JobFiles files = JobFilesOf(outDir, tile, classified);
        const std::pair<std::string, const fs::path&> named[] = {
            {"neighbour list", files.neighbours},
            {"output --dtm-tif", files.dtm},
            {"output --classified", files.classified},
            {"output --summary", files.summary},
            {"error log", files.errorLog},
        };
        for (const auto& [what, path] : named) {
            if (path.empty()) {
                continue;
            }
            const std::string identity = FileIdentity(path.string());
            if (identity.empty()) {
                continue;
            }
            const std::string name = what + " " + path.string() + " of tile " + tile.name + "'s job";
            if (const auto found = tileIdentities.find(identity); found != tileIdentities.end()) {
                throw CArgumentError("The " + name + " is the tile " + found->second->path +
                                     "; writing it would replace the tile. Choose another --out folder.");
            }
            if (const auto [found, added] = written.emplace(identity, name); !added) {
                throw CArgumentError("The " + found->second + " and the " + name +
                                     " are the same file; choose another --out folder.");
            }
        }
    }
}

std::string DefaultCliPath()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string("plenmark-cli") : self.string();
}

} // namespace

int RunPlan(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const CArguments arguments(args, {"out", "buffer", "cell-size", "max-size", "k", "n", "b", "cli"},
                               {"classified"});
    if (arguments.Positional().size() != 1 || !arguments.Has("out")) {
        err << CommandSynopsis("plan");
        return 2;
    }
    const model::FilterParameters defaults;
    const double maxSize = arguments.Number("max-size", defaults.maxSize);
    const double buffer = arguments.Number("buffer", region::DefaultBuffer(maxSize));
    if (buffer < 0.0) {
        throw CArgumentError("The buffer must not be negative.");
    }
    const std::vector<PlannedTile> tiles = region::ScanTiles(arguments.Positional()[0]);
    if (tiles.empty()) {
        throw CInputError(arguments.Positional()[0] + ": no .las or .laz file to plan.");
    }
    const double cellSize =
        arguments.Has("cell-size") ? arguments.Number("cell-size", 0.0) : region::RegionCellSize(tiles);
    if (!(cellSize > 0.0) || !std::isfinite(cellSize)) {
        throw CArgumentError("The cell size " + Exact(cellSize) + " is not a positive finite number.");
    }

    const fs::path outDir = fs::absolute(*arguments.Value("out")).lexically_normal();
    if (HasControlCharacter(outDir.string())) {
        throw CArgumentError("The output folder's name has a control character.");
    }
    const bool classified = arguments.Has("classified");
    CheckJobFiles(tiles, outDir, classified);
    for (const char* sub : {"neighbours", "dtm", "summary", "logs"}) {
        fs::create_directories(outDir / sub);
    }
    if (classified) {
        fs::create_directories(outDir / "classified");
    }

    // The options every job shares: one lattice, the filter's numbers. No --auto: parameters suggested
    // tile by tile would differ across a seam.
    std::vector<std::string> shared = {"--buffer", Exact(buffer), "--cell-size", Exact(cellSize), "--align"};
    for (const char* name : {"max-size", "k", "n", "b"}) {
        if (arguments.Has(name)) {
            shared.insert(shared.end(), {std::string("--") + name, Exact(arguments.Number(name, 0.0))});
        }
    }

    const std::string cli = fs::absolute(arguments.Value("cli").value_or(DefaultCliPath())).string();
    std::string jobs;
    std::string names;
    std::size_t neighbourCount = 0;
    for (std::size_t index = 0; index < tiles.size(); ++index) {
        const PlannedTile& tile = tiles[index];
        std::string list;
        for (const std::size_t other : region::NeighboursOf(tiles, index, buffer)) {
            list += tiles[other].path + "\n";
            ++neighbourCount;
        }
        const JobFiles files = JobFilesOf(outDir, tile, classified);
        WriteText(files.neighbours, list, false);

        std::vector<std::string> command = {cli, "run", tile.path, "--neighbours", files.neighbours.string()};
        command.insert(command.end(), shared.begin(), shared.end());
        command.insert(command.end(), {"--dtm-tif", files.dtm.string()});
        if (classified) {
            command.insert(command.end(), {"--classified", files.classified.string()});
        }
        command.insert(command.end(), {"--summary", files.summary.string(), "--quiet"});
        jobs += JobLine(command, files.summary.string(), files.errorLog.string());
        names += tile.name + "\n";
    }
    WriteText(outDir / "jobs.txt", jobs, false);
    WriteText(outDir / "tiles.txt", names, false);
    WriteText(outDir / "run.sh", ParallelScript(outDir.string()), true);
    WriteText(outDir / "slurm.sh", SlurmScript(outDir.string(), tiles.size()), true);
    WriteText(outDir / "finish.sh", FinishScript(outDir.string()), true);

    out << "Planned " << tiles.size() << " tiles (" << neighbourCount << " neighbour links) with a buffer of "
        << Exact(buffer) << " and cells of " << Exact(cellSize) << "\n"
        << "Run:    " << ShellQuote((outDir / "run.sh").string()) << " [GNU parallel options]\n"
        << "or:     sbatch " << ShellQuote((outDir / "slurm.sh").string()) << "\n"
        << "Finish: " << ShellQuote((outDir / "finish.sh").string()) << "\n";
    return 0;
}

} // namespace plenmark::cli
