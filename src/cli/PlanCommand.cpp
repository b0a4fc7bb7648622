#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/PlanScripts.h"
#include "cli/RunSafety.h"
#include "cli/Usage.h"
#include "grid/CpuAllocation.h"
#include "las/CLasFile.h"
#include "las/FileUnits.h"
#include "las/LasCrs.h"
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
    // to_chars writes no terminating zero, so the end comes from the returned pointer. The
    // shortest form of a double fits well within 64 characters.
    return std::string(text, result.ptr);
}

void WriteText(const fs::path& path, const std::string& text, bool executable)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing first flushes the buffer, so the check below also catches a write that fails only
    // then, as on a full disk.
    file.close();
    if (!file) {
        throw CInputError(path.string() + ": can't be written.");
    }
    if (executable) {
        fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
    }
}

// The outputs a plan may ask of every tile: run's option, the folder under OUT, the file's extension
// ("" for the tile's own, .las or .laz). The pictures are not among them: each tile's would have its own
// colour scale and would not join.
struct TileOutput {
    const char* option;
    const char* folder;
    const char* extension;
};

constexpr TileOutput kTileOutputs[] = {
    {"dtm-tif", "dtm", ".tif"},     {"classified", "classified", ""}, {"dtm-las", "dtm-las", ".las"},
    {"dtm-txt", "dtm-txt", ".txt"}, {"dtm-asc", "dtm-asc", ".asc"},
};

// What one tile's job reads and writes besides the tile.
struct JobFiles {
    fs::path neighbours;
    std::vector<std::pair<std::string, fs::path>> outputs; // run's option, the file
    fs::path summary;
    fs::path errorLog;
    fs::path status;
    fs::path record;
};

JobFiles JobFilesOf(const fs::path& outDir, const PlannedTile& tile, const std::vector<TileOutput>& outputs)
{
    JobFiles files;
    files.neighbours = outDir / "neighbours" / (tile.name + ".txt");
    for (const TileOutput& output : outputs) {
        const std::string extension = output.extension[0] != '\0' ? output.extension : tile.extension;
        files.outputs.emplace_back(output.option, outDir / output.folder / (tile.name + extension));
    }
    files.summary = outDir / "summary" / (tile.name + ".txt");
    files.errorLog = outDir / "logs" / (tile.name + ".err");
    files.status = outDir / "logs" / (tile.name + ".status");
    files.record = outDir / "records" / (tile.name + ".txt");
    return files;
}

// Refuses (CArgumentError) a plan in which a file that it or a job writes is one of the tiles or another
// such file, by FileIdentity, so even through links: the jobs would replace the tile or each other's
// outputs. Checked before anything is written.
void CheckJobFiles(const std::vector<PlannedTile>& tiles, const fs::path& outDir,
                   const std::vector<TileOutput>& outputs)
{
    std::map<std::string, const PlannedTile*> tileIdentities;
    for (const PlannedTile& tile : tiles) {
        tileIdentities.emplace(FileIdentity(tile.path), &tile);
    }
    std::map<std::string, std::string> written; // identity, the file as the messages name it
    for (const PlannedTile& tile : tiles) {
        const JobFiles files = JobFilesOf(outDir, tile, outputs);
        std::vector<std::pair<std::string, fs::path>> named = {
            {"neighbour list", files.neighbours},
            {"output --summary", files.summary},
            {"error log", files.errorLog},
            {"status log", files.status},
            {"record", files.record},
        };
        for (const auto& [option, path] : files.outputs) {
            named.emplace_back("output --" + option, path);
        }
        for (const auto& [what, path] : named) {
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
    // On Linux this link points to the running program, so the jobs call the same executable that
    // planned them unless --cli names another.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string("plenmark-cli") : self.string();
}

// 64-bit FNV-1a of text, as 16 hex digits: a name for a plan's options, not a defence against forgery.
std::string Fingerprint(const std::string& text)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

// What decides the bytes of the tiles' outputs: the program, the options every job shares, the outputs,
// and every tile as it is now (a neighbour's points change a tile's result). Threads and the memory
// limit are left out: they never change a byte.
std::string PlanIdentity(const std::string& cli, const std::vector<std::string>& shared,
                         const std::vector<TileOutput>& outputs, const std::vector<PlannedTile>& tiles)
{
    std::string text = "plenmark plan 2\ncli " + cli + "\noptions";
    for (const std::string& word : shared) {
        text += ' ' + word;
    }
    text += "\noutputs";
    for (const TileOutput& output : outputs) {
        text += std::string(" --") + output.option;
    }
    text += '\n';
    for (const PlannedTile& tile : tiles) {
        std::error_code error;
        const auto bytes = fs::file_size(tile.path, error);
        const auto modified = fs::last_write_time(tile.path, error).time_since_epoch().count();
        text += "tile " + tile.path + "\t" + std::to_string(bytes) + "\t" + std::to_string(modified) + "\n";
    }
    return text;
}

// The fingerprint on the first line of an earlier plan's plan.txt, "" when there is none.
std::string EarlierFingerprint(const fs::path& outDir)
{
    std::ifstream file(outDir / "plan.txt");
    std::string word;
    std::string fingerprint;
    if (file >> word >> fingerprint && word == "fingerprint") {
        return fingerprint;
    }
    return {};
}

// Removes what an earlier plan with other options left that could pass for a result of this one: the
// records and summaries of its tiles, the logs of how they ended, the joined mosaic and table.
void SetAsideEarlierResults(const fs::path& outDir)
{
    for (const char* folder : {"records", "summary"}) {
        fs::remove_all(outDir / folder);
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(outDir / "logs", error)) {
        if (entry.path().extension() == ".status") {
            fs::remove(entry.path());
        }
    }
    for (const char* file : {"dtm.vrt", "dtm-partial.vrt", "dtm-files.txt", "summary.txt", "joblog.txt"}) {
        fs::remove(outDir / file);
    }
}

// Metres in one horizontal unit of a tile's CRS (1 when it names none), for a plan in metres.
double TileMetresPerUnit(const std::string& path)
{
    las::CLasFile file;
    file.SetFileName(path);
    file.ReadHeader();
    file.ReadVLRs();
    return las::MetresPerUnit(las::ReadFileUnits(las::ReadCrs(file)).horizontal);
}

} // namespace

int RunPlan(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::set<std::string> flags = {"auto", "dtm-png", "preview", "refine"};
    for (const TileOutput& output : kTileOutputs) {
        flags.insert(output.option);
    }
    const CArguments arguments(args,
                               {"out", "buffer", "cell-size", "max-size", "k", "n", "b", "threads",
                                "max-memory", "cli", "units", "crs", "refine-distance", "refine-angle",
                                "refine-iterations", "refine-removal", "refine-slope"},
                               flags);
    for (const char* picture : {"dtm-png", "preview"}) {
        if (arguments.Has(picture)) {
            throw CArgumentError(std::string("plan has no --") + picture +
                                 ": a picture per tile would have its own colour scale and would not join. "
                                 "Make one of the mosaic OUT/dtm.vrt instead (gdaldem hillshade, say).");
        }
    }
    if (arguments.Positional().size() != 1 || !arguments.Has("out")) {
        err << CommandSynopsis("plan");
        return 2;
    }
    const model::FilterParameters defaults;
    const double maxSize = arguments.NonNegativeNumber("max-size", defaults.maxSize);
    const double buffer = arguments.Number("buffer", region::DefaultBuffer(maxSize));
    if (buffer < 0.0) {
        throw CArgumentError("The buffer must not be negative.");
    }
    // Checked here, as run checks them, so that no job fails on them.
    constexpr long long kMaxThreads = 1024;
    const long long threads = arguments.Integer("threads", 0, 1, kMaxThreads); // 0: not given
    if (const auto memory = arguments.Value("max-memory")) {
        ParseMemorySize("max-memory", *memory);
    }
    const std::vector<PlannedTile> tiles = region::ScanTiles(arguments.Positional()[0]);
    if (tiles.empty()) {
        throw CInputError(arguments.Positional()[0] + ": no .las or .laz file to plan.");
    }
    // With --units m every length of the job lines is metres, as run then takes them: the region's own
    // cell size, in the tiles' unit, is written as metres too.
    const std::string units = arguments.Value("units").value_or("file");
    if (units != "file" && units != "m") {
        throw CArgumentError("--units takes m or file, not '" + units + "'.");
    }
    const double metresPerUnit = units == "m" ? TileMetresPerUnit(tiles.front().path) : 1.0;
    const double cellSize = arguments.Has("cell-size") ? arguments.Number("cell-size", 0.0)
                                                       : region::RegionCellSize(tiles) * metresPerUnit;
    if (!(cellSize > 0.0) || !std::isfinite(cellSize)) {
        throw CArgumentError("The cell size " + Exact(cellSize) + " is not a positive finite number.");
    }

    const fs::path outDir = fs::absolute(*arguments.Value("out")).lexically_normal();
    if (region::HasControlCharacter(outDir.string())) {
        throw CArgumentError("The output folder's name has a control character.");
    }
    // The GeoTIFF always, for the mosaic.
    std::vector<TileOutput> outputs;
    for (const TileOutput& output : kTileOutputs) {
        if (output.folder == std::string("dtm") || arguments.Has(output.option)) {
            outputs.push_back(output);
        }
    }
    CheckJobFiles(tiles, outDir, outputs);

    // The options every job shares: one lattice, the filter's numbers. With --auto each tile takes the
    // k and n suggested for it, which may differ across a seam.
    std::vector<std::string> shared = {"--buffer", Exact(buffer)};
    // From here on, what a run over all the tiles' points in one file takes to give the mosaic.
    const std::size_t wholeFrom = shared.size();
    shared.insert(shared.end(), {"--cell-size", Exact(cellSize), "--align"});
    // What one run over the whole region would see beyond a tile's buffer: the edge of its grid, and the
    // heights its pit filling cuts into levels.
    const grid::Extent region = region::RegionExtent(tiles);
    shared.insert(shared.end(), {"--region", Exact(region.minX) + "," + Exact(region.minY) + "," +
                                                 Exact(region.maxX) + "," + Exact(region.maxY)});
    const region::RegionHeightsFound found = region::RegionHeights(
        tiles, cellSize, grid::OnThreads(threads != 0 ? static_cast<int>(threads) : grid::HardwareThreads()));
    for (const std::string& unread : found.unreadTiles) {
        err << "Warning: " << unread
            << "\nIts points are left out of the region's heights; its job will fail "
            << "on it.\n";
    }
    if (const auto& heights = found.heights) {
        shared.insert(shared.end(),
                      {"--region-heights", Exact(heights->lowest) + "," + Exact(heights->highest)});
    }
    for (const char* name : {"max-size", "k", "n", "b"}) {
        if (arguments.Has(name)) {
            shared.insert(shared.end(),
                          {std::string("--") + name, Exact(arguments.NonNegativeNumber(name, 0.0))});
        }
    }
    if (arguments.Has("auto")) {
        shared.emplace_back("--auto");
    }
    if (units == "m") {
        shared.insert(shared.end(), {"--units", "m"});
    }
    if (const auto crs = arguments.Value("crs")) {
        // One job is one line of jobs.txt.
        if (region::HasControlCharacter(*crs)) {
            throw CArgumentError(
                "--crs: a text of several lines can't go on a job's line; give the file that "
                "holds it (a .prj or .wkt), or its EPSG code.");
        }
        shared.insert(shared.end(), {"--crs", *crs});
    }
    if (arguments.Has("refine")) {
        shared.emplace_back("--refine");
        for (const char* name :
             {"refine-distance", "refine-angle", "refine-iterations", "refine-removal", "refine-slope"}) {
            if (arguments.Has(name)) {
                shared.insert(shared.end(),
                              {std::string("--") + name, Exact(arguments.NonNegativeNumber(name, 0.0))});
            }
        }
    }
    // With --auto each tile takes its own k and n, which no single run does.
    std::string wholeRun;
    if (!arguments.Has("auto")) {
        for (std::size_t i = wholeFrom; i < shared.size(); ++i) {
            wholeRun += ' ';
            wholeRun += shared[i].starts_with("--") ? shared[i] : ShellQuote(shared[i]);
        }
    }
    // Threads and memory are the job's, not the result's: without them each job takes what it is given.
    std::vector<std::string> work;
    if (threads != 0) {
        work.insert(work.end(), {"--threads", std::to_string(threads)});
    }
    if (const auto memory = arguments.Value("max-memory")) {
        work.insert(work.end(), {"--max-memory", *memory});
    }

    const std::string cli = fs::absolute(arguments.Value("cli").value_or(DefaultCliPath())).string();
    const std::string identity = PlanIdentity(cli, shared, outputs, tiles);
    const std::string fingerprint = Fingerprint(identity);
    const bool planned = fs::exists(outDir / "jobs.txt") || fs::exists(outDir / "plan.txt");
    const bool afresh = planned && EarlierFingerprint(outDir) != fingerprint;
    if (afresh) {
        SetAsideEarlierResults(outDir);
    }
    for (const char* sub : {"neighbours", "summary", "logs", "records"}) {
        fs::create_directories(outDir / sub);
    }
    for (const TileOutput& output : outputs) {
        fs::create_directories(outDir / output.folder);
    }

    const fs::path jobScript = outDir / "job.sh";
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
        const JobFiles files = JobFilesOf(outDir, tile, outputs);
        WriteText(files.neighbours, list, false);

        std::vector<std::string> command = {cli, "run", tile.path, "--neighbours", files.neighbours.string()};
        command.insert(command.end(), shared.begin(), shared.end());
        for (const auto& [option, path] : files.outputs) {
            command.insert(command.end(), {"--" + option, path.string()});
        }
        command.insert(command.end(), {"--summary", files.summary.string(), "--quiet"});
        command.insert(command.end(), work.begin(), work.end());
        jobs += JobLine(jobScript.string(), tile.name, command);
        names += tile.name + "\n";
    }
    WriteText(outDir / "jobs.txt", jobs, false);
    WriteText(outDir / "tiles.txt", names, false);
    WriteText(jobScript, JobScript(outDir.string(), fingerprint), true);
    WriteText(outDir / "run.sh", ParallelScript(outDir.string(), tiles.size()), true);
    WriteText(outDir / "slurm.sh", SlurmScript(outDir.string(), tiles.size()), true);
    WriteText(outDir / "submit.sh", SubmitScript(outDir.string(), tiles.size()), true);
    WriteText(outDir / "finish.sh", FinishScript(outDir.string()), true);
    WriteText(outDir / "plan.txt", "fingerprint " + fingerprint + "\n" + identity, false);

    const std::string quotedLogs = ShellQuote((outDir / "logs").string());
    out << "Planned " << tiles.size() << " tiles (" << neighbourCount << " neighbour links) with a buffer of "
        << Exact(buffer) << " and cells of " << Exact(cellSize) << "\n";
    if (afresh) {
        out << "The folder held a plan with other options: its records and summaries are removed, every tile "
               "runs afresh.\n";
    }
    out << "Here:   " << ShellQuote((outDir / "run.sh").string()) << " [-j JOBS] [GNU parallel options]\n"
        << "        "
        << (threads != 0 ? "each job runs " + std::to_string(threads) + " threads (--threads)"
                         : std::string("each job runs cores / JOBS threads; without -j, JOBS is the cores or "
                                       "the tiles, the fewer"))
        << "\n"
        << "Slurm:  " << ShellQuote((outDir / "submit.sh").string())
        << " [-p PARTITION] [-t TIME] [--mem MEMORY] [-c CPUS] [sbatch options]\n"
        << "        arrays within the cluster's MaxArraySize, then finish.sh once they have ended; each "
           "task\n"
        << "        uses its -c CPUs and --mem memory; every task's output in " << quotedLogs << ".\n"
        << "        Every path here must be on storage that every node sees, with plenmark-cli and its\n"
        << "        GeoTIFF module installed there (scripts/install PREFIX on a shared PREFIX, then\n"
        << "        plan --cli PREFIX/bin/plenmark-cli); this plan runs " << ShellQuote(cli) << ".\n"
        << "Finish: " << ShellQuote((outDir / "finish.sh").string())
        << " (submit.sh queues it): the mosaic dtm.vrt and summary.txt\n"
        << (wholeRun.empty() ? "Whole:  with --auto no one run over all the points gives the mosaic\n"
                             : "Whole:  the mosaic equals run ALL_POINTS.las" + wholeRun + "\n");
    return 0;
}

} // namespace plenmark::cli
