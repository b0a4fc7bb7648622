#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "cli/CliTestSupport.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"
#include "support/RealData.h"

namespace plenmark::cli {
namespace {

using las::test::CTempDir;
using test::CliRun;
using test::ReadText;
using test::RunCli;

TEST(CommandLine, ArgumentsThatCantBeUsedAreRefusedBeforeAnyWork)
{
    CTempDir dir;
    const std::string input = test::DataDir() + "/las10_fmt1_Example.las";
    const std::string out = (dir.path() / "out.las").string();
    const std::string txt = (dir.path() / "out.txt").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string err; // the whole text, or its start followed by "..."
    };
    const std::vector<Case> cases = {
        {"no command", {}, 2, "Usage: plenmark-cli <command> [options]\n..."},
        {"unknown command", {"frobnicate"}, 2, "plenmark-cli: unknown command 'frobnicate'\nUsage: ..."},
        {"run without input",
         {"run", "--dtm-las", out},
         2,
         "plenmark-cli: run needs an input: a LAS or LAZ file, a folder of them or @LIST; none was given.\n"
         "Usage: plenmark-cli run INPUT.las... OUTPUT......"},
        {"run with two inputs and one output name",
         {"run", input, input, "--dtm-las", out},
         2,
         "plenmark-cli: With several inputs, --dtm-las takes a name with {stem} (say {stem}_dtm-las.las) or "
         "a "
         "suffix that begins with _, - or . (say _dtm-las.las); '" +
             out + "' would name one file for every input.\n"},
        {"unknown option",
         {"run", input, "--dtm-las", out, "--bogus", "1"},
         2,
         "plenmark-cli: Unknown option --bogus.\n"},
        {"single dash",
         {"run", input, "-k", "0.1", "--dtm-las", out},
         2,
         "plenmark-cli: '-k' is no input: options begin with two dashes (--k).\n"},
        {"not a number",
         {"run", input, "--dtm-las", out, "--k", "abc"},
         2,
         "plenmark-cli: The value 'abc' of --k is not a finite number.\n"},
        {"number with trailing text",
         {"run", input, "--dtm-las", out, "--max-size=50m"},
         2,
         "plenmark-cli: The value '50m' of --max-size is not a finite number.\n"},
        {"not finite",
         {"run", input, "--dtm-las", out, "--b", "inf"},
         2,
         "plenmark-cli: The value 'inf' of --b is not a finite number.\n"},
        {"hexadecimal",
         {"run", input, "--dtm-las", out, "--max-size", "0x10"},
         2,
         "plenmark-cli: The value '0x10' of --max-size is not a decimal number.\n"},
        {"negative tolerance",
         {"run", input, "--dtm-las", out, "--n", "-0.1"},
         2,
         "plenmark-cli: The value '-0.1' of --n is negative; it must be 0 or more.\n"},
        {"negative slope term",
         {"run", input, "--dtm-las", out, "--k=-1e-3"},
         2,
         "plenmark-cli: The value '-1e-3' of --k is negative; it must be 0 or more.\n"},
        {"empty value",
         {"run", input, "--dtm-las", out, "--n="},
         2,
         "plenmark-cli: The value '' of --n is not a finite number.\n"},
        {"value missing at the end",
         {"run", input, "--dtm-las", out, "--k"},
         2,
         "plenmark-cli: The option --k needs a value.\n"},
        {"value missing before the next option",
         {"run", input, "--dtm-txt", "--quiet", "--dtm-las", out},
         2,
         "plenmark-cli: The option --dtm-txt needs a value.\n"},
        {"flag with a value",
         {"run", input, "--dtm-las", out, "--quiet=yes"},
         2,
         "plenmark-cli: The option --quiet takes no value.\n"},
        {"synth format 9",
         {"synth", out, "--points", "100", "--format", "9"},
         2,
         "plenmark-cli: The value '9' of --format is not a whole number from 0 to 8.\n"},
        {"synth format 6 in LAS 1.3",
         {"synth", out, "--points", "100", "--format", "6", "--version", "1.3"},
         2,
         "plenmark-cli: The point format 6 needs --version 1.4.\n"},
        {"synth version 1.5",
         {"synth", out, "--points", "100", "--version", "1.5"},
         2,
         "plenmark-cli: The version '1.5' is not one of 1.0, 1.1, 1.2, 1.3 and 1.4.\n"},
        {"synth no points",
         {"synth", out, "--points", "0"},
         2,
         "plenmark-cli: The value '0' of --points is not a whole number from 1 to 4294967295.\n"},
        {"synth negative seed",
         {"synth", out, "--points", "100", "--seed", "-1"},
         2,
         "plenmark-cli: The value '-1' of --seed is not a whole number from 0 to 9223372036854775807.\n"},
        {"eval without truth",
         {"eval", input},
         2,
         "Usage: plenmark-cli eval RESULT.las --truth TRUTH.las\n"
         "Run 'plenmark-cli eval --help' for the options.\n"},
        {"info without file",
         {"info"},
         2,
         "plenmark-cli: info needs a file, a folder or a pattern; none was given.\nUsage: plenmark-cli "
         "info..."},
        {"run without any output",
         {"run", input, "--k", "0.1", "--auto", "--timings"},
         2,
         "plenmark-cli: run writes nothing unless an output is named: --classified OUT.las (the\n"
         "classified cloud), --dtm-las OUT.las, --dtm-txt OUT.txt, --dtm-tif OUT.tif, --dtm-asc OUT.asc\n"
         "(the DTM as LAS, text, GeoTIFF, ESRI ASCII grid), --dtm-png OUT.png (the DTM as a picture)\n"
         "or --preview VIEW.png (the view), or --summary SUMMARY.txt for a tile. Run 'plenmark-cli run\n"
         "--help' for the options.\n"},
        {"help of an unknown command", {"help", "frobnicate"}, 2, "plenmark-cli: help takes one of the..."},
        {"input missing",
         {"run", (dir.path() / "missing.las").string(), "--dtm-las", out, "--dtm-txt", txt, "--quiet"},
         1,
         "plenmark-cli: " + (dir.path() / "missing.las").string() +
             ": ReadError::File could not be open. (No such file or directory)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        if (c.err.ends_with("...")) {
            EXPECT_TRUE(run.err.starts_with(c.err.substr(0, c.err.size() - 3))) << run.err;
        } else {
            EXPECT_EQ(run.err, c.err);
        }
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(dir.Files().empty());
    }
}

// Help that was asked for is a success on standard output, unlike the usage that an empty line
// gets on the error stream with exit code 2.
TEST(CommandLine, HelpGoesToStandardOutput)
{
    const CliRun run = RunCli({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.starts_with("Usage: plenmark-cli <command> [options]\n"));
    EXPECT_EQ(run.err, "");
}

// Every option a command accepts, as its usage names it.
struct CommandOptions {
    // The word typed after the program name; it also begins the command's usage line.
    const char* command;
    std::vector<std::string> options;
};

const std::vector<CommandOptions> kCommandOptions = {
    {"info", {"--suggest", "--json"}},
    {"run", {"--max-size",   "--k",       "--n",         "--b",       "--auto",    "--classified",
             "--dtm-las",    "--dtm-txt", "--dtm-tif",   "--dtm-asc", "--dtm-png", "--preview",
             "--neighbours", "--buffer",  "--cell-size", "--align",   "--summary", "--threads",
             "--quiet",      "--timings", "--out-dir",   "--verbose", "--log"}},
    {"synth", {"--points", "--seed", "--format", "--version"}},
    {"eval", {"--truth"}},
    {"split", {"--tile-size", "--out", "--origin-x", "--origin-y", "--force"}},
    {"plan",
     {"--out", "--buffer", "--cell-size", "--classified", "--dtm-las", "--dtm-txt", "--dtm-asc", "--max-size",
      "--k", "--n", "--b", "--auto", "--threads", "--max-memory", "--cli"}},
};

// Asks for each command's help in five ways and expects the same text from all of them, then looks
// for every listed option in that text.
TEST(CommandLine, HelpOfEveryCommandIsItsUsageAndWinsOverTheRestOfTheLine)
{
    CTempDir dir;
    const std::string input = test::DataDir() + "/las10_fmt1_Example.las";
    for (const CommandOptions& command : kCommandOptions) {
        SCOPED_TRACE(command.command);
        const std::string usage = std::string("Usage: plenmark-cli ") + command.command + " ";
        const std::vector<std::vector<std::string>> lines = {
            {command.command, "--help"},
            {command.command, "-h"},
            {"help", command.command},
            // Even after arguments that would fail or work: nothing is read, nothing written.
            {command.command, input, "--bogus", "--help"},
            {command.command, (dir.path() / "out.las").string(), "--help"},
        };
        std::string first;
        for (const std::vector<std::string>& args : lines) {
            const CliRun run = RunCli(args);
            EXPECT_EQ(run.exitCode, 0) << args.back();
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(run.out.starts_with(usage)) << run.out;
            // The first spelling sets the reference text, and the later ones must match it
            // exactly.
            if (first.empty()) {
                first = run.out;
            }
            EXPECT_EQ(run.out, first);
        }
        EXPECT_TRUE(dir.Files().empty());
        // Every option has its own line in the help, with an explanation beside it, and --help too.
        std::vector<std::string> options = command.options;
        // Added to the copy, so the shared table stays as it is.
        options.push_back("--help");
        for (const std::string& option : options) {
            // The line break and indent before the option and the space after it pin the match to
            // the option's own line: "--n" is not found in "--neighbours", nor in a mention inside
            // an explanation.
            const std::size_t at = first.find("\n  " + option + " ");
            // Stops the test here, since the line can't be cut out without a position.
            ASSERT_NE(at, std::string::npos) << option << " has no line in\n" << first;
            // at is the line break before the option's line, so the search for its end starts one
            // further on. If the text ends without a line break, end is npos and substr takes the
            // rest.
            const std::size_t end = first.find('\n', at + 1);
            const std::string line = first.substr(at + 1, end - at - 1);
            // "  --help" alone has 8 characters, so a line of more than 24 must carry further text
            // beside the option.
            EXPECT_GT(line.size(), 24u) << "no explanation: " << line;
        }
    }
}

// The whole output is compared, so nothing may precede or follow the one version line.
TEST(CommandLine, VersionIsTheProjectVersion)
{
    const CliRun run = RunCli({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, std::string("plenmark ") + PLENMARK_VERSION + "\n");
    EXPECT_EQ(run.err, "");
}

TEST(CommandLine, ProgramUsageNamesEveryCommandAndHowToGetItsHelp)
{
    const CliRun run = RunCli({"help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const CommandOptions& command : kCommandOptions) {
        EXPECT_NE(run.out.find(std::string("\n  ") + command.command + " "), std::string::npos)
            << command.command;
    }
    EXPECT_NE(run.out.find("--version"), std::string::npos);
    EXPECT_NE(run.out.find("'plenmark-cli COMMAND --help'"), std::string::npos);
    EXPECT_EQ(RunCli({}).err, run.out);
    // How to use help is what the program's usage says.
    const CliRun helpHelp = RunCli({"help", "help"});
    EXPECT_EQ(helpHelp.exitCode, 0);
    EXPECT_EQ(helpHelp.out, run.out);
    EXPECT_EQ(helpHelp.err, "");
}

// As the user types it: the real program, its exit codes and streams.
TEST(CommandLine, ProgramAnswersHelpVersionAndAMissingOutput)
{
    // Each expected start is a prefix of its stream; an empty one means that the stream must stay
    // empty.
    struct Case {
        const char* args;
        int exitCode;
        const char* outStart;
        const char* errStart;
    };
    const std::string input = test::DataDir() + "/las10_fmt1_Example.las";
    const std::vector<Case> cases = {
        {"--version", 0, "plenmark ", ""},
        {"run --help", 0, "Usage: plenmark-cli run INPUT.las", ""},
        {"info --help", 0, "Usage: plenmark-cli info FILE.las", ""},
        {"run INPUT", 2, "", "plenmark-cli: run writes nothing unless an output is named"},
        {"frobnicate", 2, "", "plenmark-cli: unknown command 'frobnicate'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string args = c.args;
        // INPUT stands for the sample file, whose path is known only at run time. The single
        // quotes keep it one word for the shell. Cases without the placeholder pass unchanged.
        if (const std::size_t at = args.find("INPUT"); at != std::string::npos) {
            args.replace(at, 5, "'" + input + "'");
        }
        // A fresh directory for each case, so that the captured text can't come from an earlier
        // one.
        CTempDir dir;
        const std::string out = (dir.path() / "out").string();
        const std::string err = (dir.path() / "err").string();
        const int status =
            std::system((std::string(PLENMARK_CLI_PATH) + " " + args + " >" + out + " 2>" + err).c_str());
        // system returns a wait status, not the exit code; WEXITSTATUS has a meaning only after a
        // normal exit.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        const std::string outText = ReadText(out);
        const std::string errText = ReadText(err);
        EXPECT_TRUE(outText.starts_with(c.outStart)) << outText;
        EXPECT_TRUE(errText.starts_with(c.errStart)) << errText;
        // starts_with accepts any text when the expected start is empty, so these two lines check
        // that a stream is silent exactly when the case says so.
        EXPECT_EQ(outText.empty(), std::string(c.outStart).empty());
        EXPECT_EQ(errText.empty(), std::string(c.errStart).empty());
    }
}

// The GeoTIFF output is a module beside the program: without it only that output fails, saying why,
// and the others are written.
TEST(CommandLine, WithoutTheRasterModuleOnlyTheGeoTiffFails)
{
    PLENMARK_REQUIRE_REAL_DATA();
    CTempDir dir;
    const std::filesystem::path program = dir.path() / "plenmark-cli";
    std::filesystem::copy_file(PLENMARK_CLI_PATH, program);
    const std::filesystem::path tiff = dir.path() / "dtm.tif";
    const std::filesystem::path ascii = dir.path() / "dtm.asc";
    const std::string err = (dir.path() / "err").string();
    std::ostringstream command;
    command << "'" << program.string() << "' run '" << test::DataDir() << "/las10_fmt1_Example.las' --quiet"
            << " --dtm-tif '" << tiff.string() << "' --dtm-asc '" << ascii.string() << "' >/dev/null 2>'"
            << err << "'";
    const int status = std::system(command.str().c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string errText = ReadText(err);
    EXPECT_NE(errText.find(tiff.string() + ": The GeoTIFF output is not available: "), std::string::npos)
        << errText;
    EXPECT_FALSE(std::filesystem::exists(tiff));
    EXPECT_GT(std::filesystem::file_size(ascii), 0u);
}

} // namespace
} // namespace plenmark::cli
