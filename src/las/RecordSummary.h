#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "las/ByteOrder.h"
#include "las/LASHeader.h"
#include "las/LASPoint.h"

namespace plenmark::las {

// What the header says of the records: how many of each return number and the box of their raw
// coordinates. Merged in any order to the same values.
struct RecordSummary {
    std::uint64_t count = 0;
    std::array<std::uint64_t, 15> byReturn{};
    std::array<std::int32_t, 3> min{std::numeric_limits<std::int32_t>::max(),
                                    std::numeric_limits<std::int32_t>::max(),
                                    std::numeric_limits<std::int32_t>::max()};
    std::array<std::int32_t, 3> max{std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::min()};

    // One record in the file layout: X, Y, Z at bytes 0, 4 and 8, the return number in the low bits of
    // byte 14 (3 bits in formats 0 to 5, 4 from 6 on).
    void Add(const std::uint8_t* record, bool las14Format)
    {
        ++count;
        for (int axis = 0; axis < 3; ++axis) {
            const std::int32_t v = LoadLE<std::int32_t>(record + 4 * axis);
            min[axis] = std::min(min[axis], v);
            max[axis] = std::max(max[axis], v);
        }
        const int returnNumber = record[14] & (las14Format ? 0x0F : 0x07);
        if (returnNumber != 0) {
            ++byReturn[returnNumber - 1];
        }
    }
    // count records recordLength bytes apart.
    void AddRecords(const std::uint8_t* records, std::size_t count, std::size_t recordLength,
                    bool las14Format)
    {
        for (std::size_t i = 0; i < count; ++i) {
            Add(records + i * recordLength, las14Format);
        }
    }
    void Merge(const RecordSummary& other)
    {
        count += other.count;
        for (std::size_t i = 0; i < byReturn.size(); ++i) {
            byReturn[i] += other.byReturn[i];
        }
        for (int axis = 0; axis < 3; ++axis) {
            min[axis] = std::min(min[axis], other.min[axis]);
            max[axis] = std::max(max[axis], other.max[axis]);
        }
    }
};

// Sets the header's counts by return to the records' (legacy counts of returns 1 to 5, and in a 1.4 header
// the 64-bit counts of 1 to 15, the legacy ones 0 for a 1.4 format). With exactBounds the box becomes the
// records' box; else it is kept when it already holds every record (compared in raw units, to the
// nearest unit, as writers round), so that a header that was right keeps its bytes. No records: no change.
void ApplySummary(LASHeader& header, const RecordSummary& summary, bool exactBounds);

// Makes the header describe points, a subset of the records it was read with (a tile, a file's first
// points): the point count, the counts by return (legacy ones only where the legacy count holds the
// count, 64-bit ones in a 1.4 header) and the bounds in world units, raw x scale + offset; bounds of 0
// without points.
void DescribePoints(LASHeader& header, const std::vector<LASPoint*>& points);

} // namespace plenmark::las
