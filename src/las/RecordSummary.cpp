#include "las/RecordSummary.h"

#include <cmath>

namespace plenmark::las {

namespace {

// The record of a header's coordinate: the raw value that scale and offset give it, to the nearest unit.
double RawOf(double value, double offset, double scale) { return std::nearbyint((value - offset) / scale); }

} // namespace

void ApplySummary(LASHeader& header, const RecordSummary& summary, bool exactBounds)
{
    if (summary.count == 0) {
        return;
    }
    const bool legacyFormat = header.pointDataFormatId < kFirstLas14PointFormat;
    for (std::size_t i = 0; i < header.numberOfPointsByReturn.size(); ++i) {
        const std::uint64_t n = summary.byReturn[i];
        header.numberOfPointsByReturn[i] =
            legacyFormat && n <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(n) : 0;
    }
    if (HasLas14Fields(header)) {
        for (std::size_t i = 0; i < header.numberOfPointsByReturn64.size(); ++i) {
            header.numberOfPointsByReturn64[i] = summary.byReturn[i];
        }
    }
    const double scales[3] = {header.xScaleFactor, header.yScaleFactor, header.zScaleFactor};
    const double offsets[3] = {header.xOffset, header.yOffset, header.zOffset};
    double* mins[3] = {&header.minX, &header.minY, &header.minZ};
    double* maxs[3] = {&header.maxX, &header.maxY, &header.maxZ};
    bool holds = !exactBounds;
    for (int axis = 0; axis < 3 && holds; ++axis) {
        holds = RawOf(*mins[axis], offsets[axis], scales[axis]) <= summary.min[axis] &&
                RawOf(*maxs[axis], offsets[axis], scales[axis]) >= summary.max[axis];
    }
    if (holds) {
        return;
    }
    for (int axis = 0; axis < 3; ++axis) {
        *mins[axis] = summary.min[axis] * scales[axis] + offsets[axis];
        *maxs[axis] = summary.max[axis] * scales[axis] + offsets[axis];
    }
}

} // namespace plenmark::las
