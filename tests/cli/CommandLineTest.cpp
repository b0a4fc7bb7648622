#include <gtest/gtest.h>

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
        {"run without input", {"run", "--dtm-las", out}, 2, "Usage: plenmark-cli run INPUT.las ..."},
        {"run with two inputs",
         {"run", input, input, "--dtm-las", out},
         2,
         "Usage: plenmark-cli run INPUT.las ..."},
        {"unknown option",
         {"run", input, "--dtm-las", out, "--bogus", "1"},
         2,
         "plenmark-cli: Unknown option --bogus.\n"},
        {"single dash",
         {"run", input, "-k", "0.1", "--dtm-las", out},
         2,
         "Usage: plenmark-cli run INPUT.las ..."},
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
        {"eval without truth", {"eval", input}, 2, "Usage: plenmark-cli eval RESULT.las --truth TRUTH.las\n"},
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

TEST(CommandLine, HelpGoesToStandardOutput)
{
    const CliRun run = RunCli({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.starts_with("Usage: plenmark-cli <command> [options]\n"));
    EXPECT_EQ(run.err, "");
}

} // namespace
} // namespace plenmark::cli
