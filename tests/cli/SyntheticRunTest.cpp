#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliTestSupport.h"
#include "export/DtmTextOutput.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"
#include "model/ModelOutputs.h"
#include "support/LasTestSupport.h"
#include "synth/SyntheticLas.h"

namespace plenmark::cli {
namespace {

namespace fs = std::filesystem;
using las::test::Bytes;
using las::test::CTempDir;
using las::test::DescribeDifference;
using las::test::ReadFileBytes;

// Every output of run on a scene the project makes itself, so that a clone without the real files still
// runs each writer through the command line: the LAS and text outputs equal what the core operations
// write for the same steps, the rasters and pictures are there and of their kind.
TEST(RunCommand, EveryOutputOfASyntheticScene)
{
    CTempDir dir;
    const std::string input = (dir.path() / "scene.las").string();
    synth::SyntheticLasOptions options;
    options.scene.points = 40'000;
    options.scene.seed = 7;
    options.format = 3;
    synth::WriteSyntheticLas(options, input);

    const auto out = [&](const char* name) { return (dir.path() / name).string(); };
    const test::CliRun run = test::RunCli(
        {"run", input, "--quiet", "--classified", out("classified.las"), "--dtm-las", out("dtm.las"),
         "--dtm-txt", out("dtm.txt"), "--dtm-asc", out("dtm.asc"), "--dtm-tif", out("dtm.tif"), "--dtm-png",
         out("dtm.png"), "--preview", out("view.png"), "--summary", out("summary.txt")});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // The same steps in process, with the shared defaults.
    model::CLidarModel model;
    model::LoadLas(model, input);
    ASSERT_NO_THROW(model::FilterSurface(model, 50.0, 0.05, 0.15));
    ASSERT_NO_THROW(model::ClassifyPoints(model, 0.25));
    ASSERT_NO_THROW(model::GenerateDtm(model, 0.05, 0.15));
    model::WriteClassifiedLas(model, out("classified-core.las"));
    model::WriteDtmLas(model, out("dtm-core.las"));
    model::WriteDtmText(model, out("dtm-core.txt"));
    model::WriteDtmAsciiGrid(model, out("dtm-core.asc"));

    for (const char* name : {"classified", "dtm"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DescribeDifference(ReadFileBytes(out((std::string(name) + "-core.las").c_str())),
                                     ReadFileBytes(out((std::string(name) + ".las").c_str()))),
                  "");
    }
    EXPECT_EQ(DescribeDifference(ReadFileBytes(out("dtm-core.txt")), ReadFileBytes(out("dtm.txt"))), "");
    EXPECT_EQ(DescribeDifference(ReadFileBytes(out("dtm-core.asc")), ReadFileBytes(out("dtm.asc"))), "");

    const Bytes tiff = ReadFileBytes(out("dtm.tif"));
    ASSERT_GE(tiff.size(), 4u);
    EXPECT_EQ(las::test::AsString(Bytes(tiff.begin(), tiff.begin() + 4)), std::string("II*\0", 4));
    for (const char* name : {"dtm.png", "view.png"}) {
        const Bytes png = ReadFileBytes(out(name));
        ASSERT_GE(png.size(), 8u) << name;
        EXPECT_EQ(las::test::AsString(Bytes(png.begin(), png.begin() + 8)), "\x89PNG\r\n\x1a\n") << name;
    }
    EXPECT_NE(las::test::AsString(ReadFileBytes(out("summary.txt"))).find("scene"), std::string::npos);
}

} // namespace
} // namespace plenmark::cli
