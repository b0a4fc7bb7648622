/*
 * Builds titles and output paths by plain string work on the path; the file system is never
 * consulted.
 */
#include "export/OutputNames.h"

namespace plenmark::output {

namespace {

std::string WithExtension(std::string_view path, std::string_view upper, std::string_view lower)
{
    // npos marks a path under four characters. It is tested first because find also returns npos
    // for no match, which would otherwise count as kept.
    const std::size_t last = path.size() >= 4 ? path.size() - 4 : std::string_view::npos;
    // Mixed case matches neither form: "cloud.Las" becomes "cloud.Las.LAS".
    const bool kept =
        last != std::string_view::npos && (path.find(upper) == last || path.find(lower) == last);
    std::string result(path);
    if (!kept) {
        result += upper;
    }
    return result;
}

} // namespace

std::string FileTitle(std::string_view path)
{
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Names under four characters give an empty title.
    return std::string(name.substr(0, name.size() >= 4 ? name.size() - 4 : 0));
}

std::string ProposedOutputName(std::string_view title, std::string_view suffix)
{
    std::string name(title);
    name += suffix;
    return name;
}

std::string WithLasExtension(std::string_view path) { return WithExtension(path, ".LAS", ".las"); }

std::string WithTextExtension(std::string_view path) { return WithExtension(path, ".TXT", ".txt"); }

std::string WithTiffExtension(std::string_view path) { return WithExtension(path, ".TIF", ".tif"); }

} // namespace plenmark::output
