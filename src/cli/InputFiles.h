#pragma once

#include <string>
#include <vector>

namespace plenmark::cli {

// The files that a command's input arguments name, in the order given:
// - a file (or any name that exists and is no folder) as it is, and a name that does not exist and has
//   no pattern characters too, for its read to report;
// - a folder: its .las and .laz files (any case of the extension, not those of its subfolders), sorted;
// - @LIST: the lines of the file LIST, one path each (relative ones taken from LIST's folder, empty
//   lines skipped), each line a name as above but for another @;
// - a pattern with *, ? or [...], for a shell that did not expand it: the names it matches, sorted.
// Throws CArgumentError, naming the argument, for a folder without a .las or .laz file, a list that
// can't be read or names nothing, and a pattern that matches nothing. A file named twice is kept twice:
// the caller decides whether that is an error.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& arguments);

} // namespace plenmark::cli
