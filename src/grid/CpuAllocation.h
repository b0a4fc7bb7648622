#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plenmark::grid {

// The number of threads that "all cores" means here: the CPUs the process may run on (the calling
// thread's affinity mask), no more than its cgroup's CPU quota allows; at least 1. Read anew each call.
int HardwareThreads();

// The CPUs in the calling thread's affinity mask, or nothing if the system does not say.
std::optional<int> AffinityCpus();

// The whole CPUs a cgroup v2 cpu.max text ("QUOTA PERIOD", QUOTA "max" for none) allows: the quota over
// the period, rounded up, at least 1. Nothing when there is no quota or the text is not of that form.
std::optional<int> CpusOfCpuMax(std::string_view cpuMax);

// The cgroup v2 path of a /proc/self/cgroup text (its "0::PATH" line), or nothing if it has none.
std::optional<std::string> CgroupV2Path(std::string_view procSelfCgroup);

// Reads the file at a path, or nothing if it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// The tightest CPU quota on the way from the process's cgroup (given by its /proc/self/cgroup text) up to
// the root of the hierarchy mounted at mount, each level's cpu.max read through read; nothing if none.
std::optional<int> CgroupCpuLimit(std::string_view procSelfCgroup, const std::string& mount,
                                  const FileReader& read);

// The same for this process, from /proc/self/cgroup and /sys/fs/cgroup.
std::optional<int> CgroupCpuLimit();

} // namespace plenmark::grid
