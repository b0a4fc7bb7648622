#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/CProgressReporter.h"
#include "cli/CliTestSupport.h"
#include "cli/InputFiles.h"
#include "support/LasTestSupport.h"

namespace plenmark::cli {
namespace {

using las::test::CTempDir;
using test::CliRun;
using test::Lines;
using test::ReadText;
using test::RunCli;

// Three small scenes and a copy of the first cut short in its points, in dir/in.
struct Inputs {
    std::string a, b, c, damaged;
};

Inputs WriteInputs(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir / "in");
    const Inputs inputs{(dir / "in" / "a.las").string(), (dir / "in" / "b.las").string(),
                        (dir / "in" / "c.las").string(), (dir / "in" / "damaged.las").string()};
    EXPECT_EQ(RunCli({"synth", inputs.a, "--points", "3000", "--seed", "1"}).exitCode, 0);
    EXPECT_EQ(RunCli({"synth", inputs.b, "--points", "4000", "--seed", "2"}).exitCode, 0);
    EXPECT_EQ(RunCli({"synth", inputs.c, "--points", "5000", "--seed", "3", "--format", "3"}).exitCode, 0);
    const std::string bytes = ReadText(inputs.a);
    std::ofstream(inputs.damaged, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    return inputs;
}

TEST(RunManyInputs, EachInputWritesItsOutputsAsAloneAndADamagedOneFailsOnly)
{
    CTempDir dir;
    const Inputs in = WriteInputs(dir.path());
    const std::string outDir = (dir.path() / "out").string();
    const std::vector<std::string> outputs = {"--classified",
                                              "{stem}_classified.laz",
                                              "--dtm-txt",
                                              "_dtm.txt",
                                              "--dtm-asc",
                                              "{stem}.asc",
                                              "--summary",
                                              ".summary",
                                              "--quiet",
                                              "--max-size",
                                              "10"};
    std::vector<std::string> args = {"run", in.a, in.damaged, in.b, in.c, "--out-dir", outDir};
    args.insert(args.end(), outputs.begin(), outputs.end());
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // The damaged input's one line, and nothing else but warnings (no CRS for a .prj): the others were
    // written whole.
    std::vector<std::string> failures;
    for (const std::string& line : Lines(run.err)) {
        if (!line.starts_with("Warning: ")) {
            failures.push_back(line);
        }
    }
    ASSERT_EQ(failures.size(), 1u) << run.err;
    EXPECT_TRUE(failures[0].starts_with("plenmark-cli: " + in.damaged +
                                        ": ReadError::LAS Points: the file ends after "))
        << run.err;
    std::vector<std::string> expected;
    for (const std::string stem : {"a", "b", "c"}) {
        for (const char* suffix : {"_classified.laz", "_dtm.txt", ".asc", ".summary"}) {
            expected.push_back(stem + suffix);
        }
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(outDir)) {
        written.push_back(entry.path().filename().string());
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, expected);
    // Each input has its lines, its summary among them, and the run a last line naming what failed.
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Input 1 of 4: " + in.a);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Input 2 of 4: " + in.damaged), lines.end());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("Summary: "); }),
              3);
    EXPECT_EQ(lines.back(), "Inputs: 3 of 4 done; failed: " + in.damaged);

    // The files are those of each input run alone, whatever ran before it in the same process.
    for (const auto& [input, stem] : {std::pair{in.a, std::string("a")}, std::pair{in.b, std::string("b")},
                                      std::pair{in.c, std::string("c")}}) {
        SCOPED_TRACE(stem);
        const std::filesystem::path alone = dir.path() / ("alone_" + stem);
        std::filesystem::create_directories(alone);
        const CliRun single =
            RunCli({"run", input, "--quiet", "--max-size", "10", "--classified", (alone / "c.laz").string(),
                    "--dtm-txt", (alone / "d.txt").string(), "--dtm-asc", (alone / "d.asc").string()});
        ASSERT_EQ(single.exitCode, 0) << single.err;
        EXPECT_TRUE(ReadText(alone / "c.laz") == ReadText(outDir + "/" + stem + "_classified.laz"));
        EXPECT_TRUE(ReadText(alone / "d.txt") == ReadText(outDir + "/" + stem + "_dtm.txt"));
        EXPECT_TRUE(ReadText(alone / "d.asc") == ReadText(outDir + "/" + stem + ".asc"));
    }

    // A folder and a list name the same inputs; without the damaged one every input succeeds.
    std::filesystem::remove(in.damaged);
    const std::string list = (dir.path() / "in" / "list.txt").string();
    std::ofstream(list) << "c.las\na.las\n";
    const CliRun listed =
        RunCli({"run", "@" + list, "--dtm-txt", "_listed.txt", "--out-dir", outDir, "--quiet"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_TRUE(std::filesystem::exists(outDir + "/c_listed.txt"));
    EXPECT_EQ(Lines(listed.out).back(), "Inputs: 2 of 2 done");
    const CliRun folder = RunCli({"run", (dir.path() / "in").string(), "--dtm-txt", "{stem}_folder.txt",
                                  "--out-dir", outDir, "--quiet"});
    EXPECT_EQ(folder.exitCode, 0) << folder.err;
    EXPECT_EQ(Lines(folder.out).front(), "Input 1 of 3: " + in.a);
}

TEST(RunManyInputs, ACommandLineThatCantNameEveryOutputIsRefusedBeforeAnyWork)
{
    CTempDir dir;
    const Inputs in = WriteInputs(dir.path());
    const std::string out = (dir.path() / "out").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err; // the whole text, or its start followed by "..."
    };
    const std::vector<Case> cases = {
        {"no input",
         {"run", "--dtm-txt", "d.txt"},
         "plenmark-cli: run needs an input: a LAS or LAZ file, a folder of them or @LIST; none was "
         "given.\nUsage: plenmark-cli run ..."},
        {"one name for several inputs",
         {"run", in.a, in.b, "--dtm-txt", out + "/dtm.txt"},
         "plenmark-cli: With several inputs, --dtm-txt takes a name with {stem} (say {stem}_dtm-txt.txt) or "
         "a suffix "
         "that begins with _, - or . (say _dtm-txt.txt); '" +
             out + "/dtm.txt' would name one file for every input.\n"},
        {"a suffix that is a name",
         {"run", in.a, in.b, "--dtm-txt", "dtm.txt"},
         "plenmark-cli: With several inputs, --dtm-txt takes a name with {stem}..."},
        {"the same input twice",
         {"run", in.a, in.a, "--dtm-txt", out + "/{stem}.txt"},
         "plenmark-cli: The outputs --dtm-txt " + out + "/a.txt and --dtm-txt " + out +
             "/a.txt are the same file..."},
        {"an output that is another input",
         {"run", in.a, in.b, "--dtm-txt", "{stem}", "--out-dir", dir.path().string() + "/in/../in",
          "--classified", "{stem}.las"},
         "plenmark-cli: The output --classified " + dir.path().string() +
             "/in/../in/a.las is the input file " + in.a + "..."},
        {"a log that is an input",
         {"run", in.a, "--dtm-txt", out + "/d.txt", "--log", in.a},
         "plenmark-cli: The output --log " + in.a + " is the input file..."},
        {"a missing list",
         {"run", "@" + out + "/none.txt", "--dtm-txt", "_d.txt"},
         "plenmark-cli: The list @" + out + "/none.txt can't be opened.\n"},
        {"a pattern of nothing",
         {"run", dir.path().string() + "/in/*.laz", "--dtm-txt", "_d.txt"},
         "plenmark-cli: The pattern " + dir.path().string() + "/in/*.laz matches no file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.exitCode, 2);
        if (c.err.ends_with("...")) {
            EXPECT_TRUE(run.err.starts_with(c.err.substr(0, c.err.size() - 3))) << run.err;
        } else {
            EXPECT_EQ(run.err, c.err);
        }
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST(NameOutput, PlacesEachOutputOfAnInput)
{
    struct Case {
        const char* name;
        std::string value;
        bool several;
        std::optional<std::string> outDir;
        std::string path; // or the start of the error
        bool refused = false;
    };
    const std::string input = "tiles/in/t_7.copc.laz";
    const std::vector<Case> cases = {
        {"one input: the name as given", "dtm.tif", false, std::nullopt, "dtm.tif"},
        {"one input into a folder", "dtm.tif", false, "out", "out/dtm.tif"},
        {"an absolute name stays", "/tmp/dtm.tif", false, "out", "/tmp/dtm.tif"},
        {"a template", "{stem}_dtm.tif", false, std::nullopt, "t_7.copc_dtm.tif"},
        {"every placeholder", "{stem}/{stem}.tif", true, "o", "o/t_7.copc/t_7.copc.tif"},
        {"a suffix", "_dtm.tif", true, "out", "out/t_7.copc_dtm.tif"},
        {"an extension", ".tif", true, std::nullopt, "t_7.copc.tif"},
        {"a dash", "-g.laz", true, std::nullopt, "t_7.copc-g.laz"},
        {"a name for several", "dtm.tif", true, std::nullopt, "With several inputs, --dtm-tif takes", true},
        {"a folder in a suffix", "_x/dtm.tif", true, std::nullopt, "With several inputs", true},
        {"empty", "", true, std::nullopt, "With several inputs", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const std::string path = NameOutput("dtm-tif", c.value, input, c.several, c.outDir);
            EXPECT_FALSE(c.refused) << path;
            EXPECT_EQ(path, c.path);
        } catch (const CArgumentError& error) {
            EXPECT_TRUE(c.refused) << error.what();
            EXPECT_TRUE(std::string(error.what()).starts_with(c.path)) << error.what();
        }
    }
}

// The stage lines of a run's progress, "[i/N] Stage FILE", as a log or a pipe gets them.
std::vector<std::string> StageLines(const std::string& text)
{
    std::vector<std::string> stages;
    for (const std::string& line : Lines(text)) {
        if (line.starts_with("[") || line.starts_with("(")) {
            stages.push_back(line);
        }
    }
    return stages;
}

TEST(RunProgress, CountsTheStagesAndNamesTheirFiles)
{
    CTempDir dir;
    const Inputs in = WriteInputs(dir.path());
    const auto out = [&](const char* name) { return (dir.path() / name).string(); };
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> stages;
    };
    const std::vector<Case> counted = {
        {"one output",
         {"--dtm-txt", out("d.txt"), "--max-size", "10"},
         {"[1/4] Load a.las", "[2/4] Filter", "[3/4] DTM", "[4/4] Write DTM text d.txt"}},
        {"classified alone",
         {"--classified", out("c.las"), "--max-size", "10"},
         {"[1/4] Load a.las", "[2/4] Filter", "[3/4] Classify points", "[4/4] Write classified LAS c.las"}},
        // The count includes the summary, which the run reaches when every output was written.
        {"suggested, another maximum size, a summary",
         {"--auto", "--max-size", "20", "--preview", out("p.png"), "--summary", out("s.txt")},
         {"[1/6] Load a.las", "[2/6] Filter", "[3/6] Suggest parameters", "[4/6] Filter",
          "[5/6] Write preview p.png", "[6/6] Write summary s.txt"}},
        {"every DTM and the cloud",
         {"--auto", "--max-size", "10", "--classified", out("c.laz"), "--dtm-las", out("d.las"), "--dtm-png",
          out("d.png"), "--dtm-asc", out("d.asc")},
         {"[1/9] Load a.las", "[2/9] Filter", "[3/9] Suggest parameters", "[4/9] Filter",
          "[5/9] Classify points and DTM", "[6/9] Write classified LAS c.laz", "[7/9] Write DTM LAS d.las",
          "[8/9] Write DTM ASCII grid d.asc", "[9/9] Write DTM picture d.png"}},
    };
    for (const Case& c : counted) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"run", in.a};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliRun run = RunCli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(StageLines(run.err), c.stages) << run.err;
        // Each step of a stage is indented below it.
        for (const std::string& line : Lines(run.err)) {
            if (line.find(" %") != std::string::npos) {
                EXPECT_TRUE(line.starts_with("  ")) << line;
            }
        }
        // Quiet is quiet: warnings only (the .prj of a cloud without a CRS).
        args.push_back("--quiet");
        for (const std::string& line : Lines(RunCli(args).err)) {
            EXPECT_TRUE(line.starts_with("Warning: ")) << line;
        }
    }
}

TEST(RunProgress, VerboseAndTheLogTellTheParametersTheGridAndTheTimings)
{
    CTempDir dir;
    const Inputs in = WriteInputs(dir.path());
    const std::string log = (dir.path() / "run.log").string();
    const CliRun run =
        RunCli({"run", in.a, in.b, "--dtm-txt", "_d.txt", "--out-dir", (dir.path() / "o").string(),
                "--verbose", "--quiet", "--k", "0.1", "--log", log, "--cell-size", "0.75"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> errLines = Lines(run.err);
    for (const char* line : {"Parameters: max size 50 file units, k 0.1 height units per opening step, n "
                             "0.15 height units, b 0.25 height units",
                             "Cell size: 0.75 file units", "Timings:"}) {
        EXPECT_EQ(std::count(errLines.begin(), errLines.end(), line), 2) << line << " in\n" << run.err;
    }
    // Each input's grid with its cell size and origin, and its timings with their total.
    const auto count = [&](const std::string& start, const std::string& part) {
        return std::count_if(errLines.begin(), errLines.end(), [&](const std::string& line) {
            return line.starts_with(start) && line.find(part) != std::string::npos;
        });
    };
    EXPECT_EQ(count("Grid: ", " rows (along X) x "), 2);
    EXPECT_EQ(count("Grid: ", " columns (along Y), cells of 0.75 file units, origin "), 2);
    EXPECT_EQ(count("total ", " s"), 2);
    // The log has every line printed, in order, and the progress that --quiet kept off the terminal.
    const std::vector<std::string> logLines = Lines(ReadText(log));
    for (const std::string& text : {run.out, run.err}) {
        auto at = logLines.begin();
        for (const std::string& line : Lines(text)) {
            at = std::find(at, logLines.end(), line);
            ASSERT_NE(at, logLines.end()) << line;
        }
    }
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "(2 of 2) [4/4] Write DTM text b_d.txt"),
              logLines.end());
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "  Reading: 100 %"), logLines.end());
    // Without --verbose the terminal has none of the details; the log still has them.
    const CliRun plain = RunCli({"run", in.a, "--dtm-txt", (dir.path() / "p.txt").string(), "--quiet",
                                 "--log", log, "--max-size", "10"});
    EXPECT_EQ(plain.err, "");
    const std::string logged = ReadText(log);
    EXPECT_TRUE(logged.starts_with("Input: " + in.a + "\nParameters: ")) << logged;
    EXPECT_NE(logged.find("\nTimings:\n"), std::string::npos);
    // --timings and --verbose print the timings once.
    const CliRun both = RunCli({"run", in.a, "--dtm-txt", (dir.path() / "p.txt").string(), "--quiet",
                                "--verbose", "--timings", "--max-size", "10"});
    const std::vector<std::string> bothLines = Lines(both.err);
    EXPECT_EQ(std::count_if(bothLines.begin(), bothLines.end(),
                            [](const std::string& line) { return line.starts_with("total "); }),
              1)
        << both.err;
}

TEST(CProgressReporter, OnATerminalRedrawsTheStageLineAndLeavesRoomForAMessage)
{
    std::ostringstream terminal;
    CProgressReporter reporter(terminal, CProgressReporter::Mode::Bar);
    const grid::Progress progress = reporter.Callback();
    reporter.BeginStage("Load", "[1/2] Load a.las");
    progress("Reading", 0.5);
    progress("Reading", 0.501); // the same percent: not drawn again
    reporter.BreakLine();
    progress("Reading", 0.6);
    reporter.BeginStage("Write DTM text", "[2/2] Write DTM text d.txt");
    reporter.EndStage();
    reporter.EndStage();
    const std::string half = "[1/2] Load a.las  Reading            [##########..........]  50 %";
    const std::string more = "[1/2] Load a.las  Reading            [############........]  60 %";
    EXPECT_EQ(terminal.str(),
              "\r[1/2] Load a.las\r" + half + "\n\r" + more + "\n\r[2/2] Write DTM text d.txt\n");
}

TEST(DescribeTimeLeft, ShowsTheRestOnceAStepHasRunLongEnough)
{
    struct Case {
        double seconds;
        double fraction;
        const char* text;
    };
    const std::vector<Case> cases = {
        {1.99, 0.5, ""},
        {2.0, 0.5, "about 2 s left"},
        {2.0, 0.0099, ""},
        {2.0, 1.0, ""},
        {10.0, 0.999, "about 1 s left"},
        {10.0, 0.1, "about 90 s left"},
        {10.0, 0.0915, "about 99 s left"},
        {10.0, 0.0909, "about 2 min left"},
        {40.0, 0.25, "about 2 min left"},
        {60.0, 0.0166, "about 59 min left"},
        {60.0, 0.016, "about 1 h 2 min left"},
        {600.0, 0.1, "about 1 h 30 min left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s, " + std::to_string(c.fraction));
        EXPECT_EQ(DescribeTimeLeft(c.seconds, c.fraction), c.text);
    }
}

} // namespace
} // namespace plenmark::cli
