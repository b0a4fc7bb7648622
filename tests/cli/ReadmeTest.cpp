#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "cli/CliTestSupport.h"
#include "support/LasTestSupport.h"

namespace plenmark::cli {
namespace {

using las::test::CTempDir;
using test::Lines;

std::vector<std::string> ReadmeLines()
{
    std::ifstream in(PLENMARK_README_PATH);
    std::stringstream text;
    text << in.rdbuf();
    return Lines(text.str());
}

// The lines of the README from the heading given to the next heading of its level or above.
std::vector<std::string> Section(const std::vector<std::string>& readme, const std::string& heading)
{
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : readme) {
        if (line == heading) {
            inside = true;
            continue;
        }
        if (inside && line.starts_with("## ")) {
            break;
        }
        if (inside) {
            lines.push_back(line);
        }
    }
    return lines;
}

struct CodeBlock {
    std::string subsection; // the "### " heading it lies under, or "" for none
    std::vector<std::string> lines;
};

std::vector<CodeBlock> CodeBlocks(const std::vector<std::string>& section)
{
    std::vector<CodeBlock> blocks;
    std::string subsection;
    bool inBlock = false;
    for (const std::string& line : section) {
        if (line.starts_with("```")) {
            inBlock = !inBlock;
            if (inBlock) {
                blocks.push_back({subsection, {}});
            }
        } else if (inBlock) {
            blocks.back().lines.push_back(line);
        } else if (line.starts_with("### ")) {
            subsection = line.substr(4);
        }
    }
    return blocks;
}

// The commands of a block: its lines with the continuations ("\" at the end) joined; none when the
// block is something the program printed.
std::vector<std::string> Commands(const CodeBlock& block)
{
    std::vector<std::string> commands;
    bool continued = false;
    for (std::string line : block.lines) {
        const bool continues = line.ends_with('\\');
        if (continues) {
            line.pop_back();
        }
        if (continued) {
            const std::size_t start = line.find_first_not_of(' ');
            commands.back().push_back(' ');
            commands.back().append(line, start == std::string::npos ? line.size() : start);
        } else if (line.starts_with("plenmark-cli ")) {
            commands.push_back(line);
        } else {
            return {};
        }
        continued = continues;
    }
    return commands;
}

struct ShellRun {
    int exitCode = -1;
    std::string out;
};

// command run by /bin/sh in folder, with plenmark-cli on the PATH as after an install.
ShellRun RunInShell(const std::filesystem::path& folder, const std::string& command)
{
    const std::filesystem::path script = folder / "step.sh";
    std::ofstream(script) << command << '\n';
    const std::string cliFolder = std::filesystem::path(PLENMARK_CLI_PATH).parent_path().string();
    const std::string line = "cd '" + folder.string() + "' && PATH='" + cliFolder + "':\"$PATH\" /bin/sh '" +
                             script.string() + "' 2>'" + (folder / "step.err").string() + "'";
    ShellRun run;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        run.out.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove(script);
    return run;
}

// "" when every line shown lies in text, the pieces between "..." lines each as consecutive lines and
// in their order; else the first line shown that is not there.
std::string MissingLine(const std::vector<std::string>& shown, const std::vector<std::string>& text)
{
    std::vector<std::vector<std::string>> pieces(1);
    for (const std::string& line : shown) {
        if (line == "...") {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(line);
        }
    }
    auto from = text.begin();
    for (const std::vector<std::string>& piece : pieces) {
        if (piece.empty()) {
            continue;
        }
        const auto found = std::search(from, text.end(), piece.begin(), piece.end());
        if (found == text.end()) {
            for (const std::string& line : piece) {
                if (std::find(from, text.end(), line) == text.end()) {
                    return line;
                }
            }
            return piece.front() + " (and the lines after it, together)";
        }
        from = found + static_cast<std::ptrdiff_t>(piece.size());
    }
    return "";
}

// The walk-through works as written: every command of it runs, in one folder, from the synthetic tile it
// makes, and every figure shown is what the program prints. Output blocks are checked against the
// command before them; the one under "The DTM text format" against the start of the DTM text written.
TEST(Readme, TheStepByStepSectionRunsAndShowsWhatTheProgramPrints)
{
    const std::vector<CodeBlock> blocks =
        CodeBlocks(Section(ReadmeLines(), "## A file of your own, step by step"));
    ASSERT_GE(blocks.size(), 5u) << PLENMARK_README_PATH;
    CTempDir dir;
    std::vector<std::string> lastOutput;
    std::string dtmText;
    int commands = 0;
    int shown = 0;
    for (const CodeBlock& block : blocks) {
        const std::vector<std::string> blockCommands = Commands(block);
        for (const std::string& command : blockCommands) {
            SCOPED_TRACE(command);
            const ShellRun run = RunInShell(dir.path(), command);
            ASSERT_EQ(run.exitCode, 0);
            lastOutput = Lines(run.out);
            std::smatch match;
            if (std::regex_search(command, match, std::regex("--dtm-txt (\\S+)"))) {
                dtmText = match[1];
            }
            ++commands;
        }
        if (!blockCommands.empty()) {
            continue;
        }
        std::vector<std::string> text = lastOutput;
        if (block.subsection == "The DTM text format") {
            ASSERT_FALSE(dtmText.empty()) << "no command before it writes --dtm-txt";
            std::ifstream in(dir.path() / dtmText);
            std::stringstream bytes;
            bytes << in.rdbuf();
            text = Lines(bytes.str());
            // The block is the start of the file.
            ASSERT_FALSE(block.lines.empty());
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(block.lines.front(), text.front());
        }
        EXPECT_EQ(MissingLine(block.lines, text), "") << "README block under \"" << block.subsection << "\"";
        ++shown;
    }
    EXPECT_EQ(commands, 3);
    EXPECT_EQ(shown, 3);
}

// The options named in text, in order, each once: "--name" words, --help aside.
std::vector<std::string> OptionsIn(const std::string& text)
{
    std::vector<std::string> options;
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator();
         ++it) {
        const std::string name = it->str();
        if (name != "--help" && std::find(options.begin(), options.end(), name) == options.end()) {
            options.push_back(name);
        }
    }
    return options;
}

// The messages table's row for a run without outputs names the very outputs the message does.
TEST(Readme, TheMessagesTableListsTheOutputsRunAsksFor)
{
    const test::CliRun run = test::RunCli({"run", "tile.las"});
    ASSERT_EQ(run.exitCode, 2);
    const std::vector<std::string> asked = OptionsIn(run.err);
    ASSERT_GE(asked.size(), 8u) << run.err;

    std::string row;
    for (const std::string& line : ReadmeLines()) {
        if (line.starts_with("| `run writes nothing unless an output is named` |")) {
            row = line;
        }
    }
    ASSERT_FALSE(row.empty()) << "no such row in " << PLENMARK_README_PATH;
    EXPECT_EQ(OptionsIn(row), asked);
}

} // namespace
} // namespace plenmark::cli
