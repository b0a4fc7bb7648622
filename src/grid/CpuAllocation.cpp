#include "grid/CpuAllocation.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <thread>

namespace plenmark::grid {

namespace {

// The whole text as an unsigned number, or nothing.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

std::optional<int> AffinityCpus()
{
    // Grown until the kernel takes it: a machine may have more CPUs than a cpu_set_t holds.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 22); cpus *= 2) {
        const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus),
                                                                   [](cpu_set_t* s) { CPU_FREE(s); });
        if (!set) {
            return std::nullopt;
        }
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set.get());
        if (sched_getaffinity(0, size, set.get()) == 0) {
            const int count = CPU_COUNT_S(size, set.get());
            return count > 0 ? std::optional<int>(count) : std::nullopt;
        }
        if (errno != EINVAL) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<int> CpusOfCpuMax(std::string_view cpuMax)
{
    while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) {
        cpuMax.remove_suffix(1);
    }
    const std::size_t space = cpuMax.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view quotaText = cpuMax.substr(0, space);
    const std::optional<std::uint64_t> period = ParseUnsigned(cpuMax.substr(space + 1));
    if (quotaText == "max" || !period || *period == 0) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> quota = ParseUnsigned(quotaText);
    if (!quota) {
        return std::nullopt;
    }
    // Rounded up: 1.5 CPUs of time are kept busiest by two threads. In this form, no overflow.
    const std::uint64_t cpus = *quota / *period + (*quota % *period != 0 ? 1 : 0);
    const std::uint64_t most = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    return static_cast<int>(std::clamp<std::uint64_t>(cpus, 1, most));
}

std::optional<std::string> CgroupV2Path(std::string_view procSelfCgroup)
{
    while (!procSelfCgroup.empty()) {
        const std::size_t end = procSelfCgroup.find('\n');
        const std::string_view line = procSelfCgroup.substr(0, end);
        // The unified hierarchy's line: id 0, no controllers named.
        if (line.starts_with("0::/")) {
            return std::string(line.substr(3));
        }
        if (end == std::string_view::npos) {
            break;
        }
        procSelfCgroup.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<int> CgroupCpuLimit(std::string_view procSelfCgroup, const std::string& mount,
                                  const FileReader& read)
{
    const std::optional<std::string> path = CgroupV2Path(procSelfCgroup);
    if (!path) {
        return std::nullopt;
    }
    // A parent's quota bounds its children's; the root has no cpu.max, and inside a container the
    // process's own level may be the mount's root.
    std::optional<int> limit;
    std::string level = *path;
    for (;;) {
        if (const std::optional<std::string> text = read(mount + (level == "/" ? "" : level) + "/cpu.max")) {
            if (const std::optional<int> cpus = CpusOfCpuMax(*text)) {
                limit = std::min(limit.value_or(*cpus), *cpus);
            }
        }
        if (level == "/") {
            return limit;
        }
        const std::size_t slash = level.rfind('/');
        level.resize(slash == 0 ? 1 : slash);
    }
}

std::optional<int> CgroupCpuLimit()
{
    const std::optional<std::string> cgroup = ReadWholeFile("/proc/self/cgroup");
    if (!cgroup) {
        return std::nullopt;
    }
    return CgroupCpuLimit(*cgroup, "/sys/fs/cgroup", ReadWholeFile);
}

int HardwareThreads()
{
    int count = AffinityCpus().value_or(static_cast<int>(std::thread::hardware_concurrency()));
    if (const std::optional<int> limit = CgroupCpuLimit()) {
        count = std::min(count, *limit);
    }
    return std::max(count, 1);
}

} // namespace plenmark::grid
