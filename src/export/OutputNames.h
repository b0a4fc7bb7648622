#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace plenmark::output {

inline constexpr std::string_view kClassifiedSuffix = "_OUT.las";
inline constexpr std::string_view kDtmLasSuffix = "_DTM.las";
inline constexpr std::string_view kDtmTextSuffix = "_DTM.txt";
inline constexpr std::string_view kDtmTiffSuffix = "_DTM.tif";
inline constexpr std::string_view kDtmAsciiSuffix = "_DTM.asc";
inline constexpr std::string_view kDtmPictureSuffix = "_DTM.png";

// The loaded file's title: its name without folder and without its last four characters (the ".las").
std::string FileTitle(std::string_view path);

// The name the save dialog proposes: the title followed by one of the suffixes above.
std::string ProposedOutputName(std::string_view title, std::string_view suffix);

// The path written for a chosen path: unchanged when the first occurrence of the upper-case or of the
// lower-case extension begins at its fourth-last character, else with the upper-case one appended.
// Only first occurrences count, so a folder named x.las makes cloud.las become cloud.las.LAS.
std::string WithLasExtension(std::string_view path);
std::string WithTextExtension(std::string_view path);
std::string WithTiffExtension(std::string_view path);

// The path written for a name typed in the window's save dialog: unchanged when the file name (after the
// last slash) ends in one of extensions in any mix of cases (".laz", ".LAZ", ".Laz"), else with the first
// of them appended as given. extensions are written in lower case with their dot and must not be empty.
std::string WithOneOfExtensions(std::string_view path, std::initializer_list<std::string_view> extensions);

} // namespace plenmark::output
