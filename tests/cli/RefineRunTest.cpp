#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliTestSupport.h"
#include "las/ClassCodes.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"
#include "support/RealData.h"
#include "synth/FilterEvaluation.h"
#include "synth/SyntheticLas.h"

namespace plenmark::cli {
namespace {

namespace fs = std::filesystem;
using las::test::ClassificationBytes;
using las::test::CTempDir;
using las::test::ReadFileBytes;
using test::RunCli;

std::string MakeScene(const CTempDir& dir, synth::SceneKind kind, std::uint64_t points, const char* name)
{
    const std::string path = (dir.path() / name).string();
    synth::SyntheticLasOptions options;
    options.scene.points = points;
    options.scene.kind = kind;
    synth::WriteSyntheticLas(options, path);
    return path;
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> options;
    const char* message;
};

const RefusedCase kRefusedCases[] = {
    {"ASettingWithoutRefine",
     {"--refine-angle", "10", "--classified", "OUT.las"},
     "--refine-angle needs --refine."},
    {"PointsDtmWithoutRefine",
     {"--dtm-from-points", "--dtm-txt", "OUT.txt"},
     "--dtm-from-points needs --refine."},
    {"RefineForTheCellsAlone",
     {"--refine", "--dtm-txt", "OUT.txt"},
     "--refine changes the classes of the points"},
    {"PointsDtmWithoutADtm",
     {"--refine", "--dtm-from-points", "--classified", "OUT.las"},
     "--dtm-from-points needs a DTM output"},
    {"AnAngleAboveARightAngle",
     {"--refine", "--refine-angle", "91", "--classified", "OUT.las"},
     "at most 90 degrees"},
    {"ANegativeDistance",
     {"--refine", "--refine-distance", "-1", "--classified", "OUT.las"},
     "refine-distance"},
};

class RefineOptions : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefineOptions, ThatCantWorkAreRefusedBeforeAnyWork)
{
    CTempDir dir;
    const std::string input = MakeScene(dir, synth::SceneKind::Town, 2000, "in.las");
    std::vector<std::string> args = {"run", input, "--quiet"};
    for (const std::string& option : GetParam().options) {
        args.push_back(option.find("OUT") == 0 ? (dir.path() / option).string() : option);
    }
    const test::CliRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir.path() / "OUT.las"));
    EXPECT_FALSE(fs::exists(dir.path() / "OUT.txt"));
}

INSTANTIATE_TEST_SUITE_P(RunCommand, RefineOptions, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

double Kappa(const std::string& result, const std::string& truth)
{
    const las::test::Bytes classes = ClassificationBytes(ReadFileBytes(result));
    const las::test::Bytes truths = ClassificationBytes(ReadFileBytes(truth));
    EXPECT_EQ(classes.size(), truths.size());
    synth::ConfusionCounts counts;
    for (std::size_t i = 0; i < classes.size() && i < truths.size(); ++i) {
        counts.Add(truths[i] == las::kGroundClass, classes[i] == las::kGroundClass);
    }
    return synth::ComputeFilterErrors(counts).kappa;
}

// The hillsides where the cells' DTM leaves errors that the points can mend: the refinement must not
// lose against the cells' classes on any of them.
// --verbose names the refinement's settings as used, with their units, among the details on stderr; a run
// without --refine has no such line.
TEST(RunCommand, VerboseNamesTheRefinementsSettings)
{
    CTempDir dir;
    const std::string input = MakeScene(dir, synth::SceneKind::Terraces, 5'000, "scene.las");
    const std::string output = (dir.path() / "out.las").string();
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"the defaults",
         {"--refine"},
         "Refinement: distance 1.5 height units, angle 20 degrees, 4 iterations, removal 0.5 height units, "
         "slope 0.5 (a factor)\n"},
        {"each given",
         {"--refine", "--refine-distance", "2.25", "--refine-angle", "12.5", "--refine-iterations", "0",
          "--refine-removal", "0.75", "--refine-slope", "1.5"},
         "Refinement: distance 2.25 height units, angle 12.5 degrees, 0 iterations, removal 0.75 height "
         "units, slope 1.5 (a factor)\n"},
        {"without --refine", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"run", input, "--verbose", "--classified", output};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const test::CliRun run = RunCli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (c.line == nullptr) {
            EXPECT_EQ(run.err.find("Refinement:"), std::string::npos) << run.err;
        } else {
            EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
        }
    }
}

TEST(RunCommand, RefiningHoldsOrImprovesTheClassesOnEveryHillsideScene)
{
    for (const synth::SceneKind kind :
         {synth::SceneKind::Terraces, synth::SceneKind::Banks, synth::SceneKind::SlopeShrubs}) {
        CTempDir dir;
        const std::string input = MakeScene(dir, kind, 100'000, "scene.las");
        const std::string cells = (dir.path() / "cells.las").string();
        const std::string refined = (dir.path() / "refined.las").string();
        ASSERT_EQ(RunCli({"run", input, "--auto", "--quiet", "--classified", cells}).exitCode, 0);
        ASSERT_EQ(RunCli({"run", input, "--auto", "--refine", "--quiet", "--classified", refined}).exitCode,
                  0);
        const double before = Kappa(cells, input);
        const double after = Kappa(refined, input);
        EXPECT_GE(after, before) << "scene " << static_cast<int>(kind);
        EXPECT_NE(ClassificationBytes(ReadFileBytes(cells)), ClassificationBytes(ReadFileBytes(refined)));
    }
}

TEST(RunCommand, TheDtmStaysThatOfTheCellsUnlessMadeFromThePoints)
{
    CTempDir dir;
    const std::string input = MakeScene(dir, synth::SceneKind::Banks, 60'000, "scene.las");
    const auto out = [&](const char* name) { return (dir.path() / name).string(); };
    ASSERT_EQ(
        RunCli({"run", input, "--quiet", "--classified", out("plain.las"), "--dtm-txt", out("plain.txt")})
            .exitCode,
        0);
    const test::CliRun refinedRun = RunCli({"run", input, "--quiet", "--refine", "--classified",
                                            out("refined.las"), "--dtm-txt", out("refined.txt")});
    ASSERT_EQ(refinedRun.exitCode, 0) << refinedRun.err;
    // The settings it ran with, as the defaults in metres, since the file is in metres.
    EXPECT_NE(
        refinedRun.out.find(" non-ground (distance 1.5, angle 20 degrees, 4 rounds, removal 0.5, slope 0.5; "
                            "lengths in file units)\n"),
        std::string::npos)
        << refinedRun.out;
    ASSERT_EQ(RunCli({"run", input, "--quiet", "--refine", "--dtm-from-points", "--classified",
                      out("points.las"), "--dtm-txt", out("points.txt")})
                  .exitCode,
              0);
    EXPECT_EQ(ReadFileBytes(out("plain.txt")), ReadFileBytes(out("refined.txt")));
    EXPECT_NE(ReadFileBytes(out("plain.las")), ReadFileBytes(out("refined.las")));
    EXPECT_EQ(ReadFileBytes(out("refined.las")), ReadFileBytes(out("points.las")));
    // The same lattice, other heights, close to the cells' own.
    const std::vector<std::string> cells = test::Lines(las::test::AsString(ReadFileBytes(out("plain.txt"))));
    const std::vector<std::string> points =
        test::Lines(las::test::AsString(ReadFileBytes(out("points.txt"))));
    ASSERT_EQ(cells.size(), points.size());
    EXPECT_EQ(cells[0], points[0]);
    std::size_t differ = 0;
    double sum = 0.0;
    for (std::size_t i = 1; i < cells.size(); ++i) {
        const double cellZ = std::stod(cells[i].substr(cells[i].rfind(';') + 1));
        const double pointZ = std::stod(points[i].substr(points[i].rfind(';') + 1));
        EXPECT_EQ(cells[i].substr(0, cells[i].rfind(';')), points[i].substr(0, points[i].rfind(';')));
        differ += cellZ != pointZ ? 1 : 0;
        sum += std::fabs(cellZ - pointZ);
    }
    EXPECT_GT(differ, (cells.size() - 1) / 2);
    // Within a cell the points lie up to half a cell from its centre, on banks of 63 degrees.
    EXPECT_LT(sum / static_cast<double>(cells.size() - 1), 0.5);
}

// Every output of a refined run, with the DTM from the points, for 1, 2 and 7 threads: on a scene made
// here and on every real file that runs.
TEST(RunCommand, TheThreadCountChangesNoByteOfARefinedRun)
{
    CTempDir dir;
    std::vector<std::string> inputs = {MakeScene(dir, synth::SceneKind::Terraces, 150'000, "scene.las")};
    if (test::HaveRealData()) {
        for (const std::string& file : test::RealLasFiles()) {
            inputs.push_back(file);
        }
    } else {
        std::cout << test::MissingRealDataLine() << " (the synthetic scene alone is run)\n";
    }
    for (const std::string& input : inputs) {
        std::vector<las::test::Bytes> first;
        int firstExit = -1;
        for (const int threads : {1, 2, 7}) {
            const std::string tag = std::to_string(threads);
            const std::vector<std::string> files = {(dir.path() / ("c" + tag + ".las")).string(),
                                                    (dir.path() / ("d" + tag + ".txt")).string()};
            const test::CliRun run =
                RunCli({"run", input, "--quiet", "--auto", "--refine", "--dtm-from-points", "--threads", tag,
                        "--classified", files[0], "--dtm-txt", files[1]});
            std::vector<las::test::Bytes> bytes;
            for (const std::string& file : files) {
                bytes.push_back(fs::exists(file) ? ReadFileBytes(file) : las::test::Bytes{});
                fs::remove(file);
            }
            if (threads == 1) {
                first = bytes;
                firstExit = run.exitCode;
            } else {
                EXPECT_EQ(run.exitCode, firstExit) << input << ", " << threads << " threads";
                EXPECT_TRUE(bytes == first) << input << ", " << threads << " threads";
            }
        }
    }
}

} // namespace
} // namespace plenmark::cli
