#pragma once

#include <string>

namespace plenmark::las {

// A name for a temporary file beside path (same folder, so that a rename over path stays on one file
// system), not taken by an existing file.
std::string TemporaryPathBeside(const std::string& path);

} // namespace plenmark::las
