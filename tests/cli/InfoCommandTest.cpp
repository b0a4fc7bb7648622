#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/CliTestSupport.h"
#include "support/RealData.h"

namespace plenmark::cli {
namespace {

using test::CliRun;
using test::RunCli;

// The macro has to be a string literal set by the build. Expected texts repeat the paths built
// from it, since the command prints them as given.
const std::string kDataDir = PLENMARK_DATA_DIR;

TEST(InfoCommandTest, PrintsWhatAnOperatorChecksFirst)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const std::string path = kDataDir + "/las10_fmt1_Example.las";
    const CliRun run = RunCli({"info", path});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "File: " + path +
                           "\n"
                           "Version: 1.0\n"
                           "Header size: 227\n"
                           "Offset to point data: 405\n"
                           "Point data format: 1\n"
                           "Point data record length: 28\n"
                           "Number of point records: 30\n"
                           "Points by return: 26 4 0 0 0\n"
                           "Scale: 0.001 0.001 0.001\n"
                           "Offset: 600000 6500000 -0\n"
                           "Min: 339002.889 5248000.001 973.145\n"
                           "Max: 339015.116 5248001.244 978.345\n"
                           "VLRs: 2\n"
                           "  0: user id \"LASF_Projection\", record id 34735, 40 bytes, "
                           "\"by LAStools of rapidlasso GmbH\"\n"
                           "  1: user id \"LAStools\", record id 10, 28 bytes, \"tile without buffer \"\n"
                           "Waveform data file: none\n"
                           "CRS: NAD83 / UTM zone 17N + unknown\n"
                           "EPSG: EPSG:26917\n"
                           "Horizontal units: metre\n"
                           "Vertical units: metre\n"
                           "Points per class:\n"
                           "  1 Unclassified: 27\n"
                           "  2 Ground: 3\n"
                           "Cell size: 0.711762155907137 m\n"
                           "Grid: 18 rows (along X) x 2 columns (along Y)\n"
                           "Cells that held a point: 8 of 36 (22.2 %)\n"
                           "Cells raised by pit filling: 8\n");
}

// Stdout is checked in part and stderr in full, so an empty err also demands that no warning
// appears.
struct InfoCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> outLines; // lines that must appear in the output
    std::string err;                   // the whole error output
};

TEST(InfoCommandTest, FilesOfEveryKindAndFailures)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const std::string waveform = kDataDir + "/las13_fmt4_simple1_3_internal_waveform.las";
    const std::string infoUsage = "plenmark-cli: info needs a file, a folder or a pattern; none was given.\n"
                                  "Usage: plenmark-cli info FILE.las... [--suggest] [--json]\n"
                                  "Run 'plenmark-cli info --help' for the options.\n";
    const std::vector<InfoCase> cases = {
        {"extra record bytes",
         {"info", kDataDir + "/las12_fmt1_MixedConifer_rl36.las"},
         0,
         {"Point data record length: 36 (28 of the format, 8 extra bytes)", "  11 Reserved: 5",
          "  2 Ground: 5820"},
         ""},
        {"bytes before the points without VLRs",
         {"info", kDataDir + "/las12_fmt3_autzen-thin_novlr_gap108.las"},
         0,
         {"VLRs: 1", "  0: 108 bytes between header and points, no VLR header"},
         ""},
        {"waveform data inside the file", {"info", waveform}, 0, {"Waveform data file: " + waveform}, ""},
        {"no points",
         {"info", kDataDir + "/las12_fmt3_no-points.las"},
         0,
         {"Number of point records: 0", "Points per class:", "Grid: none: The point cloud has no points."},
         ""},
        {"no extent",
         {"info", kDataDir + "/las10_fmt1_TO_core_last_clip.las"},
         0,
         {"Grid: none: The point cloud has no extent in Y (Min Y 4834500, Max Y 4834500)."},
         ""},
        {"LAZ",
         {"info", kDataDir + "/laz12_fmt3_simple.laz"},
         0,
         {"Point data format: 3",
          "Compression: LAZ, point-wise, chunks of 50000 points, 1 chunk; items (type/size/version) 6/20/v2 "
          "7/8/v2 "
          "8/6/v2",
          "  2 Ground: 276"},
         ""},
        {"layered LAZ of LAS 1.4",
         {"info", kDataDir + "/../laz/laz14_fmt7_autzen_trim.laz"},
         0,
         {"Point data format: 7", "Compression: LAZ, layered, chunks of 50000 points, 3 chunks; items "
                                  "(type/size/version) 10/30/v3 11/6/v3"},
         ""},
        {"LAS 1.4 format 6 with an EVLR",
         {"info", kDataDir + "/las14_fmt6_1_4_w_evlr.las"},
         0,
         {"Version: 1.4", "Point data format: 6", "Number of point records: 0",
          "Number of point records (64-bit): 1000",
          "Points by return (64-bit): 974 23 2 1 0 0 0 0 0 0 0 0 0 0 0", "EVLRs: 1",
          "  0: user id \"pylastest\", record id 42, 16 bytes, \"just a test evlr\"", "  2 Ground: 1000"},
         ""},
        {"LAS 1.4 format 10, whole class bytes",
         {"info", kDataDir + "/las14_fmt10_pdrf10-1.4.las"},
         0,
         {"Point data record length: 71 (67 of the format, 4 extra bytes)", "EVLRs: 0",
          "  12 Overlap Points: 6", "  40 Reserved: 11"},
         ""},
        {"points missing",
         {"info", kDataDir + "/las12_fmt3_1.2-with-color-clipped_truncated.las"},
         1,
         {},
         "plenmark-cli: " + kDataDir +
             "/las12_fmt3_1.2-with-color-clipped_truncated.las: ReadError::LAS Points: the file ends after "
             "1064 "
             "of 1065 point records (record 1065 would start at byte 36405)\n"},
        {"missing file",
         {"info", kDataDir + "/no-such-file.las"},
         1,
         {},
         "plenmark-cli: " + kDataDir +
             "/no-such-file.las: ReadError::File could not be open. (No such file or directory)\n"},
        {"no file given", {"info"}, 2, {}, infoUsage},
        {"two files given, neither there",
         {"info", "a.las", "b.las"},
         1,
         {},
         "plenmark-cli: a.las: ReadError::File could not be open. (No such file or directory)\n"
         "plenmark-cli: b.las: ReadError::File could not be open. (No such file or directory)\n"},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, c.err);
        for (const std::string& line : c.outLines) {
            EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << "missing line: " << line << "\nin:\n"
                                                                    << run.out;
        }
        if (c.exitCode != 0) {
            EXPECT_EQ(run.out, "");
        }
    }
}

} // namespace
} // namespace plenmark::cli
