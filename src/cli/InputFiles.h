#pragma once

#include <optional>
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
// can't be read or names nothing, a pattern that matches nothing, and an argument that begins with a
// dash (a mistyped option: "-k"). A file named twice is kept twice:
// the caller decides whether that is an error.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& arguments);

// The placeholder of an output name for the input's name without its extension ("tile_7" of
// "in/tile_7.laz").
inline constexpr const char* kStemPlaceholder = "{stem}";

// The file that the output option --option VALUE names for input: every {stem} in value replaced by the
// input's stem; with several inputs, a value without {stem} is a suffix appended to the stem, and must
// begin with '_', '-' or '.' ("_dtm.tif", ".laz"), since a file name would be one file for every
// input. A relative name goes into outDir when one is given. Throws CArgumentError that says what to
// give instead.
std::string NameOutput(const std::string& option, const std::string& value, const std::string& input,
                       bool severalInputs, const std::optional<std::string>& outDir);

} // namespace plenmark::cli
