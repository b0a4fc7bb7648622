// COPC through the command line: info shows the octree, run --bounds reads a box, and COPC neighbours
// give a tile the classes that the same neighbours as LAS give it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/CliTestSupport.h"
#include "las/CLasFile.h"
#include "support/JsonTestParser.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"
#include "support/RealData.h"
#include "synth/SyntheticLas.h"

namespace plenmark::cli {
namespace {

namespace fs = std::filesystem;
using las::test::Bytes;
using las::test::CTempDir;
using test::RunCli;

// The records of a LAS or LAZ file with their classification bytes cleared, sorted.
std::vector<Bytes> SortedRecordsWithoutClasses(const fs::path& path)
{
    las::CLasFile file;
    las::test::ReadFromPath(file, path.string(), 1);
    const Bytes all = las::test::RecordBytesOf(file);
    const std::size_t length = file.GetHeader()->pointDataRecordLength;
    std::vector<Bytes> records;
    for (std::size_t at = 0; at < all.size(); at += length) {
        Bytes record(all.begin() + static_cast<std::ptrdiff_t>(at),
                     all.begin() + static_cast<std::ptrdiff_t>(at + length));
        record[las::test::kClassificationInRecord14] = 0;
        records.push_back(std::move(record));
    }
    std::sort(records.begin(), records.end());
    return records;
}

// A synthetic cloud of format 6 written as LAS and as COPC.
struct SceneFiles {
    fs::path las;
    fs::path copc;
};
SceneFiles MakeScene(const CTempDir& dir)
{
    synth::SyntheticLasOptions options;
    options.scene.points = 250'000;
    options.format = 6;
    options.versionMinor = 4;
    las::CLasFile cloud;
    synth::BuildSyntheticCloud(options, cloud);
    SceneFiles files{dir.path() / "scene.las", dir.path() / "scene.copc.laz"};
    cloud.Write(files.las.string());
    cloud.Write(files.copc.string());
    return files;
}

TEST(CopcCommand, InfoShowsTheOctree)
{
    CTempDir dir;
    const SceneFiles scene = MakeScene(dir);
    const auto copc = RunCli({"info", scene.copc.string()});
    ASSERT_EQ(copc.exitCode, 0) << copc.err;
    EXPECT_NE(copc.out.find("COPC: centre "), std::string::npos) << copc.out;
    EXPECT_NE(copc.out.find("COPC GPS time: "), std::string::npos) << copc.out;
    EXPECT_NE(copc.out.find("COPC hierarchy: 2 levels, 5 nodes with points in 1 page\n"), std::string::npos)
        << copc.out;
    EXPECT_NE(copc.out.find("  level 1: 4 nodes, "), std::string::npos) << copc.out;
    const auto las = RunCli({"info", scene.las.string()});
    ASSERT_EQ(las.exitCode, 0) << las.err;
    EXPECT_EQ(las.out.find("COPC"), std::string::npos) << las.out;

    // info --json: the same octree, its levels' points adding up to the file's; null for plain LAS.
    const auto json = RunCli({"info", "--json", scene.copc.string()});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const plenmark::test::JsonValue doc = plenmark::test::CJsonReader::Parse(json.out);
    const plenmark::test::JsonValue& octree = doc["copc"];
    ASSERT_EQ(octree.type, plenmark::test::JsonValue::Type::Object) << json.out;
    EXPECT_EQ(octree["center"].items.size(), 3u);
    EXPECT_GT(octree["half_size"].number, 0.0);
    EXPECT_EQ(octree["pages"].number, 1.0);
    ASSERT_EQ(octree["levels"].items.size(), 2u);
    EXPECT_EQ(octree["levels"].items[1]["nodes"].number, 4.0);
    double points = 0.0;
    for (const plenmark::test::JsonValue& level : octree["levels"].items) {
        points += level["points"].number;
    }
    EXPECT_EQ(points, doc["points"].number);
    const auto plain = RunCli({"info", "--json", scene.las.string()});
    EXPECT_EQ(plenmark::test::CJsonReader::Parse(plain.out)["copc"].type,
              plenmark::test::JsonValue::Type::Null);

    // A damaged hierarchy fails info with the reason, exit code 1.
    Bytes image = las::test::ReadFileBytes(scene.copc);
    const std::uint64_t root = las::test::GetU64(image, 429 + 40);
    las::test::PutU32(image, static_cast<std::size_t>(root) + 28, 0xFFFFFFF0u);
    const fs::path damaged = dir.path() / "damaged.copc.laz";
    las::test::WriteFileBytes(damaged, image);
    const auto refused = RunCli({"info", damaged.string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("ReadError::COPC hierarchy damaged: "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("point count -16"), std::string::npos) << refused.err;
}

// A classified COPC of a legacy cloud is written in the 1.4 format with the same fields; a cloud with
// wave packets is refused before any work, saying why, and nothing is written.
TEST(CopcCommand, LegacyCloudsGoToTheirOneFourFormatAndWavePacketsAreRefused)
{
    CTempDir dir;
    struct Case {
        int format;
        int exitCode;
        const char* said;
    };
    for (const Case& c : {Case{1, 0, "Point data format: 6\n"}, Case{2, 0, "Point data format: 7\n"},
                          Case{4, 1, "with wave packets, which COPC can't hold"}}) {
        SCOPED_TRACE(c.format);
        const fs::path input = dir.path() / ("in" + std::to_string(c.format) + ".las");
        const auto made = RunCli({"synth", input.string(), "--points", "20000", "--format",
                                  std::to_string(c.format), "--version", c.format >= 4 ? "1.3" : "1.2"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const fs::path output = dir.path() / ("out" + std::to_string(c.format) + ".copc.laz");
        const auto run = RunCli({"run", input.string(), "--quiet", "--classified", output.string()});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.exitCode != 0) {
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        const auto info = RunCli({"info", output.string()});
        EXPECT_NE(info.out.find(c.said), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("COPC hierarchy: "), std::string::npos) << info.out;
    }
}

// --bounds keeps the points in the box, of COPC (reading only some nodes) as of LAS; a classified
// output of a COPC input written as LAS is no COPC file.
TEST(CopcCommand, RunBoundsReadsTheBoxOfCopcAsOfLas)
{
    CTempDir dir;
    const SceneFiles scene = MakeScene(dir);
    const std::string box = "500040,5000030,500120,5000110";
    const fs::path fromCopc = dir.path() / "from-copc.las";
    const fs::path fromLas = dir.path() / "from-las.las";
    const auto copc =
        RunCli({"run", scene.copc.string(), "--bounds", box, "--classified", fromCopc.string(), "--quiet"});
    ASSERT_EQ(copc.exitCode, 0) << copc.err;
    const auto las =
        RunCli({"run", scene.las.string(), "--bounds", box, "--classified", fromLas.string(), "--quiet"});
    ASSERT_EQ(las.exitCode, 0) << las.err;
    const std::vector<Bytes> records = SortedRecordsWithoutClasses(fromLas);
    EXPECT_GT(records.size(), 1000u);
    EXPECT_LT(records.size(), 250'000u / 4);
    EXPECT_TRUE(records == SortedRecordsWithoutClasses(fromCopc));
    const auto info = RunCli({"info", fromCopc.string()});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out.find("\"copc\", record id 1,"), std::string::npos) << info.out;

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case refused[] = {
        {{"--bounds", "1,2,3"}, "four numbers MINX,MINY,MAXX,MAXY expected"},
        {{"--bounds", "1,2,3,0x10"}, "four numbers MINX,MINY,MAXX,MAXY expected"},
        {{"--bounds", "5,2,3,4"}, "each minimum must be at most its maximum"},
        {{"--bounds", "1,2,3,4", "--neighbours", dir.path().string()}, "can't be combined"},
    };
    for (const Case& c : refused) {
        std::vector<std::string> args = {"run", scene.las.string(), "--dtm-txt",
                                         (dir.path() / "x.txt").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = RunCli(args);
        EXPECT_EQ(run.exitCode, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// A real 1.4 tile cut into four: the first run with the other three as LAS and as COPC neighbours gives
// the same classified cloud and DTM.
TEST(CopcCommand, CopcNeighboursClassAsLasNeighbours)
{
    PLENMARK_REQUIRE_REAL_DATA();
    CTempDir dir;
    const fs::path tiles = dir.path() / "tiles";
    ASSERT_EQ(RunCli({"split", test::DataDir() + "/../laz/laz14_fmt6_Topography.laz", "--tile-size", "300",
                      "--out", tiles.string()})
                  .exitCode,
              0);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(tiles)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 4u);
    std::ofstream lasList(dir.path() / "las.txt");
    std::ofstream copcList(dir.path() / "copc.txt");
    for (std::size_t i = 1; i < files.size(); ++i) {
        las::CLasFile tile;
        las::test::ReadFromPath(tile, files[i].string(), 1);
        const std::string stem = files[i].stem().string();
        tile.Write((dir.path() / (stem + ".las")).string());
        tile.Write((dir.path() / (stem + ".copc.laz")).string());
        lasList << (dir.path() / (stem + ".las")).string() << "\n";
        copcList << (dir.path() / (stem + ".copc.laz")).string() << "\n";
    }
    lasList.close();
    copcList.close();
    for (const char* kind : {"las", "copc"}) {
        const std::string name(kind);
        const auto run =
            RunCli({"run", files[0].string(), "--neighbours", (dir.path() / (name + ".txt")).string(),
                    "--classified", (dir.path() / (name + "-out.las")).string(), "--dtm-txt",
                    (dir.path() / (name + "-dtm.txt")).string(), "--quiet"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(" of 3 files within "), std::string::npos) << run.out;
    }
    EXPECT_TRUE(las::test::ReadFileBytes(dir.path() / "las-out.las") ==
                las::test::ReadFileBytes(dir.path() / "copc-out.las"));
    EXPECT_TRUE(las::test::ReadFileBytes(dir.path() / "las-dtm.txt") ==
                las::test::ReadFileBytes(dir.path() / "copc-dtm.txt"));
}

} // namespace
} // namespace plenmark::cli
