#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <string>

#include "cli/CliTestSupport.h"
#include "las/CLasFile.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"

namespace plenmark::cli {
namespace {

using las::test::CTempDir;
using test::CliRun;
using test::RunCli;

TEST(SynthCommand, WritesTheFormatAndVersionAskedFor)
{
    // The three arrays are indexed by format number, so the order of entries matters: format 3 has
    // 34 byte records with both GPS time and colour.
    const int recordLengths[] = {20, 28, 26, 34, 57, 63, 30, 36, 38};
    const bool hasGpsTime[] = {false, true, false, true, true, true, true, true, true};
    const bool hasColour[] = {false, false, true, true, false, true, false, true, true};
    for (int format = 0; format <= 8; ++format) {
        // The 1.4 formats exist only in 1.4 files; every format is made in 1.4.
        for (int minor = format >= 6 ? 4 : 0; minor <= 4; ++minor) {
            const std::string version = "1." + std::to_string(minor);
            SCOPED_TRACE("format " + std::to_string(format) + ", LAS " + version);
            CTempDir dir;
            const std::string path = (dir.path() / "scene.las").string();
            const CliRun run = RunCli({"synth", path, "--points", "2000", "--seed", "7", "--format",
                                       std::to_string(format), "--version", version});
            // An ASSERT, because the rest of the body reads the file and means nothing if the
            // command failed.
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.out, "Written: " + path + " (2000 points, format " + std::to_string(format) +
                                   ", LAS " + version + ", seed 7)\n");

            las::CLasFile file;
            test::ReadLas(file, path);
            const las::LASHeader& h = *file.GetHeader();
            EXPECT_EQ(h.versionMajor, 1);
            EXPECT_EQ(h.versionMinor, minor);
            EXPECT_EQ(h.pointDataFormatId, format);
            EXPECT_EQ(h.pointDataRecordLength, recordLengths[format]);
            // The offset check after this leaves no room for VLRs: points start at 229 in a 1.0
            // file (227 + 2), at 227 in 1.1 and 1.2, at 235 in 1.3 and at 375 in 1.4.
            EXPECT_EQ(h.headerSize, minor == 4 ? 375 : (minor == 3 ? 235 : 227));
            // A 1.0 file carries the start-of-point-data signature after its header.
            EXPECT_EQ(h.offsetToPointData, h.headerSize + (minor == 0 ? 2u : 0u));
            // The legacy counts of a 1.4 format stay 0; a 1.4 file counts in 64 bits as well.
            EXPECT_EQ(h.numberOfPointRecords, format < 6 ? 2000u : 0u);
            // PointCount has to find the total in whichever field holds it: format 3 in a 1.2 file
            // has it only in the legacy count, format 7 only in the 64-bit one.
            EXPECT_EQ(las::PointCount(h), 2000u);
            EXPECT_EQ(h.numberOfPointRecords64, minor == 4 ? 2000u : 0u);
            ASSERT_EQ(file.GetPointList().size(), 2000u);
            // How the points spread over the returns is left open. Only the sum is fixed, so a
            // point counted twice or not at all shows up as a total other than 2000.
            std::uint32_t byReturn = 0;
            for (std::uint32_t count : h.numberOfPointsByReturn) {
                byReturn += count;
            }
            EXPECT_EQ(byReturn, format < 6 ? 2000u : 0u);
            std::uint64_t byReturn64 = 0;
            for (std::uint64_t count : h.numberOfPointsByReturn64) {
                byReturn64 += count;
            }
            EXPECT_EQ(byReturn64, minor == 4 ? 2000u : 0u);
            EXPECT_EQ(h.xScaleFactor, 0.01);
            EXPECT_EQ(h.xOffset, 500000.0);
            EXPECT_EQ(h.yOffset, 5000000.0);

            // Starting from plus and minus infinity lets the first point set both ends of each
            // range.
            double minX = std::numeric_limits<double>::infinity();
            double maxX = -minX;
            double minY = minX;
            double maxY = -minX;
            std::set<int> classes;
            bool anyGpsTime = false;
            bool anyColour = false;
            for (const las::LASPoint* point : file.GetPointList()) {
                // Records hold integers: a stored 1234 becomes 1234 * 0.01 + 500000 = 500012.34.
                const double x = point->GetX() * h.xScaleFactor + h.xOffset;
                const double y = point->GetY() * h.yScaleFactor + h.yOffset;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
                classes.insert(point->GetClassification());
                // A single non-zero value sets the flag, since one point may well hold 0. In a
                // format without the field, every point has to read as 0.
                anyGpsTime = anyGpsTime || point->GetGpsTime() != 0.0;
                anyColour = anyColour || point->GetRed() != 0 || point->GetGreen() != 0;
            }
            // Compared without tolerance: the header bounds must come from the coordinates as
            // stored, after rounding to the scale, and not from finer values before it.
            EXPECT_EQ(h.minX, minX);
            EXPECT_EQ(h.maxX, maxX);
            EXPECT_EQ(h.minY, minY);
            EXPECT_EQ(h.maxY, maxY);
            EXPECT_GE(minX, 500000.0);
            EXPECT_GE(minY, 5000000.0);
            // True classes only: ground, vegetation, buildings and low points.
            EXPECT_TRUE(classes.count(2) == 1);
            for (int code : classes) {
                EXPECT_TRUE(code >= 2 && code <= 7) << code;
            }
            EXPECT_EQ(anyGpsTime, hasGpsTime[format]);
            EXPECT_EQ(anyColour, hasColour[format]);
        }
    }
}

TEST(SynthCommand, TheFormatsOf14AreWrittenAs14WithoutAVersionGiven)
{
    CTempDir dir;
    const std::string path = (dir.path() / "scene.las").string();
    // Neither version nor seed is passed, so the expected line shows the defaults, LAS 1.4 for
    // this format and seed 1.
    const CliRun run = RunCli({"synth", path, "--points", "500", "--format", "7"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Written: " + path + " (500 points, format 7, LAS 1.4, seed 1)\n");
    las::CLasFile file;
    test::ReadLas(file, path);
    EXPECT_EQ(file.GetHeader()->versionMinor, 4);
    EXPECT_EQ(las::PointCount(*file.GetHeader()), 500u);
}

TEST(SynthCommand, TheSeedAloneDecidesTheScene)
{
    CTempDir dir;
    // Uses EXPECT because an ASSERT returns without a value, which does not compile in a lambda
    // that returns the bytes.
    auto write = [&](const std::string& name, const std::string& seed) {
        const std::string path = (dir.path() / name).string();
        EXPECT_EQ(RunCli({"synth", path, "--points", "20000", "--seed", seed}).exitCode, 0);
        return las::test::ReadFileBytes(path);
    };
    const las::test::Bytes first = write("first.las", "5");
    // The two runs differ in file name alone, so the name must not end up in the file.
    EXPECT_EQ(las::test::DescribeDifference(first, write("again.las", "5")), "");
    // Guards against a seed that is accepted but ignored, which the comparison before would not
    // notice.
    EXPECT_NE(first, write("other.las", "6"));
}

TEST(SynthCommand, EachSceneKindIsItsOwnTheSameEveryTime)
{
    CTempDir dir;
    auto write = [&](const std::string& name, std::vector<std::string> options) {
        const std::string path = (dir.path() / name).string();
        options.insert(options.begin(), {"synth", path, "--points", "20000"});
        const CliRun run = RunCli(options);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return las::test::ReadFileBytes(path);
    };
    const las::test::Bytes town = write("town.las", {});
    EXPECT_EQ(town, write("named.las", {"--scene", "town"}));
    for (const char* kind : {"terraces", "banks", "slope-shrubs"}) {
        const las::test::Bytes scene = write(std::string(kind) + ".las", {"--scene", kind});
        EXPECT_EQ(
            las::test::DescribeDifference(scene, write(std::string(kind) + "-again.las", {"--scene", kind})),
            "");
        EXPECT_NE(scene, town) << kind;
        // Ground and the low vegetation the hillsides are made for.
        const las::test::Bytes classes = las::test::ClassificationBytes(scene);
        EXPECT_GT(std::count(classes.begin(), classes.end(), 2), 10000) << kind;
        EXPECT_GT(std::count(classes.begin(), classes.end(), 3), 200) << kind;
    }
    const CliRun unknown = RunCli({"synth", (dir.path() / "x.las").string(), "--scene", "city"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("The scene 'city' is not one of town, terraces, banks and slope-shrubs."),
              std::string::npos)
        << unknown.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.las"));
}

} // namespace
} // namespace plenmark::cli
