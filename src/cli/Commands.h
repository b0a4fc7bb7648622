#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace plenmark::cli {

// The commands of plenmark-cli, each taking the arguments after its name. They return the exit code
// and throw on errors, which RunCommandLine prints once.
// run: Load, Filter and the outputs chosen. Progress goes to err, as a bar when err is a terminal.
int RunPipeline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunSynthesis(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunEvaluation(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace plenmark::cli
