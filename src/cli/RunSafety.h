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

// What makes two paths one file, as a replacing write sees them: "dev:ino" of an existing file, the
// normalised absolute path of one that does not exist yet (the symbolic links of the path and of its
// existing folders followed). Empty for devices, FIFOs and sockets, which are written directly.
std::string FileIdentity(const std::string& path);

// Refuses (CArgumentError, exit code 2) outputs, given as (option, path), of which one is one of the
// inputs, given as (what the messages call it, path), say ("input file", "a.las"), or two are one file:
// compared by FileIdentity, so even through symbolic and hard links. An input that does not exist is
// left to its read. Refused too is an input whose name a write's temporary file or its sidecars could
// take (it begins with grid::TemporaryNameStem() in an output's folder). Devices and FIFOs are written
// directly and may take several outputs (say, /dev/null).
void CheckOutputPaths(const std::vector<std::pair<std::string, std::string>>& inputs,
                      const std::vector<std::pair<std::string, std::string>>& outputs);

// Warns on err about temporary files that a killed run left beside path.
void WarnAboutStaleFiles(const std::string& path, std::ostream& err);

// Warns on err when points lay outside the header's box (the grid covers the union) and when the grid
// has far more cells than points (kSparseCellsPerPoint).
void WarnAboutGrid(const model::GriddingStats& stats, double cellSize, std::ostream& err);

} // namespace plenmark::cli
