#include "export/OutputNames.h"

#include <algorithm>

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

bool EndsInIgnoringCase(std::string_view name, std::string_view ending)
{
    if (name.size() < ending.size()) {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - ending.size());
    return std::equal(tail.begin(), tail.end(), ending.begin(), [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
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

std::string WithOneOfExtensions(std::string_view path, std::initializer_list<std::string_view> extensions)
{
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string result(path);
    // A bare ".las" is a hidden file's name, not an extension.
    const bool typed = std::any_of(extensions.begin(), extensions.end(), [name](std::string_view extension) {
        return name.size() > extension.size() && EndsInIgnoringCase(name, extension);
    });
    if (!typed && extensions.size() > 0) {
        result += *extensions.begin();
    }
    return result;
}

} // namespace plenmark::output
