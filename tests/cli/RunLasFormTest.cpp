#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CliTestSupport.h"
#include "las/CLasFile.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"

namespace plenmark::cli {
namespace {

using las::test::CTempDir;
using test::RunCli;

// The class code of every point of the LAS or LAZ file at path.
std::vector<int> ClassesOf(const std::string& path)
{
    las::CLasFile file;
    test::ReadLas(file, path);
    const int mask = file.GetHeader()->pointDataFormatId < las::kFirstLas14PointFormat ? 0x1F : 0xFF;
    std::vector<int> classes;
    for (const las::LASPoint* point : file.GetPointList()) {
        classes.push_back(point->GetClassification() & mask);
    }
    return classes;
}

// --las-version and --point-format give the classified cloud in that form, its points classed as the
// plain run classes them, and say on stderr what the form drops.
TEST(RunLasForm, TheClassifiedCloudComesInTheFormAskedFor)
{
    CTempDir dir;
    const std::string input = (dir.path() / "scene.las").string();
    ASSERT_EQ(RunCli({"synth", input, "--points", "20000", "--format", "3", "--version", "1.2"}).exitCode, 0);
    const std::string plain = (dir.path() / "plain.las").string();
    ASSERT_EQ(RunCli({"run", input, "--classified", plain, "--quiet"}).exitCode, 0);

    struct FormRun {
        std::vector<std::string> options;
        const char* name;
        int versionMinor;
        int format;
        std::string warnings;
    };
    const std::string droppedColours =
        "Warning: " + (dir.path() / "f1.laz").string() +
        ": the colours (red, green, blue) are dropped: point format 1 has none.\n";
    const FormRun runs[] = {
        {{"--las-version", "1.4", "--point-format", "7"}, "f7.laz", 4, 7, ""},
        {{"--las-version", "1.4"}, "v14.las", 4, 3, ""},
        {{"--las-version", "1.3"}, "v13.las", 3, 3, ""},
        {{"--point-format", "1"}, "f1.laz", 2, 1, droppedColours},
        {{"--las-version", "1.2", "--point-format", "3"}, "same.las", 2, 3, ""},
    };
    for (const FormRun& form : runs) {
        SCOPED_TRACE(form.name);
        const std::string output = (dir.path() / form.name).string();
        std::vector<std::string> args = {"run", input, "--classified", output, "--quiet"};
        args.insert(args.end(), form.options.begin(), form.options.end());
        const test::CliRun run = RunCli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, form.warnings);
        las::CLasFile file;
        test::ReadLas(file, output);
        EXPECT_EQ(file.GetHeader()->versionMinor, form.versionMinor);
        EXPECT_EQ(file.GetHeader()->pointDataFormatId, form.format);
        EXPECT_EQ(ClassesOf(output), ClassesOf(plain));
    }
    // The cloud's own form is the plain run's file, byte for byte.
    EXPECT_EQ(las::test::DescribeDifference(las::test::ReadFileBytes(plain),
                                            las::test::ReadFileBytes(dir.path() / "same.las")),
              "");
}

// A form that can't hold the cloud is refused on the header before any work, saying what would do; an
// option that can't be used is a usage error. No file is written either way.
TEST(RunLasForm, FormsThatCantBeWrittenAreRefusedBeforeAnyWork)
{
    struct Refusal {
        const char* format;
        const char* version;
        std::vector<std::string> options;
        int exitCode;
        std::string says;
    };
    const Refusal refusals[] = {
        {"6",
         "1.4",
         {"--las-version", "1.2"},
         1,
         "point format 6 can't be written as LAS 1.2: it needs LAS 1.4 or later. Give --point-format 1 as "
         "well.\n"},
        {"3",
         "1.2",
         {"--point-format", "8"},
         1,
         "point format 8 can't be written as LAS 1.2: it needs LAS 1.4 or later. Give --las-version 1.4 as "
         "well.\n"},
        {"5",
         "1.3",
         {"--point-format", "3"},
         1,
         "point format 5 carries wave packets, which point format 3 can't hold: the points would lose their "
         "waveforms (formats 4, 5, 9 and 10 hold them).\n"},
        {"5",
         "1.3",
         {"--las-version", "1.2"},
         1,
         "point format 5 can't be written as LAS 1.2: it needs LAS 1.3 or later.\n"},
        {"3",
         "1.2",
         {"--las-version", "1.1"},
         2,
         "plenmark-cli: --las-version takes 1.2, 1.3 or 1.4, not '1.1'\n"},
        {"3", "1.2", {"--point-format", "11"}, 2, "point-format"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.options.back());
        CTempDir dir;
        const std::string input = (dir.path() / "scene.las").string();
        ASSERT_EQ(RunCli({"synth", input, "--points", "3000", "--format", refusal.format, "--version",
                          refusal.version})
                      .exitCode,
                  0);
        std::vector<std::string> args = {"run", input, "--classified", (dir.path() / "out.las").string(),
                                         "--quiet"};
        args.insert(args.end(), refusal.options.begin(), refusal.options.end());
        const test::CliRun run = RunCli(args);
        EXPECT_EQ(run.exitCode, refusal.exitCode);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(refusal.says), std::string::npos) << run.err;
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"scene.las"});
    }
    // The options set the classified cloud's form and nothing else.
    CTempDir dir;
    const std::string input = (dir.path() / "scene.las").string();
    ASSERT_EQ(RunCli({"synth", input, "--points", "3000"}).exitCode, 0);
    const test::CliRun run =
        RunCli({"run", input, "--dtm-txt", (dir.path() / "dtm.txt").string(), "--point-format", "7"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "plenmark-cli: --las-version and --point-format set the form of the classified cloud: "
                       "name it with --classified OUT.las\n");
}

} // namespace
} // namespace plenmark::cli
