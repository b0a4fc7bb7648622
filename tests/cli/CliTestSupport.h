#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CCommandLine.h"
#include "support/LasTestSupport.h"

namespace plenmark::test {

struct CliRun {
    int exitCode;
    std::string out;
    std::string err;
};

// plenmark-cli run in-process with the given arguments (without the program name).
inline CliRun RunCli(const std::vector<std::string>& args)
{
    std::ostringstream out;
    std::ostringstream err;
    const int exitCode = cli::RunCommandLine(args, out, err);
    return {exitCode, out.str(), err.str()};
}

// The lines of text, without their line ends.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A file's bytes as a string.
inline std::string ReadText(const std::filesystem::path& path)
{
    return las::test::AsString(las::test::ReadFileBytes(path));
}

} // namespace plenmark::test
