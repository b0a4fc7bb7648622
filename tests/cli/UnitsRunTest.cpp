#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliTestSupport.h"
#include "las/CLasFile.h"
#include "las/FileUnits.h"
#include "las/LASPoints.h"
#include "support/LasTestSupport.h"
#include "synth/SyntheticLas.h"

namespace plenmark::cli {
namespace {

using las::LengthUnit;
using las::test::CTempDir;

// A unit and the lattices on which a coordinate is the same number of steps in metres and in it: a step
// of metres / 2^bits m is units / 2^bits in the unit, both exact binary fractions, and every coordinate
// of the scene (from 0, a few hundred metres wide) fits a float's 24 bits in both, so that the single
// precision the points are held in rounds neither.
// unitsMDifferences: the points --units m may class otherwise. The parameters are converted by a factor
// rounded to double, and in the US-foot scene Load's pit filling then raises one cell fewer (31 of 32): a
// comparison that is an exact tie in both units falls to the other side by the last bit. --auto, whose k
// and n are made from the scene itself, classes every point the same in both.
struct UnitLattice {
    LengthUnit unit;
    double metres;
    double units;
    int xyBits;
    int zBits;
    std::size_t unitsMDifferences;
};
constexpr UnitLattice kLattices[] = {
    {LengthUnit::Foot, 381.0, 1250.0, 15, 14, 0},          // 1250 ft = 381 m
    {LengthUnit::UsSurveyFoot, 1200.0, 3937.0, 15, 14, 8}, // 3937 US ft = 1200 m
};

// The synthetic scene written in unit (its GeoKeys saying so) or, for Metre, in metres, its coordinates
// moved onto the lattice.
std::string WriteScene(const std::filesystem::path& folder, const UnitLattice& lattice, bool inUnit)
{
    synth::SyntheticLasOptions options;
    options.scene.points = 40'000;
    options.scene.seed = 3;
    options.units = inUnit ? lattice.unit : LengthUnit::Metre;
    las::CLasFile file;
    synth::BuildSyntheticCloud(options, file);
    las::LASHeader& header = *file.GetHeader();
    const double xyStepMetres = std::ldexp(lattice.metres, -lattice.xyBits);
    const double zStepMetres = std::ldexp(lattice.metres, -lattice.zBits);
    const double perStep = inUnit ? lattice.units / lattice.metres : 1.0;
    // The scene's records are 0.01 m steps from its origin, whatever the unit.
    for (las::LASPoint* point : file.GetPointList()) {
        point->SetX(static_cast<std::int32_t>(std::lround(point->GetX() * 0.01 / xyStepMetres)));
        point->SetY(static_cast<std::int32_t>(std::lround(point->GetY() * 0.01 / xyStepMetres)));
        point->SetZ(static_cast<std::int32_t>(std::lround(point->GetZ() * 0.01 / zStepMetres)));
    }
    header.xScaleFactor = header.yScaleFactor = xyStepMetres * perStep;
    header.zScaleFactor = zStepMetres * perStep;
    header.xOffset = header.yOffset = header.zOffset = 0.0;
    std::int32_t low[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    std::int32_t high[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    for (const las::LASPoint* point : file.GetPointList()) {
        const std::int32_t raw[3] = {point->GetX(), point->GetY(), point->GetZ()};
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], raw[axis]);
            high[axis] = std::max(high[axis], raw[axis]);
        }
    }
    header.minX = low[0] * header.xScaleFactor;
    header.maxX = high[0] * header.xScaleFactor;
    header.minY = low[1] * header.yScaleFactor;
    header.maxY = high[1] * header.yScaleFactor;
    header.minZ = low[2] * header.zScaleFactor;
    header.maxZ = high[2] * header.zScaleFactor;
    const std::string path =
        (folder / (std::string(inUnit ? las::UnitSymbol(lattice.unit) : "m") + ".las")).string();
    file.Write(path);
    return path;
}

std::vector<std::uint8_t> Classes(const std::string& path)
{
    las::CLasFile file;
    file.SetFileName(path);
    file.ReadHeader();
    file.ReadVLRs();
    file.ReadPoints();
    std::vector<std::uint8_t> classes;
    for (const las::LASPoint* point : file.GetPointList()) {
        classes.push_back(point->GetClassification());
    }
    return classes;
}

std::size_t Differences(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    std::size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        n += a[i] != b[i] ? 1 : 0;
    }
    return n;
}

// The same scene in metres and in feet: --auto, whose rule is in metres, and --units m with the
// defaults class every point the same; the defaults alone, taken as feet, do not (and say so).
TEST(RunUnits, TheSameSceneInMetresAndInFeetIsClassedTheSame)
{
    for (const UnitLattice& lattice : kLattices) {
        SCOPED_TRACE(las::UnitName(lattice.unit));
        CTempDir dir;
        const std::string metres = WriteScene(dir.path(), lattice, false);
        const std::string feet = WriteScene(dir.path(), lattice, true);
        struct Mode {
            const char* name;
            std::vector<std::string> options;
            bool same;
            std::size_t differences;
        };
        const Mode modes[] = {
            {"auto", {"--auto"}, true, 0},
            {"units-m", {"--units", "m"}, true, lattice.unitsMDifferences},
            {"defaults", {}, false, 0},
        };
        for (const Mode& mode : modes) {
            SCOPED_TRACE(mode.name);
            std::vector<std::vector<std::uint8_t>> classes;
            for (const std::string& input : {metres, feet}) {
                const std::string output = input + "." + mode.name + ".classified.las";
                std::vector<std::string> args = {"run", input, "--quiet", "--classified", output};
                args.insert(args.end(), mode.options.begin(), mode.options.end());
                const test::CliRun run = test::RunCli(args);
                ASSERT_EQ(run.exitCode, 0) << run.err;
                // The warning on feet comes with the defaults taken as feet only.
                EXPECT_EQ(run.err.find("Warning: the cloud is in feet") != std::string::npos,
                          !mode.same && input == feet)
                    << run.err;
                classes.push_back(Classes(output));
            }
            ASSERT_EQ(classes[0].size(), 40'000u);
            if (mode.same) {
                EXPECT_EQ(Differences(classes[0], classes[1]), mode.differences);
            } else {
                EXPECT_GT(Differences(classes[0], classes[1]), 100u);
            }
        }
    }
}

} // namespace
} // namespace plenmark::cli
