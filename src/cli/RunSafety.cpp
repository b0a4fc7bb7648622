#include "cli/RunSafety.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <ostream>
#include <sstream>

#include "cli/Arguments.h"
#include "grid/ReplacingFile.h"

namespace plenmark::cli {

namespace fs = std::filesystem;

namespace {

// The folder a path lies in, "." for a bare name.
fs::path FolderOf(const fs::path& path)
{
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Prints up to 15 significant digits. The stream's default of 6 would show the coordinate
// 4512345.67 as 4.51235e+06.
std::string Double(double value)
{
    std::ostringstream text;
    text.precision(15);
    text << value;
    return text.str();
}

} // namespace

// For "8G", strtoull reads 8 and stops at the G, the shift becomes 30 and the result is 8 * 2^30 =
// 8589934592.
std::uint64_t ParseMemorySize(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good value.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    int shift = 0;
    // A suffix counts only when it is the single character left. "8GB" skips this block, leaves
    // end at the G and is refused below.
    if (end != nullptr && *end != '\0' && end[1] == '\0') {
        switch (std::toupper(static_cast<unsigned char>(*end))) {
        case 'K':
            shift = 10;
            break;
        case 'M':
            shift = 20;
            break;
        case 'G':
            shift = 30;
            break;
        case 'T':
            shift = 40;
            break;
        default:
            shift = -1;
        }
        ++end;
    }
    // strtoull itself would accept leading spaces and a sign, and turn "-1" into a huge number;
    // requiring a digit first excludes both.
    const bool digits = !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
    // The order matters: shift < 0 is tested before the shift is used. Comparing with the maximum
    // shifted right finds overflow without causing it: for T the limit is 16777215, so 16777216T
    // is refused.
    if (!digits || shift < 0 || *end != '\0' || errno == ERANGE || value == 0 ||
        value > (std::numeric_limits<std::uint64_t>::max() >> shift)) {
        throw CArgumentError("The value '" + text + "' of --" + option +
                             " is not a memory size such as 4096, 512M or 8G.");
    }
    return static_cast<std::uint64_t>(value) << shift;
}

std::string FileIdentity(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            return "";
        }
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    }
    // The write follows a dangling link to where it points; the folders are resolved as far as they exist.
    std::error_code error;
    const fs::path absolute = fs::absolute(grid::ReplacedPath(path), error);
    const fs::path normal = fs::weakly_canonical(absolute, error);
    return "path:" + (error ? absolute.lexically_normal() : normal).string();
}

void CheckOutputPaths(const std::vector<std::pair<std::string, std::string>>& inputs,
                      const std::vector<std::pair<std::string, std::string>>& outputs)
{
    struct Input {
        const std::string& what;
        const std::string& path;
        std::string identity;
        // The folder and the name of the file the path ends at.
        std::string folder;
        std::string name;
    };
    std::vector<Input> existing;
    for (const auto& [what, path] : inputs) {
        std::error_code error;
        if (fs::exists(path, error)) {
            const fs::path final = grid::ReplacedPath(path);
            existing.push_back({what, path, FileIdentity(path), FileIdentity(FolderOf(final).string()),
                                final.filename().string()});
        }
    }
    const std::string stem = grid::TemporaryNameStem();
    std::vector<std::pair<std::string, std::size_t>> seen; // identity, index into outputs
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& [option, path] = outputs[i];
        const std::string identity = FileIdentity(path);
        if (identity.empty()) {
            continue;
        }
        const std::string folder = FileIdentity(FolderOf(grid::ReplacedPath(path)).string());
        for (const Input& input : existing) {
            if (identity == input.identity) {
                throw CArgumentError("The output --" + option + " " + path + " is the " + input.what + " " +
                                     input.path +
                                     "; writing it would replace the input. Choose another name.");
            }
            if (folder == input.folder && input.name.starts_with(stem)) {
                throw CArgumentError("The output --" + option + " " + path +
                                     " is written through a temporary file beside the " + input.what + " " +
                                     input.path + ", whose name is one its temporary files may take (" +
                                     stem + "...); rename the input.");
            }
        }
        for (const auto& [other, j] : seen) {
            if (other == identity) {
                throw CArgumentError("The outputs --" + outputs[j].first + " " + outputs[j].second +
                                     " and --" + option + " " + path +
                                     " are the same file; choose a name for each.");
            }
        }
        seen.emplace_back(identity, i);
    }
}

void WarnAboutStaleFiles(const std::string& path, std::ostream& err)
{
    // The files are only reported, not removed, because another run may still be writing them.
    for (const std::string& stale : grid::FindStaleTemporaryFiles(path)) {
        err << "Warning: " << stale << " is a temporary file that an interrupted run left behind; remove it "
            << "when no run is writing there.\n";
    }
}

void WarnAboutGrid(const model::GriddingStats& stats, double cellSize, std::ostream& err)
{
    if (stats.pointsOutside != 0) {
        const grid::Extent& h = stats.headerBox;
        const grid::Extent& g = stats.gridBox;
        err << "Warning: " << stats.pointsOutside << " of " << stats.points
            << " points lie outside the header's bounds (X " << Double(h.minX) << " .. " << Double(h.maxX)
            << ", Y " << Double(h.minY) << " .. " << Double(h.maxY) << "); the grid covers X "
            << Double(g.minX) << " .. " << Double(g.maxX) << ", Y " << Double(g.minY) << " .. "
            << Double(g.maxY) << ".\n";
    }
    if (static_cast<double>(stats.cells) > model::kSparseCellsPerPoint * static_cast<double>(stats.points)) {
        const grid::Extent& g = stats.gridBox;
        err << "Warning: the grid has " << stats.cells << " cells for only " << stats.points
            << " points (cell size " << Double(cellSize) << " over an extent of " << Double(g.maxX - g.minX)
            << " x " << Double(g.maxY - g.minY) << "); most cells are filled in, not measured.\n";
    }
}

} // namespace plenmark::cli
