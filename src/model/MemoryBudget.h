#pragma once

#include <cstdint>
#include <string>

namespace plenmark::model {

// Bytes per grid cell that a whole run (load, filter, DTM, classified points and every output) holds at
// its peak beyond the points themselves: the peak resident size of plenmark-cli run with all outputs on
// synthetic scenes of 2 and 8 million points grew by 120 bytes per added cell, 48 of them the added
// point's object and its pointer; 72, rounded up.
inline constexpr std::uint64_t kJobBytesPerCell = 80;

// The memory this process may still take, in bytes: MemAvailable of /proc/meminfo, lowered to what the
// process's control group still allows where it sets a limit. 0 when neither can be read.
std::uint64_t AvailableMemoryBytes();

// The memory a stage may take: the lower of bound (0 for none of the caller's) and AvailableMemoryBytes
// (0 when unknown); 0 when neither bounds it.
std::uint64_t MemoryLimit(std::uint64_t bound);

// The same from the texts of /proc/meminfo, the control group's limit (cgroup v2 memory.max or v1
// memory.limit_in_bytes; "" or "max" for none) and its current use; 0 for what is unknown.
std::uint64_t AvailableMemoryFrom(const std::string& meminfo, const std::string& groupLimit,
                                  const std::string& groupUsage);

// "1.5 GiB", "12.0 MiB", "512 bytes": a size as a person reads it.
std::string DescribeBytes(std::uint64_t bytes);

} // namespace plenmark::model
