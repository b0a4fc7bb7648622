#pragma once

#include <string>
#include <string_view>

namespace plenmark::output {

inline constexpr std::string_view kClassifiedSuffix = "_OUT.las";
inline constexpr std::string_view kDtmLasSuffix = "_DTM.las";
inline constexpr std::string_view kDtmTextSuffix = "_DTM.txt";
inline constexpr std::string_view kDtmTiffSuffix = "_DTM.tif";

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

} // namespace plenmark::output
