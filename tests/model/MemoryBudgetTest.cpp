/*
 * Checks how available memory is worked out from the texts of the machine's and the control
 * group's figures, and how byte counts are worded. The texts are passed in, so the table does not
 * depend on the machine it runs on.
 */
#include "model/MemoryBudget.h"

#include <gtest/gtest.h>

#include <string>

namespace plenmark::model {
namespace {

TEST(MemoryBudget, TheSmallerOfTheMachinesAndTheControlGroupsMemory)
{
    const std::string meminfo =
        "MemTotal:       32000000 kB\nMemFree:  100 kB\nMemAvailable:    2000000 kB\n";
    struct Case {
        const char* name;
        std::string meminfo;
        std::string limit;
        std::string usage;
        std::uint64_t available;
    };
    // MemAvailable counts, not MemFree: 2000000 kB times 1024 is 2048000000. A group leaves limit
    // minus usage, 1000000000 - 400000000 = 600000000, and the smaller figure wins. Usage above
    // the limit gives 0, not a wrapped unsigned number.
    const Case cases[] = {
        {"no group limit (v2)", meminfo, "max\n", "123\n", 2048000000ULL},
        {"no group limit (v1)", meminfo, "9223372036854771712\n", "8924430336\n", 2048000000ULL},
        {"no group files", meminfo, "", "", 2048000000ULL},
        {"group below the machine", meminfo, "1000000000\n", "400000000\n", 600000000ULL},
        {"group above the machine", meminfo, "8000000000\n", "1000\n", 2048000000ULL},
        {"group used up", meminfo, "1000\n", "5000\n", 0},
        {"group only", "", "1000000\n", "1000\n", 999000},
        {"nothing known", "", "", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AvailableMemoryFrom(c.meminfo, c.limit, c.usage), c.available) << c.name;
    }
    // This machine's own figures can be read.
    EXPECT_GT(AvailableMemoryBytes(), 0u);
}

TEST(MemoryBudget, SizesReadAsAPersonReadsThem)
{
    EXPECT_EQ(DescribeBytes(0), "0 bytes");
    EXPECT_EQ(DescribeBytes(1023), "1023 bytes");
    EXPECT_EQ(DescribeBytes(1024), "1.0 KiB");
    EXPECT_EQ(DescribeBytes(64ULL << 20), "64.0 MiB");
    // 3 << 29 is one and a half times 2^30.
    EXPECT_EQ(DescribeBytes(3ULL << 29), "1.5 GiB");
}

} // namespace
} // namespace plenmark::model
