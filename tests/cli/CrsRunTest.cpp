#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/CliTestSupport.h"
#include "las/CLasFile.h"
#include "las/FileUnits.h"
#include "las/LasCrs.h"
#include "support/LasTestSupport.h"
#include "synth/SyntheticLas.h"

namespace plenmark::cli {
namespace {

namespace fs = std::filesystem;
using las::test::CTempDir;
using test::ReadText;

std::string Scene(const fs::path& folder, int versionMinor, int format)
{
    synth::SyntheticLasOptions options;
    options.scene.points = 20'000;
    options.versionMinor = versionMinor;
    options.format = format;
    const std::string path = (folder / ("scene-1." + std::to_string(versionMinor) + ".las")).string();
    synth::WriteSyntheticLas(options, path);
    return path;
}

las::CrsInfo CrsOf(const std::string& path, std::uint16_t* globalEncoding = nullptr)
{
    las::CLasFile file;
    file.SetFileName(path);
    file.ReadHeader();
    file.ReadVLRs();
    if (globalEncoding) {
        *globalEncoding = file.GetHeader()->globalEncoding;
    }
    return las::ReadCrs(file);
}

// run --crs gives a cloud without one a CRS in every output: the LAS outputs as WKT (1.4) or GeoKeys
// (1.2), which info names as GDAL does, the GeoTIFF and the .prj beside the ASCII grid.
TEST(RunCrs, EveryOutputCarriesTheCrsGiven)
{
    CTempDir dir;
    struct Case {
        int minor;
        int format;
        las::CrsInfo::Kind kind;
    };
    for (const Case& c : {Case{2, 1, las::CrsInfo::Kind::GeoKeys}, Case{4, 6, las::CrsInfo::Kind::Wkt}}) {
        SCOPED_TRACE(c.minor);
        const std::string input = Scene(dir.path(), c.minor, c.format);
        const auto out = [&](const char* name) {
            return (dir.path() / (std::to_string(c.minor) + name)).string();
        };
        const test::CliRun run =
            test::RunCli({"run", input, "--quiet", "--crs", "EPSG:28992", "--classified", out("c.laz"),
                          "--dtm-las", out("d.las"), "--dtm-asc", out("d.asc"), "--dtm-tif", out("d.tif")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find("Written: " + out("d.prj")), std::string::npos) << run.out;
        for (const char* name : {"c.laz", "d.las"}) {
            SCOPED_TRACE(name);
            std::uint16_t encoding = 0;
            const las::CrsInfo crs = CrsOf(out(name), &encoding);
            EXPECT_EQ(crs.kind, c.kind);
            EXPECT_EQ((encoding & las::kWktGlobalEncodingBit) != 0, c.kind == las::CrsInfo::Kind::Wkt);
            EXPECT_EQ(las::ReadFileUnits(crs).horizontal, las::LengthUnit::Metre);
            const test::CliRun info = test::RunCli({"info", out(name)});
            ASSERT_EQ(info.exitCode, 0) << info.err;
            EXPECT_NE(
                info.out.find("\nCRS: Amersfoort / RD New\nEPSG: EPSG:28992\nHorizontal units: metre\n"),
                std::string::npos)
                << info.out;
        }
        EXPECT_EQ(ReadText(out("d.prj")).rfind("PROJCS[\"RD_New\"", 0), 0u) << ReadText(out("d.prj"));
        // The GeoTIFF's CRS is read back through the same module.
        EXPECT_NE(ReadText(out("d.tif")).find("Amersfoort"), std::string::npos);
    }
}

TEST(RunCrs, WithoutACrsTheGridStandsAloneAndABadSrsIsRefused)
{
    CTempDir dir;
    const std::string input = Scene(dir.path(), 2, 1);
    const std::string asc = (dir.path() / "d.asc").string();
    const test::CliRun alone = test::RunCli({"run", input, "--quiet", "--dtm-asc", asc});
    EXPECT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_EQ(alone.err,
              "Warning: No .prj beside " + asc + ": the cloud declares no CRS. Give the CRS with --crs.\n");
    EXPECT_TRUE(fs::exists(asc));
    EXPECT_FALSE(fs::exists(dir.path() / "d.prj"));

    const test::CliRun bad =
        test::RunCli({"run", input, "--quiet", "--crs", "EPSG:99999999", "--dtm-asc", asc});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--crs EPSG:99999999: GDAL can't read 'EPSG:99999999' as a CRS"),
              std::string::npos)
        << bad.err;
}

// Cell classes without a ground cell leave nothing to build a DTM from: the classified cloud and the DTM
// fail with the reason, the preview is still written, and the run exits 1.
TEST(RunCrs, NoGroundCellFailsTheOutputsThatNeedGround)
{
    CTempDir dir;
    const std::string input = Scene(dir.path(), 2, 1);
    const auto out = [&](const char* name) { return (dir.path() / name).string(); };
    const test::CliRun run =
        test::RunCli({"run", input, "--quiet", "--max-size", "0.1", "--classified", out("c.las"), "--dtm-txt",
                      out("d.txt"), "--preview", out("p.png")});
    EXPECT_EQ(run.exitCode, 1);
    for (const char* name : {"c.las", "d.txt"}) {
        EXPECT_NE(
            run.err.find("plenmark-cli: " + out(name) + ": no cell was classed ground (maximum size 0.1"),
            std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(out(name)));
    }
    EXPECT_NE(run.err.find("Try a larger --max-size"), std::string::npos);
    EXPECT_TRUE(fs::exists(out("p.png")));
}

} // namespace
} // namespace plenmark::cli
