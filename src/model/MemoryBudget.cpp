#include "model/MemoryBudget.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace plenmark::model {

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A whole number at the start of text, or 0 (also for "max", which means no limit).
std::uint64_t LeadingNumber(const std::string& text)
{
    std::uint64_t value = 0;
    std::istringstream in(text);
    in >> value;
    return in.fail() ? 0 : value;
}

// The limit and usage files of the process's memory control group: cgroup v2 from a "0::PATH" line of
// /proc/self/cgroup, else v1 from "N:memory:PATH", in the group's own folder or, where a container
// mounts its group as the root, at the root.
void FindGroupFiles(std::string& limitPath, std::string& usagePath)
{
    std::vector<std::pair<std::string, std::string>> candidates;
    std::istringstream lines(ReadText("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty()) {
            candidates.emplace_back("/sys/fs/cgroup" + path + "/memory.max",
                                    "/sys/fs/cgroup" + path + "/memory.current");
        } else if (controllers == "memory") {
            for (const std::string& folder :
                 {"/sys/fs/cgroup/memory" + path, std::string("/sys/fs/cgroup/memory")}) {
                candidates.emplace_back(folder + "/memory.limit_in_bytes", folder + "/memory.usage_in_bytes");
            }
        }
    }
    for (const auto& [limit, usage] : candidates) {
        if (std::ifstream(limit)) {
            limitPath = limit;
            usagePath = usage;
            return;
        }
    }
}

} // namespace

std::uint64_t AvailableMemoryFrom(const std::string& meminfo, const std::string& groupLimit,
                                  const std::string& groupUsage)
{
    std::uint64_t available = 0;
    std::istringstream lines(meminfo);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("MemAvailable:", 0) == 0) {
            available = LeadingNumber(line.substr(13)) * 1024; // the file counts kB
        }
    }
    const std::uint64_t limit = LeadingNumber(groupLimit);
    // cgroup v1 writes "no limit" as a number near 2^63.
    if (limit != 0 && limit < (std::uint64_t{1} << 62)) {
        const std::uint64_t usage = LeadingNumber(groupUsage);
        const std::uint64_t left = usage < limit ? limit - usage : 0;
        available = available == 0 ? left : std::min(available, left);
    }
    return available;
}

std::uint64_t AvailableMemoryBytes()
{
    std::string limitPath;
    std::string usagePath;
    FindGroupFiles(limitPath, usagePath);
    return AvailableMemoryFrom(ReadText("/proc/meminfo"), ReadText(limitPath), ReadText(usagePath));
}

std::uint64_t MemoryLimit(std::uint64_t bound)
{
    const std::uint64_t available = AvailableMemoryBytes();
    return bound != 0 && (available == 0 || bound < available) ? bound : available;
}

std::string DescribeBytes(std::uint64_t bytes)
{
    constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + " bytes";
    }
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

} // namespace plenmark::model
