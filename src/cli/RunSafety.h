#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "model/CoreOperations.h"

namespace plenmark::cli {

// The checks and warnings with which run protects the user's files and machine.

// A memory size as --max-memory takes it: a whole number of bytes, or with the suffix K, M, G or T
// (powers of 1024, either case). Throws CArgumentError naming the option otherwise or for 0.
std::uint64_t ParseMemorySize(const std::string& option, const std::string& text);

// Refuses (CArgumentError, exit code 2) outputs, given as (option, path), of which one is the input file
// or two are one file: compared by the file's identity (device and inode) where the file exists, even
// through links, and by the normalised path where it does not exist yet. Devices and FIFOs are written
// directly and may take several outputs (say, /dev/null).
void CheckOutputPaths(const std::string& input,
                      const std::vector<std::pair<std::string, std::string>>& outputs);

// Warns on err about temporary files that a killed run left beside path.
void WarnAboutStaleFiles(const std::string& path, std::ostream& err);

// Warns on err when points lay outside the header's box (the grid covers the union) and when the grid
// has far more cells than points (kSparseCellsPerPoint).
void WarnAboutGrid(const model::GriddingStats& stats, double cellSize, std::ostream& err);

} // namespace plenmark::cli
