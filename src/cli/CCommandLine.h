#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace plenmark::cli {

// Runs plenmark-cli with the given arguments (without the program name), writing to out and err.
// Returns the process exit code. Every error is caught here and printed once to err.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunCommandLine(int argc, char** argv);

} // namespace plenmark::cli
