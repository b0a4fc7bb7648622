// The files around a tile: a run or a plan never writes onto a tile or a neighbour, whatever name the
// output has, reads each neighbour once, and writes nothing for a tile that owns no cell.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/CliTestSupport.h"
#include "grid/ReplacingFile.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"

namespace plenmark::cli {
namespace {

namespace fs = std::filesystem;
using las::test::CTempDir;
using las::test::ReadFileBytes;
using test::RunCli;

// A square tile of one point per unit over [x0, x0 + 9] x [y0, y0 + 9] on a gentle slope, and a few
// points raised as a small object, so that the filter has something to take out.
void WriteTile(const fs::path& path, double x0, double y0, double lift = 0.0)
{
    test::CloudSpec spec;
    spec.minX = x0;
    spec.maxX = x0 + 9.0;
    spec.minY = y0;
    spec.maxY = y0 + 9.0;
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) {
            const bool object = i >= 4 && i <= 5 && j >= 4 && j <= 5;
            spec.points.push_back({x0 + i, y0 + j, 100.0 + 0.05 * (x0 + i) + (object ? 6.0 : 0.0) + lift});
        }
    }
    test::MakeCloud(spec)->Write(path.string());
}

// Checksums of every file under the folder, by name.
std::map<std::string, std::uint64_t> Checksums(const fs::path& folder)
{
    std::map<std::string, std::uint64_t> sums;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.is_symlink()) {
            continue;
        }
        std::uint64_t hash = 1469598103934665603ULL; // FNV-1a
        for (std::uint8_t byte : ReadFileBytes(entry.path())) {
            hash = (hash ^ byte) * 1099511628211ULL;
        }
        sums[entry.path().string()] = hash;
    }
    return sums;
}

// A region of three tiles, A (the tile run), B east of it and C north of it, and a far tile D outside
// any buffer, in region/; outputs go to out/.
struct Region {
    CTempDir dir;
    Region()
    {
        fs::create_directories(Path("region"));
        fs::create_directories(Path("out"));
        WriteTile(Path("region/A.las"), 0.0, 0.0);
        WriteTile(Path("region/B.las"), 10.0, 0.0);
        WriteTile(Path("region/C.las"), 0.0, 10.0);
        WriteTile(Path("region/D.las"), 500.0, 0.0);
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    std::string Path(const std::string& name) const { return (dir.path() / name).string(); }
    std::string List(const std::string& lines) const
    {
        las::test::WriteFileBytes(Path("region/list.txt"), las::test::AsBytes(lines));
        return Path("region/list.txt");
    }
};

std::vector<std::string> RunTile(const Region& region, std::vector<std::string> extra)
{
    std::vector<std::string> args = {"run", region.Path("region/A.las"), "--quiet", "--max-size", "4"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The DTM text and the classified cloud of A run with B as its one neighbour.
std::pair<las::test::Bytes, las::test::Bytes> WithEastNeighbour()
{
    Region region;
    const test::CliRun run =
        RunCli(RunTile(region, {"--neighbours", region.List("B.las\n"), "--dtm-txt", region.Path("out/d.txt"),
                                "--classified", region.Path("out/c.las")}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return {ReadFileBytes(region.Path("out/d.txt")), ReadFileBytes(region.Path("out/c.las"))};
}

struct Case {
    const char* name;
    // Prepares the region and returns the options after "run A".
    std::function<std::vector<std::string>(Region&)> prepare;
    int exitCode;
    std::vector<std::string> messages; // each on stderr or stdout
    // The outputs are those of A with B as its one neighbour; otherwise out/ stays empty.
    bool asWithEastNeighbour;
};

std::vector<Case> Cases()
{
    const auto sound = [](const Region& r) {
        return std::vector<std::string>{"--dtm-txt", r.Path("out/d.txt"), "--classified",
                                        r.Path("out/c.las")};
    };
    const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Beside the output refused, one that would be sound.
    const auto refused = [](const Region& r, std::vector<std::string> a) {
        a.insert(a.end(), {"--dtm-txt", r.Path("out/d.txt")});
        return a;
    };
    return {
        {"output onto a neighbour by its path",
         [&](Region& r) {
             return refused(r, {"--neighbours", r.Path("region"), "--classified", r.Path("region/B.las")});
         },
         2,
         {"The output --classified " + std::string("@region/B.las") +
          " is the neighbour file @region/B.las; "
          "writing it would replace the input."},
         false},
        {"output onto a neighbour through a symbolic link",
         [&](Region& r) {
             fs::create_symlink("../region/C.las", r.Path("out/link.tif"));
             return refused(r, {"--neighbours", r.Path("region"), "--dtm-tif", r.Path("out/link.tif")});
         },
         2,
         {"The output --dtm-tif @out/link.tif is the neighbour file @region/C.las;"},
         false},
        {"output onto a neighbour through a hard link",
         [&](Region& r) {
             fs::create_hard_link(r.Path("region/B.las"), r.Path("out/hard.las"));
             return refused(r, {"--neighbours", r.List("B.las\n"), "--dtm-las", r.Path("out/hard.las")});
         },
         2,
         {"The output --dtm-las @out/hard.las is the neighbour file @region/B.las;"},
         false},
        {"output onto a listed neighbour outside the buffer, which is not read",
         [&](Region& r) {
             return refused(
                 r, {"--neighbours", r.List("B.las\nD.las\n"), "--dtm-asc", r.Path("region/./D.las")});
         },
         2,
         {"The output --dtm-asc @region/./D.las is the neighbour file @region/D.las;"},
         false},
        {"output onto the list of neighbours",
         [&](Region& r) {
             return refused(r, {"--neighbours", r.List("B.las\n"), "--summary", r.List("B.las\n")});
         },
         2,
         {"The output --summary @region/list.txt is the list of neighbours @region/list.txt;"},
         false},
        {"output onto a copy of the tile that is left out",
         [&](Region& r) {
             fs::copy_file(r.Path("region/A.las"), r.Path("region/A-copy.las"));
             return refused(r, {"--neighbours", r.List("A-copy.las\nB.las\n"), "--preview",
                                r.Path("region/A-copy.las")});
         },
         2,
         {"The output --preview @region/A-copy.las is the neighbour file @region/A-copy.las;"},
         false},
        {"a neighbour whose name a temporary file of the output could take",
         [&](Region& r) {
             const std::string name = grid::TemporaryNameStem() + "0000abcd.tmp.ovr.tmp";
             fs::copy_file(r.Path("region/B.las"), r.Path("out/" + name));
             return refused(r, {"--neighbours", r.List("../out/" + name + "\n")});
         },
         2,
         {"is written through a temporary file beside the neighbour file", "rename the input"},
         false},
        {"a neighbour listed twice, by another spelling and through a link",
         [&](Region& r) {
             fs::create_symlink("B.las", r.Path("region/B-link.las"));
             return with({"--neighbours", r.List("B.las\n./B.las\nB-link.las\n")}, sound(r));
         },
         0,
         {"Warning: the neighbour @region/./B.las is the file @region/B.las once more; it is read once.",
          "Warning: the neighbour @region/B-link.las is the file @region/B.las once more;",
          "Neighbours: 80 points from 1 of 1 files within 8"},
         true},
        {"the tile as its own neighbour, by name and through a hard link",
         [&](Region& r) {
             fs::create_hard_link(r.Path("region/A.las"), r.Path("region/A-hard.las"));
             return with({"--neighbours", r.List("A.las\nA-hard.las\nB.las\n")}, sound(r));
         },
         0,
         {"Neighbours: 80 points from 1 of 1 files within 8"},
         true},
        {"a byte-identical copy of the tile as neighbour",
         [&](Region& r) {
             fs::copy_file(r.Path("region/A.las"), r.Path("region/A-copy.las"));
             return with({"--neighbours", r.List("A-copy.las\nB.las\n")}, sound(r));
         },
         0,
         {"Warning: the neighbour @region/A-copy.las holds the very bytes of the tile, a copy of it; it is "
          "left "
          "out.",
          "Neighbours: 80 points from 1 of 1 files within 8"},
         true},
        {"a tile that owns no cell: its twin with other heights has the same bounds",
         [&](Region& r) {
             WriteTile(r.Path("region/A-twin.las"), 0.0, 0.0, 0.5);
             return with({"--neighbours", r.List("A-twin.las\nB.las\n")}, sound(r));
         },
         1,
         {"@region/A.las: No DTM cell lies within the tile's own bounds (X 0 .. 9, Y 0 .. 9)"},
         false},
    };
}

// Each message with "@" standing for the case's folder.
std::string Expand(const std::string& text, const Region& region)
{
    std::string expanded;
    for (char c : text) {
        expanded += c == '@' ? region.dir.path().string() + "/" : std::string(1, c);
    }
    return expanded;
}

TEST(TileNeighbours, NoOutputLandsOnAnInputAndEachNeighbourCountsOnce)
{
    const auto [dtmText, classified] = WithEastNeighbour();
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Region region;
        const std::vector<std::string> extra = c.prepare(region);
        const std::map<std::string, std::uint64_t> inputs = Checksums(region.Path("region"));
        const test::CliRun run = RunCli(RunTile(region, extra));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        for (const std::string& message : c.messages) {
            const std::string expected = Expand(message, region);
            EXPECT_NE((run.err + run.out).find(expected), std::string::npos)
                << "expected: " << expected << "\nerr: " << run.err << "\nout: " << run.out;
        }
        EXPECT_EQ(Checksums(region.Path("region")), inputs) << "an input changed";
        if (c.asWithEastNeighbour) {
            EXPECT_EQ(ReadFileBytes(region.Path("out/d.txt")), dtmText);
            EXPECT_EQ(ReadFileBytes(region.Path("out/c.las")), classified);
        } else {
            EXPECT_EQ(run.out.find("Written:"), std::string::npos) << run.out;
            for (const auto& entry : fs::directory_iterator(region.Path("out"))) {
                EXPECT_TRUE(entry.is_symlink() || fs::equivalent(entry.path(), region.Path("region/B.las")) ||
                            entry.path().filename().string().starts_with(grid::kTemporaryPrefix))
                    << "written: " << entry.path();
            }
        }
    }
}

TEST(TileNeighbours, APlanWhoseJobsWouldWriteOntoATileIsRefused)
{
    struct PlanCase {
        const char* name;
        // Makes the tiles' folder and returns it and the --out folder.
        std::function<std::pair<std::string, std::string>(Region&)> prepare;
        const char* message;
    };
    const PlanCase cases[] = {
        {"the tiles are the folder the classified tiles go to",
         [](Region& r) {
             fs::create_directories(r.Path("plan"));
             fs::rename(r.Path("region"), r.Path("plan/classified"));
             return std::pair{r.Path("plan/classified"), r.Path("plan")};
         },
         "The output --classified @plan/classified/A.las of tile A's job is the tile @plan/classified/A.las; "
         "writing it would replace the tile. Choose another --out folder."},
        {"the classified folder is a link to the tiles",
         [](Region& r) {
             fs::create_directories(r.Path("plan"));
             fs::create_directory_symlink("../region", r.Path("plan/classified"));
             return std::pair{r.Path("region"), r.Path("plan")};
         },
         "The output --classified @plan/classified/A.las of tile A's job is the tile @region/A.las;"},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        Region region;
        fs::remove(region.Path("region/D.las"));
        const auto [tiles, out] = c.prepare(region);
        const std::map<std::string, std::uint64_t> inputs = Checksums(tiles);
        const test::CliRun run = RunCli({"plan", tiles, "--out", out, "--classified"});
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(Expand(c.message, region)), std::string::npos) << run.err;
        EXPECT_EQ(Checksums(tiles), inputs) << "a tile changed";
        EXPECT_FALSE(fs::exists(fs::path(out) / "jobs.txt"));
        EXPECT_FALSE(fs::exists(fs::path(out) / "dtm"));
    }
    // Planned elsewhere, the same tiles make a plan.
    Region region;
    EXPECT_EQ(RunCli({"plan", region.Path("region"), "--out", region.Path("plan"), "--classified"}).exitCode,
              0);
}

} // namespace
} // namespace plenmark::cli
