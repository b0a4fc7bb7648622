#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/CliTestSupport.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"

namespace plenmark::cli {
namespace {

using las::test::CTempDir;
using test::CliRun;
using test::RunCli;

// Writes a cloud of one point per classification byte, in that order.
std::string WriteClasses(const std::filesystem::path& path, const std::vector<std::uint8_t>& classes)
{
    test::CloudSpec spec;
    spec.maxX = static_cast<double>(classes.size());
    spec.maxY = 1.0;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        spec.points.push_back({static_cast<double>(i), 0.5, 100.0});
    }
    auto cloud = test::MakeCloud(spec);
    for (std::size_t i = 0; i < classes.size(); ++i) {
        cloud->GetPointList()[i]->SetClassification(classes[i]);
    }
    cloud->Write(path.string());
    return path.string();
}

TEST(EvalCommand, ASceneAgainstItselfHasNoErrors)
{
    CTempDir dir;
    const std::string scene = (dir.path() / "scene.las").string();
    ASSERT_EQ(RunCli({"synth", scene, "--points", "20000", "--seed", "3"}).exitCode, 0);
    const CliRun run = RunCli({"eval", scene, "--truth", scene});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with("points: 20000\n")) << run.out;
    EXPECT_TRUE(run.out.ends_with(
        "type I error: 0.00 %\ntype II error: 0.00 %\ntotal error: 0.00 %\nkappa: 1.0000\n"))
        << run.out;
}

TEST(EvalCommand, CountsGroundAgainstObjectsPointByPoint)
{
    CTempDir dir;
    // Six ground points (one flagged synthetic), four objects (building, vegetation, low point, key point).
    // Of the ground, points 2 and 4 are rejected (type I 2 / 6); of the objects, point 6 is accepted as
    // ground (type II 1 / 4); 3 of 10 wrong. Observed agreement 0.7, chance agreement
    // (6 * 5 + 4 * 5) / 100 = 0.5: kappa (0.7 - 0.5) / (1 - 0.5) = 0.4. A key-point flag on ground
    // (0x42) is still ground.
    const std::string truth = WriteClasses(dir.path() / "truth.las", {2, 2, 2, 0x22, 2, 2, 6, 5, 7, 8});
    const std::string result = WriteClasses(dir.path() / "result.las", {2, 2, 1, 0x42, 1, 2, 2, 1, 1, 1});
    const CliRun run = RunCli({"eval", result, "--truth", truth});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "points: 10\n"
                       "truth ground: 6, truth objects: 4\n"
                       "type I error: 33.33 %\n"
                       "type II error: 25.00 %\n"
                       "total error: 30.00 %\n"
                       "kappa: 0.4000\n");
}

TEST(EvalCommand, DifferentPointCountsAreRefused)
{
    CTempDir dir;
    const std::string truth = WriteClasses(dir.path() / "truth.las", {2, 2, 1});
    const std::string result = WriteClasses(dir.path() / "result.las", {2, 2, 1, 1});
    const CliRun run = RunCli({"eval", result, "--truth", truth});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "plenmark-cli: The result has 4 points and the truth 3; expected the same points in "
                       "the same order.\n");
}

} // namespace
} // namespace plenmark::cli
