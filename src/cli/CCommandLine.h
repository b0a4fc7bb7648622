#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace plenmark::cli {

// Runs plenmark-cli with the given arguments (without the program name), writing to out and err.
// Returns the process exit code: 0 on success, 2 for a command line that can't be used as given (unknown
// command or option, missing or malformed value), 1 when the work failed. Every error is caught here
// and printed once to err.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunCommandLine(int argc, char** argv);

} // namespace plenmark::cli
