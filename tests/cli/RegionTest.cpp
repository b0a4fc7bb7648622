#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <vector>

#include "cli/CliTestSupport.h"
#include "cli/PlanScripts.h"
#include "grid/ReplacingFile.h"
#include "region/SplitTiles.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"
#include "support/RealData.h"

namespace plenmark::cli {
namespace {

namespace fs = std::filesystem;
using las::test::CTempDir;
using test::Lines;
using test::ReadText;
using test::RunCli;

// A name that would run a command if a script let it reach the shell unquoted.
constexpr const char* kHostileName = "topo it's $(touch PWNED) `touch PWNED`;x";

// Gives the command's own exit code, so tests can tell 1 from 2. A shell that ended by a signal
// has no exit code and gives -1, which matches none of the expected values.
int Shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code: an exit with 2 has to be unpacked by
    // WEXITSTATUS before it reads as 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An ESRI ASCII grid as cells of the lattice: key (column index from X = 0, row index from Y = 0).
struct LatticeCells {
    // Read from the file's header. Keys of two grids are comparable only when their cell sizes
    // agree, since a key counts cells and not map units.
    double cellSize = 0.0;
    std::map<std::pair<long, long>, double> heights;
};

// Turns a grid file into lattice keys, so that rasters of different extents can be compared cell
// by cell. It relies on the lower left corner being a whole number of cells from zero, which is
// what --align is passed for.
LatticeCells ReadAsciiGrid(const fs::path& path)
{
    std::ifstream in(path);
    std::map<std::string, double> header;
    std::string key;
    // The header has no fixed number of lines, so names are read until a token does not start with
    // a letter. That token is already the first height and stays in key when the loop ends.
    while (in >> key && !key.empty() && std::isalpha(static_cast<unsigned char>(key[0]))) {
        double value = 0.0;
        in >> value;
        // Header names occur in either case (NCOLS or ncols), so they are stored in lower case for
        // the lookups below.
        for (char& c : key) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        header[key] = value;
    }
    LatticeCells cells;
    cells.cellSize = header["cellsize"];
    const long cols = std::lround(header["ncols"]);
    const long rows = std::lround(header["nrows"]);
    // Rounding absorbs the small error of a corner written as decimal text. A corner at 600 with
    // cells of 1.5 gives column 400, and so would 599.9999.
    const long x0 = std::lround(header["xllcorner"] / cells.cellSize);
    const long y0 = std::lround(header["yllcorner"] / cells.cellSize);
    // NODATA_value is optional in this format, and -9999 is its default. The count test keeps a
    // missing entry from being read as 0, which would drop real heights of zero.
    const double noData = header.count("nodata_value") != 0 ? header["nodata_value"] : -9999.0;
    // The first height was consumed by the header loop, so it is parsed from key here and the loop
    // below skips its read for the first cell. Reading there as well would shift the whole grid by
    // one value.
    double value = std::strtod(key.c_str(), nullptr);
    for (long line = 0; line < rows; ++line) {
        for (long px = 0; px < cols; ++px) {
            if (line != 0 || px != 0) {
                in >> value;
            }
            if (value != noData) {
                cells.heights[{x0 + px, y0 + rows - 1 - line}] = value;
            }
        }
    }
    return cells;
}

// Lets GDAL decode a GeoTIFF or a VRT mosaic into text, so the rasters are judged by an
// independent reader. The text goes beside the raster with .asc appended, an extension that the
// .tif listings of TileFiles pass over.
LatticeCells TiffCells(const fs::path& tif)
{
    const fs::path asc = tif.string() + ".asc";
    EXPECT_EQ(
        Shell("gdal_translate -q -of AAIGrid " + ShellQuote(tif.string()) + " " + ShellQuote(asc.string())),
        0);
    return ReadAsciiGrid(asc);
}

// Classes of a LAS file's records, by record without its classification byte (duplicates kept).
std::multimap<std::string, std::uint8_t> ClassesByRecord(const fs::path& path)
{
    // The records are cut out of the raw image by the header's offset, record length and count, so
    // the file has to be uncompressed LAS.
    const las::test::Bytes image = las::test::ReadFileBytes(path);
    const std::size_t offset = las::test::GetU32(image, las::test::kOffsetToPointsAt);
    const std::size_t length = las::test::GetU16(image, las::test::kRecordLengthAt);
    const std::size_t count = las::test::GetU32(image, las::test::kPointCountAt);
    std::multimap<std::string, std::uint8_t> classes;
    for (std::size_t i = 0; i < count; ++i) {
        std::string record(image.begin() + offset + i * length, image.begin() + offset + (i + 1) * length);
        const auto cls = static_cast<std::uint8_t>(record[las::test::kClassificationInRecord]);
        // With the class byte zeroed, the same point has the same key in both runs even if they
        // class it differently. Points with identical records share one key and keep one entry
        // each.
        record[las::test::kClassificationInRecord] = 0;
        classes.emplace(record, cls);
    }
    return classes;
}

// One real tile cut into four, planned and run through GNU parallel, and the same tile run whole on the
// plan's lattice: made once for the suite, read by each test.
class Region : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!test::HaveRealData()) {
            return; // each test skips in SetUp
        }
        s_dir = std::make_unique<CTempDir>();
        const fs::path input =
            s_dir->path() / (std::string(kHostileName) + " in") / (std::string(kHostileName) + ".las");
        fs::create_directories(input.parent_path());
        fs::copy_file(test::DataDir() + "/las12_fmt1_Topography.las", input);
        s_input = input.string();
        s_tiles = (input.parent_path() / "tiles").string();
        s_plan = (input.parent_path() / "plan").string();
        ASSERT_EQ(RunCli({"split", s_input, "--tile-size", "300", "--out", s_tiles}).exitCode, 0);
        const auto planned =
            RunCli({"plan", s_tiles, "--out", s_plan, "--classified", "--cli", PLENMARK_CLI_PATH});
        ASSERT_EQ(planned.exitCode, 0) << planned.err;
        const std::size_t at = planned.out.find("cells of ");
        ASSERT_NE(at, std::string::npos) << planned.out;
        s_cellSize = planned.out.substr(at + 9, planned.out.find('\n', at) - at - 9);
        ASSERT_EQ(Shell(ShellQuote(s_plan + "/run.sh") + " -j 2 > /dev/null"), 0);
        ASSERT_EQ(Shell(ShellQuote(s_plan + "/finish.sh") + " > /dev/null"), 0);
        // The run over the whole file that the plan says gives the mosaic.
        const std::size_t wholeAt = planned.out.find("ALL_POINTS.las ");
        ASSERT_NE(wholeAt, std::string::npos) << planned.out;
        std::istringstream wholeOptions(
            planned.out.substr(wholeAt + 15, planned.out.find('\n', wholeAt) - wholeAt - 15));
        std::vector<std::string> arguments = {"run", s_input};
        for (std::string word; wholeOptions >> word;) {
            std::erase(word, '\'');
            arguments.push_back(word);
        }
        EXPECT_EQ(arguments.size(), 9u) << planned.out;
        arguments.insert(arguments.end(),
                         {"--dtm-asc", Whole("dtm.asc"), "--classified", Whole("classified.las"), "--quiet"});
        const auto whole = RunCli(arguments);
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    void SetUp() override { PLENMARK_REQUIRE_REAL_DATA(); }

    static std::string Whole(const std::string& name) { return (s_dir->path() / ("whole-" + name)).string(); }
    // Lists the files directly in a folder whose extension, dot included, equals the one given.
    // Tests use the number of results as the number of finished tiles.
    static std::vector<fs::path> TileFiles(const std::string& folder, const std::string& extension)
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == extension) {
                files.push_back(entry.path());
            }
        }
        // Directory iteration has no defined order. Sorting by path lets tests pair the files of
        // two plans by index, since both derive from the same tile names.
        std::sort(files.begin(), files.end());
        return files;
    }

    static std::unique_ptr<CTempDir> s_dir;
    static std::string s_input;
    static std::string s_tiles;
    static std::string s_plan;
    static std::string s_cellSize;
};

std::unique_ptr<CTempDir> Region::s_dir;
std::string Region::s_input;
std::string Region::s_tiles;
std::string Region::s_plan;
std::string Region::s_cellSize;

// Tiles hold the points in another order than the whole file, so points are matched by their
// record bytes instead of by position.
TEST_F(Region, TheTilesClassAsTheWholeFile)
{
    const auto whole = ClassesByRecord(Whole("classified.las"));
    std::multimap<std::string, std::uint8_t> tiles;
    for (const fs::path& file : TileFiles(s_plan + "/classified", ".las")) {
        // A multimap takes over the nodes of the other even when the key exists, so identical
        // records from two tiles both remain and would show in the size check.
        tiles.merge(ClassesByRecord(file));
    }
    ASSERT_EQ(tiles.size(), whole.size());
    std::size_t same = 0;
    // Goes from one distinct record to the next: w jumps to wLast at the end, so a record that
    // occurs three times is handled once as a group.
    for (auto w = whole.begin(); w != whole.end();) {
        const auto [wFirst, wLast] = whole.equal_range(w->first);
        const auto [tFirst, tLast] = tiles.equal_range(w->first);
        std::multiset<int> wClasses;
        std::multiset<int> tClasses;
        for (auto i = wFirst; i != wLast; ++i) {
            wClasses.insert(i->second);
        }
        for (auto i = tFirst; i != tLast; ++i) {
            tClasses.insert(i->second);
        }
        // Counts the classes that both sides share, using up each match. For whole {1, 2, 2} and
        // tiles {2, 2, 2}, the 1 finds nothing and the two 2s each remove one, so 2 of 3 points
        // agree.
        for (int cls : wClasses) {
            if (const auto found = tClasses.find(cls); found != tClasses.end()) {
                tClasses.erase(found);
                ++same;
            }
        }
        w = wLast;
    }
    const double share = static_cast<double>(same) / static_cast<double>(whole.size());
    // A small share may differ, because a tile sees its surroundings only as far as the buffer.
    // With 73403 points, at least 73330 have to agree, which leaves room for 73.
    EXPECT_GE(share, 0.999) << same << " of " << whole.size();
}

// The share of the whole file's records whose class some tile's record of the same bytes has.
double ShareOfSameClasses(const std::multimap<std::string, std::uint8_t>& whole,
                          const std::multimap<std::string, std::uint8_t>& tiles)
{
    std::size_t same = 0;
    for (auto w = whole.begin(); w != whole.end();) {
        const auto [wFirst, wLast] = whole.equal_range(w->first);
        const auto [tFirst, tLast] = tiles.equal_range(w->first);
        std::multiset<int> tClasses;
        for (auto i = tFirst; i != tLast; ++i) {
            tClasses.insert(i->second);
        }
        for (auto i = wFirst; i != wLast; ++i) {
            if (const auto found = tClasses.find(i->second); found != tClasses.end()) {
                tClasses.erase(found);
                ++same;
            }
        }
        w = wLast;
    }
    return static_cast<double>(same) / static_cast<double>(whole.size());
}

TEST_F(Region, RefinedTilesClassAsTheRefinedWholeFile)
{
    // Each tile refines with its buffer's points, classified against the same DTM.
    const auto whole = RunCli({"run", s_input, "--cell-size", s_cellSize, "--align", "--refine",
                               "--classified", Whole("refined.las"), "--quiet"});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const fs::path folder = s_dir->path() / "refined-tiles";
    fs::create_directories(folder);
    std::multimap<std::string, std::uint8_t> tiles;
    for (const fs::path& tile : TileFiles(s_tiles, ".las")) {
        const fs::path out = folder / tile.filename();
        const auto run = RunCli({"run", tile.string(), "--neighbours", s_tiles, "--cell-size", s_cellSize,
                                 "--align", "--refine", "--classified", out.string(), "--quiet"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        tiles.merge(ClassesByRecord(out));
    }
    const auto refined = ClassesByRecord(Whole("refined.las"));
    ASSERT_EQ(tiles.size(), refined.size());
    EXPECT_GE(ShareOfSameClasses(refined, tiles), 0.999);
    // The refinement changed classes, so that the agreement says something.
    EXPECT_LT(ShareOfSameClasses(ClassesByRecord(Whole("classified.las")), refined), 0.9995);
}

TEST_F(Region, EachClassifiedTileHoldsExactlyItsOwnRecords)
{
    for (const fs::path& tile : TileFiles(s_tiles, ".las")) {
        const fs::path classified = fs::path(s_plan) / "classified" / tile.filename();
        EXPECT_EQ(las::test::DifferenceBesidesClassification(las::test::ReadFileBytes(tile),
                                                             las::test::ReadFileBytes(classified)),
                  "")
            << tile;
        // The sizes are compared on their own, so that a buffer point left in the output or a
        // record lost from it shows directly.
        EXPECT_EQ(fs::file_size(tile), fs::file_size(classified)) << tile;
    }
}

// Checks two separate things: which tile rasters hold a height for a cell, counted in owners, and
// whether the mosaic's height there is that of the whole run.
TEST_F(Region, TheMosaicIsTheWholeFilesDtmWithoutSeams)
{
    const LatticeCells whole = ReadAsciiGrid(Whole("dtm.asc"));
    const LatticeCells mosaic = TiffCells(s_plan + "/dtm.vrt");
    EXPECT_NEAR(mosaic.cellSize, whole.cellSize, 1e-9);
    // Every whole-file cell is in exactly one tile's raster: none missing, none doubled at the seams.
    std::map<std::pair<long, long>, int> owners;
    for (const fs::path& tif : TileFiles(s_plan + "/dtm", ".tif")) {
        for (const auto& [cell, height] : TiffCells(tif).heights) {
            // A new key starts at 0, so after the loop the value is the number of tile rasters
            // with a height for that cell.
            ++owners[cell];
        }
    }
    std::size_t missing = 0;
    std::size_t doubled = 0;
    std::size_t close = 0;
    for (const auto& [cell, height] : whole.heights) {
        // The count test comes first because owners[cell] alone would insert a 0 for a missing
        // cell, and the loop over owners below would then report that cell a second time.
        const int count = owners.count(cell) != 0 ? owners[cell] : 0;
        missing += count == 0 ? 1 : 0;
        doubled += count > 1 ? 1 : 0;
        const auto found = mosaic.heights.find(cell);
        // A cell absent from the mosaic counts as not close, so gaps lower the share just as wrong
        // heights do.
        close += found != mosaic.heights.end() && std::fabs(found->second - height) <= 0.01 ? 1 : 0;
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(doubled, 0u);
    // Covers cells outside the whole file's DTM too. One that a single tile adds is accepted, but
    // one that two tiles hold fails.
    for (const auto& [cell, count] : owners) {
        EXPECT_EQ(count, 1) << cell.first << ", " << cell.second;
    }
    const double share = static_cast<double>(close) / static_cast<double>(whole.heights.size());
    EXPECT_GE(share, 0.999) << close << " of " << whole.heights.size() << " cells within 1 cm";
}

// The set-up has already run the scripts on the hostile names, so this test only looks for traces:
// a file PWNED in the current directory or anywhere below the temporary one.
TEST_F(Region, FileNamesNeverReachTheShellAsCommands)
{
    EXPECT_FALSE(fs::exists("PWNED"));
    for (const auto& entry : fs::recursive_directory_iterator(s_dir->path())) {
        EXPECT_NE(entry.path().filename(), "PWNED") << entry.path();
    }
    // Four rasters prove that the scripts did their work. Without this, the checks above would
    // also pass if no script had run.
    EXPECT_EQ(TileFiles(s_plan + "/dtm", ".tif").size(), 4u);
}

TEST_F(Region, TheSlurmArrayRunsTheLinesOfTheParallelList)
{
    for (const char* script : {"slurm.sh", "run.sh", "finish.sh"}) {
        // bash -n parses a script without executing it, so the syntax is checked without starting
        // jobs.
        EXPECT_EQ(Shell("bash -n " + ShellQuote(s_plan + "/" + script)), 0) << script;
    }
    const std::vector<std::string> jobs = Lines(ReadText(s_plan + "/jobs.txt"));
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_NE(ReadText(s_plan + "/slurm.sh").find("#SBATCH --array=1-4\n"), std::string::npos);
    const fs::path printed = s_dir->path() / "printed.txt";
    // Array tasks count from 1 and the vector from 0: task 1 has to print jobs[0] and task 4
    // jobs[3]. With PLENMARK_PRINT_JOB set, the script prints its line.
    for (std::size_t task = 1; task <= jobs.size(); ++task) {
        ASSERT_EQ(Shell("PLENMARK_PRINT_JOB=1 SLURM_ARRAY_TASK_ID=" + std::to_string(task) + " bash " +
                        ShellQuote(s_plan + "/slurm.sh") + " > " + ShellQuote(printed.string())),
                  0);
        EXPECT_EQ(ReadText(printed), jobs[task - 1] + "\n") << task;
    }
    // 0 and 5 lie just outside the range 1-4, the third is a command if it is expanded unquoted,
    // and the last is empty. The single quotes added here carry each value unchanged into the
    // environment.
    for (const char* task : {"0", "5", "1;touch PWNED", ""}) {
        EXPECT_EQ(Shell(std::string("PLENMARK_PRINT_JOB=1 SLURM_ARRAY_TASK_ID='") + task + "' bash " +
                        ShellQuote(s_plan + "/slurm.sh") + " > /dev/null 2>&1"),
                  2)
            << task;
    }
}

// A tile counts as complete when its summary file exists. The test relies on this three times:
// after one job run by hand, after a full second start, and after one summary is deleted.
TEST_F(Region, AnInterruptedPlanFinishesTheRemainingTilesWithTheSameOutputs)
{
    const std::string plan = (s_dir->path() / "resumed").string();
    ASSERT_EQ(RunCli({"plan", s_tiles, "--out", plan, "--classified", "--cli", PLENMARK_CLI_PATH}).exitCode,
              0);
    const std::vector<std::string> jobs = Lines(ReadText(plan + "/jobs.txt"));
    ASSERT_EQ(jobs.size(), 4u);
    // The batch system ran the second tile, then stopped.
    const fs::path job = s_dir->path() / "job.sh";
    // Takes the second line so that the finished tile is not simply the first of the list; a
    // restart has to skip it by its state and not by its position.
    las::test::WriteFileBytes(job, las::test::AsBytes(jobs[1] + "\n"));
    ASSERT_EQ(Shell("bash " + ShellQuote(job.string()) + " > /dev/null"), 0);
    const std::vector<fs::path> summaries = TileFiles(plan + "/summary", ".txt");
    ASSERT_EQ(summaries.size(), 1u);
    const std::string firstSummary = ReadText(summaries[0]);
    // The write time is kept beside the text, because a tile run again could by chance write the
    // same text.
    const auto firstTime = fs::last_write_time(summaries[0]);

    ASSERT_EQ(Shell(ShellQuote(plan + "/run.sh") + " -j 2 > /dev/null"), 0);
    ASSERT_EQ(Shell(ShellQuote(plan + "/finish.sh") + " > /dev/null"), 0);
    // The tile already complete was not run again; its summary (with its seconds) is untouched.
    EXPECT_EQ(ReadText(summaries[0]), firstSummary);
    EXPECT_EQ(fs::last_write_time(summaries[0]), firstTime);
    EXPECT_EQ(TileFiles(plan + "/summary", ".txt").size(), 4u);
    // A second start finds nothing left to do; a tile whose summary was removed runs again.
    ASSERT_EQ(Shell(ShellQuote(plan + "/run.sh") + " -j 2 > /dev/null"), 0);
    EXPECT_EQ(fs::last_write_time(summaries[0]), firstTime);
    // Deleting the summary leaves the tile's other outputs in place, so this shows that the
    // summary alone decides whether the tile runs.
    fs::remove(summaries[0]);
    ASSERT_EQ(Shell(ShellQuote(plan + "/run.sh") + " -j 2 > /dev/null"), 0);
    EXPECT_TRUE(fs::exists(summaries[0]));

    for (const char* folder : {"dtm", "classified"}) {
        const std::vector<fs::path> expected =
            TileFiles(s_plan + "/" + folder, folder[0] == 'd' ? ".tif" : ".las");
        const std::vector<fs::path> resumed =
            TileFiles(plan + "/" + folder, folder[0] == 'd' ? ".tif" : ".las");
        ASSERT_EQ(resumed.size(), expected.size()) << folder;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(las::test::ReadFileBytes(resumed[i]), las::test::ReadFileBytes(expected[i]))
                << resumed[i];
        }
    }
    // This table dates from the finish.sh call above. The later starts of run.sh were not followed
    // by another one.
    const std::string table = ReadText(plan + "/summary.txt");
    EXPECT_NE(table.find("total (4 tiles)"), std::string::npos) << table;
    EXPECT_EQ(table.find("Failed"), std::string::npos) << table;
}

TEST_F(Region, APlanKilledMidwayFinishesTheRestWhenStartedAgain)
{
    const std::string plan = (s_dir->path() / "killed").string();
    ASSERT_EQ(RunCli({"plan", s_tiles, "--out", plan, "--classified", "--cli", PLENMARK_CLI_PATH}).exitCode,
              0);
    // One job at a time, killed with everything it started once the first tile is complete: how many
    // tiles were complete by then depends on the machine, what follows does not.
    const std::string summaries = ShellQuote(plan + "/summary");
    // setsid puts run.sh into a process group of its own, whose number is $pid, and kill with
    // -$pid ends that group. The path is passed as $0, so it needs no quoting inside the inner
    // command. The loop looks for a first summary 1200 times at 0.05 s, about a minute at the
    // longest, and exit 0 hides the status of the killed job.
    const std::string script = "setsid bash -c 'exec \"$0\" -j 1 > /dev/null 2>&1' " +
                               ShellQuote(plan + "/run.sh") +
                               " & pid=$!; for i in $(seq 1200); do [ -n \"$(ls " + summaries +
                               ")\" ] && break; sleep 0.05; done; kill -KILL -- -$pid; wait $pid; exit 0";
    ASSERT_EQ(Shell("bash -c " + ShellQuote(script)), 0);
    // Remembers what was complete at the kill, so the restart can be held to leaving exactly those
    // summaries alone.
    std::map<fs::path, std::string> complete;
    for (const fs::path& summary : TileFiles(plan + "/summary", ".txt")) {
        complete[summary] = ReadText(summary);
    }
    ASSERT_GE(complete.size(), 1u);
    if (complete.size() == 4) {
        std::cout << "note: every tile was complete before the kill; only the restart was tested\n";
    }

    ASSERT_EQ(Shell(ShellQuote(plan + "/run.sh") + " -j 2 > /dev/null"), 0);
    EXPECT_EQ(TileFiles(plan + "/summary", ".txt").size(), 4u);
    for (const auto& [summary, text] : complete) {
        EXPECT_EQ(ReadText(summary), text) << summary;
    }
    const std::vector<fs::path> expected = TileFiles(s_plan + "/dtm", ".tif");
    const std::vector<fs::path> resumed = TileFiles(plan + "/dtm", ".tif");
    ASSERT_EQ(resumed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Byte equality also covers the tile that was in progress at the kill: a half-written
        // raster taken for a finished one would differ.
        EXPECT_EQ(las::test::ReadFileBytes(resumed[i]), las::test::ReadFileBytes(expected[i])) << resumed[i];
    }
}

TEST_F(Region, TheOutputsDoNotDependOnTheNumberOfJobs)
{
    // The suite's own plan ran with 2 jobs. 1 gives a strict sequence, and 7 is more than the four
    // tiles, so all of them may run at once.
    for (const char* jobs : {"1", "7"}) {
        const std::string plan = (s_dir->path() / (std::string("jobs-") + jobs)).string();
        ASSERT_EQ(
            RunCli({"plan", s_tiles, "--out", plan, "--classified", "--cli", PLENMARK_CLI_PATH}).exitCode, 0);
        ASSERT_EQ(Shell(ShellQuote(plan + "/run.sh") + " -j " + jobs + " > /dev/null"), 0);
        for (const auto& [folder, extension] :
             {std::pair{"/dtm", ".tif"}, std::pair{"/classified", ".las"}}) {
            const std::vector<fs::path> expected = TileFiles(s_plan + folder, extension);
            const std::vector<fs::path> actual = TileFiles(plan + folder, extension);
            ASSERT_EQ(actual.size(), expected.size()) << jobs;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(las::test::ReadFileBytes(actual[i]), las::test::ReadFileBytes(expected[i]))
                    << jobs << " jobs: " << actual[i];
            }
        }
    }
}

TEST_F(Region, LazTilesRunAsTheirLasTwins)
{
    const fs::path tiles = s_dir->path() / "laz-tiles";
    const std::string plan = (s_dir->path() / "laz-plan").string();
    ASSERT_EQ(RunCli({"split", test::DataDir() + "/../laz/laz12_fmt1_Topography.laz", "--tile-size", "300",
                      "--out", tiles.string()})
                  .exitCode,
              0);
    const std::vector<fs::path> lazTiles = TileFiles(tiles.string(), ".laz");
    ASSERT_EQ(lazTiles.size(), 4u);
    // Written compressed: smaller than the plain tiles with the same records.
    const std::vector<fs::path> lasTiles = TileFiles(s_tiles, ".las");
    // Half the size is a wide margin that plain records under a .laz name could not meet. Both
    // lists are sorted, so index 0 is the same tile in each.
    EXPECT_LT(fs::file_size(lazTiles[0]), fs::file_size(lasTiles[0]) / 2);
    ASSERT_EQ(
        RunCli({"plan", tiles.string(), "--out", plan, "--classified", "--cli", PLENMARK_CLI_PATH}).exitCode,
        0);
    ASSERT_EQ(Shell(ShellQuote(plan + "/run.sh") + " -j 2 > /dev/null"), 0);
    const std::vector<fs::path> lazRasters = TileFiles(plan + "/dtm", ".tif");
    const std::vector<fs::path> lasRasters = TileFiles(s_plan + "/dtm", ".tif");
    ASSERT_EQ(lazRasters.size(), lasRasters.size());
    for (std::size_t i = 0; i < lasRasters.size(); ++i) {
        // Heights are compared instead of file bytes. The maps have to be equal in cells and
        // values, with no tolerance.
        EXPECT_EQ(TiffCells(lazRasters[i]).heights, TiffCells(lasRasters[i]).heights) << lazRasters[i];
    }
    // The classified tiles keep the extension of their input, so they are looked for as .laz here.
    const std::vector<fs::path> classified = TileFiles(plan + "/classified", ".laz");
    ASSERT_EQ(classified.size(), 4u);
    EXPECT_LT(fs::file_size(classified[0]), fs::file_size(lasTiles[0]) / 2);
}

TEST_F(Region, EveryJobCarriesTheRunOptionsAndOneLattice)
{
    const std::string plan = (s_dir->path() / "options").string();
    const auto planned = RunCli({"plan", s_tiles, "--out", plan, "--max-size", "40", "--k", "0.1", "--b",
                                 "0.3", "--cell-size", "1.25", "--cli", PLENMARK_CLI_PATH});
    ASSERT_EQ(planned.exitCode, 0) << planned.err;
    const std::vector<std::string> jobs = Lines(ReadText(plan + "/jobs.txt"));
    ASSERT_EQ(jobs.size(), 4u);
    for (const std::string& job : jobs) {
        // The buffer follows the maximum size: twice 40.
        EXPECT_NE(job.find("'--buffer' '80' '--cell-size' '1.25' '--align' '--region' "), std::string::npos)
            << job;
        EXPECT_NE(job.find("'--max-size' '40' '--k' '0.1' '--b' '0.3' '--dtm-tif'"), std::string::npos)
            << job;
        EXPECT_EQ(job.find("--classified"), std::string::npos) << job;
    }
    // Every tile here meets the other three within the buffer.
    for (const fs::path& list : TileFiles(plan + "/neighbours", ".txt")) {
        EXPECT_EQ(Lines(ReadText(list)).size(), 3u) << list;
    }

    // Every other run option reaches every job too: the suggestion, the outputs a tile can have, the
    // job's threads and memory.
    const std::string more = (s_dir->path() / "more-options").string();
    const auto all = RunCli({"plan", s_tiles, "--out", more, "--auto", "--dtm-las", "--dtm-txt", "--dtm-asc",
                             "--threads", "3", "--max-memory", "2G", "--cli", PLENMARK_CLI_PATH});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_NE(all.out.find("each job runs 3 threads (--threads)"), std::string::npos) << all.out;
    const std::vector<std::string> lines = Lines(ReadText(more + "/jobs.txt"));
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::string> names = Lines(ReadText(more + "/tiles.txt"));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& job = lines[i];
        EXPECT_NE(job.find("'--auto' '--dtm-tif'"), std::string::npos) << job;
        for (const auto& [option, folder, extension] :
             {std::tuple{"--dtm-las", "/dtm-las/", ".las"}, std::tuple{"--dtm-txt", "/dtm-txt/", ".txt"},
              std::tuple{"--dtm-asc", "/dtm-asc/", ".asc"}}) {
            EXPECT_NE(job.find(ShellQuote(option) + " " + ShellQuote(more + folder + names[i] + extension)),
                      std::string::npos)
                << job;
        }
        EXPECT_TRUE(job.ends_with("'--quiet' '--threads' '3' '--max-memory' '2G'")) << job;
    }
    // Options run would refuse are refused before anything is written.
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"--threads", "0"}, {"--max-memory", "lots"}, {"--k", "-1"}}) {
        const std::string folder = (s_dir->path() / "refused").string();
        std::vector<std::string> args = {"plan", s_tiles, "--out", folder};
        args.insert(args.end(), refused.begin(), refused.end());
        EXPECT_EQ(RunCli(args).exitCode, 2) << refused[0];
        EXPECT_FALSE(fs::exists(folder + "/jobs.txt")) << refused[0];
    }
}

TEST_F(Region, TheFinalStepListsFailedTilesWithTheirReasons)
{
    // A copy of the tiles in which one tile's neighbour can't be taken on its scale.
    const fs::path tiles = s_dir->path() / "failing-tiles";
    fs::create_directories(tiles);
    const std::vector<fs::path> originals = TileFiles(s_tiles, ".las");
    for (const fs::path& tile : originals) {
        fs::copy_file(tile, tiles / tile.filename());
    }
    las::test::Bytes broken = las::test::ReadFileBytes(originals[0]);
    // In a LAS header the X scale factor is the 8-byte double at offset 131. bit_cast hands over
    // its bits unchanged, as the helper writes an integer.
    las::test::PutU64(broken, 131, std::bit_cast<std::uint64_t>(0.001));
    las::test::WriteFileBytes(tiles / originals[0].filename(), broken);

    const std::string plan = (s_dir->path() / "failing").string();
    ASSERT_EQ(RunCli({"plan", tiles.string(), "--out", plan, "--cli", PLENMARK_CLI_PATH}).exitCode, 0);
    // One failed tile is enough for a nonzero result. finish.sh is still run afterwards, since it
    // writes the table of failures and reports them by its exit code 1.
    EXPECT_NE(Shell(ShellQuote(plan + "/run.sh") + " -j 2 > /dev/null 2>&1"), 0);
    EXPECT_EQ(Shell(ShellQuote(plan + "/finish.sh") + " > /dev/null"), 1);
    const std::string table = ReadText(plan + "/summary.txt");
    EXPECT_NE(table.find("Failed tiles ("), std::string::npos) << table;
    // The neighbours of the broken tile say which file and why.
    EXPECT_NE(table.find(originals[1].stem().string() + ": plenmark-cli:"), std::string::npos) << table;
    EXPECT_NE(table.find("scale factor"), std::string::npos) << table;
}

struct QuoteCase {
    const char* text;
    const char* quoted;
};

// Each text is checked twice: against the expected quoting and by passing it through a real shell.
// A single quote can't stand inside single quotes, so it's becomes 'it', an escaped quote, then
// 's'.
TEST(PlanScripts, ShellQuoteKeepsEveryCharacterLiteral)
{
    const QuoteCase cases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"it's", "'it'\\''s'"},
        {"$(touch x) `y` \"z\" ;&|<>*?\\", "'$(touch x) `y` \"z\" ;&|<>*?\\'"},
    };
    for (const QuoteCase& c : cases) {
        EXPECT_EQ(ShellQuote(c.text), c.quoted);
        // The shell reads it back as the same text.
        CTempDir dir;
        const fs::path out = dir.path() / "echo.txt";
        // printf '%s' adds no newline and interprets nothing in its argument, so the file holds
        // exactly what the shell passed on.
        ASSERT_EQ(Shell("printf '%s' " + ShellQuote(c.text) + " > " + ShellQuote(out.string())), 0);
        EXPECT_EQ(ReadText(out), c.text);
    }
}

TEST(RunTile, PrintsAndWritesItsSummary)
{
    PLENMARK_REQUIRE_REAL_DATA();
    CTempDir dir;
    const std::string input = test::DataDir() + "/las12_fmt1_Topography.las";
    const fs::path summary = dir.path() / "summary.txt";
    const auto run = RunCli({"run", input, "--classified", (dir.path() / "out.las").string(), "--summary",
                             summary.string(), "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\nSummary: las12_fmt1_Topography.las: 73403 points, "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(" % ground, "), std::string::npos) << run.out;
    const std::vector<std::string> line = Lines(ReadText(summary));
    ASSERT_EQ(line.size(), 1u);
    std::vector<std::string> fields;
    std::istringstream in(line[0]);
    for (std::string field; std::getline(in, field, '\t');) {
        fields.push_back(field);
    }
    ASSERT_EQ(fields.size(), 5u) << line[0];
    EXPECT_EQ(fields[0], "las12_fmt1_Topography.las");
    EXPECT_EQ(fields[1], "73403");
    EXPECT_EQ(fields[3], "points");
    // A lone run without --summary prints no summary, as it never did.
    EXPECT_EQ(RunCli({"run", input, "--quiet"}).out.find("Summary:"), std::string::npos);
}

TEST(PlanTiles, RefusesNamesThatWouldBreakTheJobLines)
{
    PLENMARK_REQUIRE_REAL_DATA();
    CTempDir dir;
    const fs::path tiles = dir.path() / "tiles";
    fs::create_directories(tiles);
    fs::copy_file(test::DataDir() + "/las12_fmt1_Topography.las", tiles / "two\nlines.las");
    const auto planned = RunCli({"plan", tiles.string(), "--out", (dir.path() / "plan").string()});
    EXPECT_EQ(planned.exitCode, 1);
    EXPECT_NE(planned.err.find("control character"), std::string::npos) << planned.err;
    EXPECT_FALSE(fs::exists(dir.path() / "plan" / "jobs.txt"));
}

// A tile whose points can't be read does not stop the plan: it is left out of the region's heights with
// a warning, and its own job says why it fails.
TEST(PlanTiles, ATileWhosePointsCantBeReadIsLeftOutOfTheHeights)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const CTempDir dir;
    const fs::path tiles = dir.path() / "tiles";
    fs::create_directories(tiles);
    fs::copy_file(test::DataDir() + "/las12_fmt1_Topography.las", tiles / "good.las");
    fs::copy_file(test::DataDir() + "/las12_fmt3_1.2-with-color-clipped_truncated.las", tiles / "cut.las");
    const std::string plan = (dir.path() / "plan").string();
    const auto planned = RunCli({"plan", tiles.string(), "--out", plan, "--cli", PLENMARK_CLI_PATH});
    ASSERT_EQ(planned.exitCode, 0) << planned.err;
    EXPECT_NE(planned.err.find("Warning: " + (tiles / "cut.las").string() + ": "), std::string::npos)
        << planned.err;
    EXPECT_NE(planned.err.find("left out of the region's heights"), std::string::npos) << planned.err;
    for (const std::string& job : Lines(ReadText(plan + "/jobs.txt"))) {
        EXPECT_NE(job.find("'--region-heights'"), std::string::npos) << job;
    }
}

TEST(RunTile, OptionsThatCantWorkAreRefused)
{
    const std::string input = test::DataDir() + "/las12_fmt1_Topography.las";
    EXPECT_EQ(RunCli({"run", input, "--buffer", "10"}).exitCode, 2);
    EXPECT_EQ(RunCli({"run", input, "--cell-size", "0"}).exitCode, 2);
    EXPECT_EQ(RunCli({"split", input, "--tile-size", "-1", "--out", "x"}).exitCode, 2);
    EXPECT_EQ(RunCli({"split", input}).exitCode, 2);
    EXPECT_EQ(RunCli({"plan", input, "--out", "x"}).exitCode, 1);
    // What a plan tells a tile of its region: whole lists of finite numbers, and only with neighbours.
    const CTempDir dir;
    const std::string neighbours = (dir.path() / "none.txt").string();
    std::ofstream(neighbours).close();
    const std::string out = (dir.path() / "out.asc").string();
    for (const std::vector<std::string>& refused : {
             std::vector<std::string>{"--region", "1,2,3"},
             {"--region", "1,2,3,4,5"},
             {"--region", "1,2,3,"},
             {"--region", "1,2,x,4"},
             {"--region", "3,2,1,4"},
             {"--region", "1,2,3,inf"},
             {"--region-heights", "5"},
             {"--region-heights", "5,1"},
             {"--region-heights", "nan,1"},
         }) {
        for (const bool withNeighbours : {true, false}) {
            std::vector<std::string> args = {"run", input, "--dtm-asc", out, refused[0], refused[1]};
            if (withNeighbours) {
                args.insert(args.end(), {"--neighbours", neighbours});
            }
            const auto run = RunCli(args);
            EXPECT_EQ(run.exitCode, 2) << refused[0] << " " << refused[1];
            EXPECT_NE(run.err.find(refused[0]), std::string::npos) << run.err;
        }
    }
    EXPECT_FALSE(fs::exists(out));
}

// A tile size that would write more tiles than split's limit is refused before anything is written, with
// the counts in the message; with --force every tile is written.
TEST(SplitCommand, MoreTilesThanTheLimitNeedForce)
{
    CTempDir dir;
    // Points one scale step (0.01) apart along X from the offset 1000: one point per tile of 0.01.
    const std::uint32_t points = static_cast<std::uint32_t>(region::kMaxSplitTiles) + 1;
    las::test::Bytes image = las::test::BuildLas(las::test::LasSpec().Points(points));
    const std::size_t offset = las::test::GetU32(image, las::test::kOffsetToPointsAt);
    const std::size_t length = las::test::GetU16(image, las::test::kRecordLengthAt);
    for (std::uint32_t i = 0; i < points; ++i) {
        las::test::PutU32(image, offset + i * length, i);
    }
    const fs::path input = dir.path() / "line.las";
    las::test::WriteFileBytes(input, image);
    const fs::path tiles = dir.path() / "tiles";
    std::vector<std::string> args = {"split",      input.string(), "--tile-size", "0.01",
                                     "--origin-x", "999.995",      "--out",       tiles.string()};

    const test::CliRun refused = RunCli(args);
    EXPECT_EQ(refused.exitCode, 2);
    for (const std::string& part : {"The tile size 0.01 would cut the 10001 points of " + input.string(),
                                    std::string(" into 10001 tiles, more than the 10000 that split writes "
                                                "without --force")}) {
        EXPECT_NE(refused.err.find(part), std::string::npos) << refused.err;
    }
    EXPECT_FALSE(fs::exists(tiles));

    // Ten thousand commits need no syncs to prove that they are written.
    const grid::FileSync previous = grid::SetFileSync([](int) { return 0; });
    args.push_back("--force");
    const test::CliRun forced = RunCli(args);
    grid::SetFileSync(previous);
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(forced.out.find("10001 points in 10001 tiles of 0.01"), std::string::npos)
        << forced.out.substr(forced.out.size() - std::min<std::size_t>(forced.out.size(), 200));
    EXPECT_EQ(std::distance(fs::directory_iterator(tiles), fs::directory_iterator()), points);
}

TEST(SplitCommand, TheHelpStatesTheLimit)
{
    const test::CliRun help = RunCli({"help", "split"});
    EXPECT_NE(help.out.find("more than " + std::to_string(region::kMaxSplitTiles) + " tiles"),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("--force"), std::string::npos) << help.out;
}

} // namespace
} // namespace plenmark::cli
