#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace plenmark::cli {

// plenmark-cli info FILE: reads the LAS file and prints what an operator checks first: version, header
// size, point format and record length, point counts, scale, offset and bounds, the VLRs, the
// waveform data file, the points per class code and the grid Load would build; with --suggest also the
// parameters that run --auto would use. args are the command's arguments (the file, the flag).
// Returns the exit code; a read failure is thrown as CLasException for the caller to report.
int RunInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace plenmark::cli
