#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CliTestSupport.h"
#include "support/LasTestSupport.h"

namespace plenmark::cli {
namespace {

using las::test::CTempDir;
using test::RunCli;

// A DTM LAS of a cloud with waveform packets can't be made: run refuses it on the header, before Load
// (no "Grid:" line, no file), naming the format and what can carry it; every other format is written.
TEST(RunDtmLasFormat, FormatsWithWaveformPacketsAreRefusedBeforeAnyWork)
{
    for (int format = 0; format <= 8; ++format) {
        SCOPED_TRACE("format " + std::to_string(format));
        CTempDir dir;
        const std::string input = (dir.path() / "scene.las").string();
        ASSERT_EQ(RunCli({"synth", input, "--points", "3000", "--format", std::to_string(format)}).exitCode,
                  0);
        const std::string dtmLas = (dir.path() / "scene_DTM.las").string();
        const std::string dtmText = (dir.path() / "scene_DTM.txt").string();
        const test::CliRun run = RunCli({"run", input, "--dtm-las", dtmLas, "--dtm-txt", dtmText, "--quiet"});
        if (format == 4 || format == 5) {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "plenmark-cli: " + input + ": Unknown point format for the DTM LAS " + dtmLas +
                                   ": the cloud has point format " + std::to_string(format) +
                                   ", with waveform packets; --dtm-las writes point formats 0 to 3 and 6 "
                                   "to 8, --dtm-txt, --dtm-tif, --dtm-asc and --dtm-png any format.\n");
            EXPECT_EQ(dir.Files(), std::vector<std::string>{"scene.las"});
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(dir.Files(), (std::vector<std::string>{"scene.las", "scene_DTM.las", "scene_DTM.txt"}));
        }
    }
}

// Without a DTM LAS, such a cloud runs as any other.
TEST(RunDtmLasFormat, OtherOutputsTakeEveryFormat)
{
    CTempDir dir;
    const std::string input = (dir.path() / "scene.las").string();
    ASSERT_EQ(RunCli({"synth", input, "--points", "3000", "--format", "5"}).exitCode, 0);
    const std::string dtmText = (dir.path() / "scene_DTM.txt").string();
    const test::CliRun run = RunCli({"run", input, "--dtm-txt", dtmText, "--quiet"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"scene.las", "scene_DTM.txt"}));
}

} // namespace
} // namespace plenmark::cli
