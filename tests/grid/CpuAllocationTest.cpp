#include "grid/CpuAllocation.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plenmark::grid {
namespace {

TEST(CpuAllocation, CpuMaxGivesTheQuotaInWholeCpusRoundedUp)
{
    struct Case {
        const char* text;
        std::optional<int> cpus;
    };
    for (const Case& c :
         {Case{"max 100000\n", std::nullopt}, Case{"200000 100000\n", 2}, Case{"100000 100000\n", 1},
          Case{"100001 100000\n", 2}, Case{"150000 100000", 2}, Case{"50000 100000\n", 1},
          Case{"1000 1000000\n", 1}, Case{"0 100000\n", 1}, Case{"1600000 100000\n", 16},
          Case{"18446744073709551615 1\n", INT_MAX}, Case{"", std::nullopt}, Case{"max", std::nullopt},
          Case{"100000", std::nullopt}, Case{"100000 0", std::nullopt}, Case{"-5 100000", std::nullopt},
          Case{"1e5 100000", std::nullopt}, Case{"100000  100000", std::nullopt},
          Case{"100000 100000 7", std::nullopt}}) {
        SCOPED_TRACE(testing::Message() << "cpu.max '" << c.text << "'");
        EXPECT_EQ(CpusOfCpuMax(c.text), c.cpus);
    }
}

TEST(CpuAllocation, TheUnifiedHierarchysLineGivesTheCgroupPath)
{
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> path;
    };
    for (const Case& c : {
             Case{"unified", "0::/user.slice/user-1000.slice/session-3.scope\n",
                  "/user.slice/user-1000.slice/session-3.scope"},
             Case{"in its own namespace", "0::/\n", "/"},
             Case{"hybrid, unified last", "2:cpu,cpuacct:/a\n1:name=systemd:/a\n0::/b/c", "/b/c"},
             Case{"hybrid, unified first", "0::/b\n1:cpu:/a\n", "/b"},
             Case{"v1 only", "3:cpu,cpuacct:/a\n1:name=systemd:/a\n", std::nullopt},
             Case{"a v1 line that ends like it", "10::/a\n", std::nullopt},
             Case{"empty", "", std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CgroupV2Path(c.text), c.path);
    }
}

TEST(CpuAllocation, TheTightestQuotaOnTheWayToTheRootBounds)
{
    struct Case {
        const char* name;
        const char* cgroup;
        std::map<std::string, std::string> files;
        std::optional<int> cpus;
    };
    const std::string mount = "/cg";
    const std::vector<Case> cases = {
        {"own level", "0::/job/task\n", {{"/cg/job/task/cpu.max", "300000 100000\n"}}, 3},
        {"parent tighter",
         "0::/job/task\n",
         {{"/cg/job/task/cpu.max", "max 100000\n"}, {"/cg/job/cpu.max", "150000 100000\n"}},
         2},
        {"child tighter",
         "0::/job/task\n",
         {{"/cg/job/task/cpu.max", "100000 100000\n"}, {"/cg/job/cpu.max", "800000 100000\n"}},
         1},
        {"the mount's root, as in a container", "0::/\n", {{"/cg/cpu.max", "400000 100000\n"}}, 4},
        {"a path the mount does not show", "0::/docker/abc\n", {{"/cg/cpu.max", "200000 100000\n"}}, 2},
        {"no quota anywhere", "0::/job\n", {{"/cg/job/cpu.max", "max 100000\n"}}, std::nullopt},
        {"no files", "0::/job/task\n", {}, std::nullopt},
        {"unreadable level skipped",
         "0::/job/task\n",
         {{"/cg/job/task/cpu.max", "junk"}, {"/cg/job/cpu.max", "500000 100000"}},
         5},
        {"v1 only", "4:cpu:/job\n", {{"/cg/job/cpu.max", "100000 100000\n"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        const FileReader read = [&](const std::string& path) -> std::optional<std::string> {
            asked.push_back(path);
            const auto found = c.files.find(path);
            return found == c.files.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        EXPECT_EQ(CgroupCpuLimit(c.cgroup, mount, read), c.cpus);
        for (const std::string& path : asked) {
            EXPECT_TRUE(path.starts_with(mount + "/") && path.ends_with("/cpu.max")) << path;
        }
    }
}

// Restores the calling thread's affinity mask when it goes.
class CAffinityGuard {
public:
    CAffinityGuard() { m_saved = sched_getaffinity(0, sizeof m_mask, &m_mask) == 0; }
    ~CAffinityGuard()
    {
        if (m_saved) {
            sched_setaffinity(0, sizeof m_mask, &m_mask);
        }
    }
    CAffinityGuard(const CAffinityGuard&) = delete;
    CAffinityGuard& operator=(const CAffinityGuard&) = delete;

    bool Saved() const { return m_saved; }
    const cpu_set_t& Mask() const { return m_mask; }

private:
    cpu_set_t m_mask{};
    bool m_saved = false;
};

// The default follows the mask the thread may run on (as under taskset), within the cgroup's quota.
TEST(CpuAllocation, TheDefaultThreadCountFollowsTheAffinityMask)
{
    const CAffinityGuard guard;
    if (!guard.Saved()) {
        GTEST_SKIP() << "the affinity mask does not fit a cpu_set_t here";
    }
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &guard.Mask())) {
            allowed.push_back(cpu);
        }
    }
    ASSERT_FALSE(allowed.empty());
    EXPECT_EQ(AffinityCpus(), static_cast<int>(allowed.size()));
    const std::optional<int> quota = CgroupCpuLimit();
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, allowed.size()}) {
        if (count > allowed.size()) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << count << " CPUs allowed");
        cpu_set_t mask;
        CPU_ZERO(&mask);
        for (std::size_t i = 0; i < count; ++i) {
            CPU_SET(allowed[i], &mask);
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
        EXPECT_EQ(AffinityCpus(), static_cast<int>(count));
        EXPECT_EQ(HardwareThreads(), std::min(static_cast<int>(count), quota.value_or(INT_MAX)));
    }
}

} // namespace
} // namespace plenmark::grid
