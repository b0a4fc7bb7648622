#include "cli/InputFiles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <system_error>

#include "cli/Arguments.h"
#include "region/Neighbours.h"

namespace plenmark::cli {

namespace {

namespace fs = std::filesystem;

using region::IsCloudFile;

bool HasPattern(const std::string& name) { return name.find_first_of("*?[") != std::string::npos; }

void AddFolder(const std::string& folder, std::vector<std::string>& files)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::error_code typeError;
        if (entry.is_regular_file(typeError) && IsCloudFile(entry.path())) {
            found.push_back(entry.path().string());
        }
    }
    if (error) {
        throw CArgumentError("The folder " + folder + " can't be read: " + error.message() + ".");
    }
    if (found.empty()) {
        throw CArgumentError("The folder " + folder + " holds no .las or .laz file.");
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
}

void AddPattern(const std::string& pattern, std::vector<std::string>& files)
{
    glob_t matches{};
    const int result = ::glob(pattern.c_str(), 0, nullptr, &matches);
    if (result == 0) {
        // glob sorts its matches.
        files.insert(files.end(), matches.gl_pathv, matches.gl_pathv + matches.gl_pathc);
    }
    ::globfree(&matches);
    if (result == GLOB_NOMATCH) {
        throw CArgumentError("The pattern " + pattern + " matches no file.");
    }
    if (result != 0) {
        throw CArgumentError("The pattern " + pattern + " can't be expanded (a folder can't be read).");
    }
}

void AddName(const std::string& name, std::vector<std::string>& files)
{
    std::error_code error;
    const fs::file_status status = fs::status(name, error);
    if (fs::is_directory(status)) {
        AddFolder(name, files);
    } else if (fs::exists(status) || !HasPattern(name)) {
        files.push_back(name);
    } else {
        AddPattern(name, files);
    }
}

void AddList(const std::string& list, std::vector<std::string>& files)
{
    std::ifstream in(list);
    if (!in) {
        throw CArgumentError("The list @" + list + " can't be opened.");
    }
    const fs::path base = fs::path(list).parent_path();
    const std::size_t before = files.size();
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const fs::path path(line);
        AddName(path.is_absolute() || base.empty() ? line : (base / path).string(), files);
    }
    if (in.bad()) {
        throw CArgumentError("The list @" + list + " can't be read.");
    }
    if (files.size() == before) {
        throw CArgumentError("The list @" + list + " names no file.");
    }
}

} // namespace

std::vector<std::string> ExpandInputs(const std::vector<std::string>& arguments)
{
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        // A single dash is a mistyped option far more often than a file's name (./-name reaches one).
        if (argument.size() > 1 && argument[0] == '-') {
            throw CArgumentError("'" + argument + "' is no input: options begin with two dashes (-" +
                                 argument + ").");
        }
        if (argument.size() > 1 && argument[0] == '@') {
            AddList(argument.substr(1), files);
        } else {
            AddName(argument, files);
        }
    }
    return files;
}

std::string NameOutput(const std::string& option, const std::string& value, const std::string& input,
                       bool severalInputs, const std::optional<std::string>& outDir)
{
    const std::string stem = fs::path(input).stem().string();
    const std::string placeholder = kStemPlaceholder;
    std::string name = value;
    if (value.find(placeholder) != std::string::npos) {
        for (std::size_t at = name.find(placeholder); at != std::string::npos;
             at = name.find(placeholder, at + stem.size())) {
            name.replace(at, placeholder.size(), stem);
        }
    } else if (severalInputs) {
        if (value.empty() || std::string("_-.").find(value[0]) == std::string::npos ||
            value.find('/') != std::string::npos) {
            const std::string example = "_" + option + fs::path(value).extension().string();
            throw CArgumentError("With several inputs, --" + option + " takes a name with " + placeholder +
                                 " (say " + placeholder + example +
                                 ") or a suffix that begins with _, - or . (say " + example + "); '" + value +
                                 "' would name one file for every input.");
        }
        name = stem + value;
    }
    if (outDir && fs::path(name).is_relative()) {
        return (fs::path(*outDir) / name).string();
    }
    return name;
}

} // namespace plenmark::cli
