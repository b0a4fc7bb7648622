#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/CCommandLine.h"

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

} // namespace plenmark::test
