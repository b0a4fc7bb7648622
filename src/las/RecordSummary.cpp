#include "las/RecordSummary.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    // The format in the low bits: a LAZ header being written carries the compression bits above them.
    const bool legacyFormat = (header.pointDataFormatId & 0x3F) < kFirstLas14PointFormat;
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

void DescribePoints(LASHeader& header, const std::vector<LASPoint*>& points)
{
    SetPointCount(header, points.size());
    // The legacy counts by return stay 0 where the legacy count does (a 1.4 point format).
    const bool legacyCounts = header.numberOfPointRecords == points.size();
    const bool counts64 = HasLas14Fields(header);
    header.numberOfPointsByReturn = {};
    header.numberOfPointsByReturn64 = {};
    if (points.empty()) {
        header.minX = header.minY = header.minZ = header.maxX = header.maxY = header.maxZ = 0.0;
        return;
    }
    header.minX = header.minY = header.minZ = std::numeric_limits<double>::infinity();
    header.maxX = header.maxY = header.maxZ = -std::numeric_limits<double>::infinity();
    for (const LASPoint* point : points) {
        const int returnNumber = point->GetReturnNumber();
        if (legacyCounts && returnNumber >= 1 && returnNumber <= 5) {
            ++header.numberOfPointsByReturn[returnNumber - 1];
        }
        if (counts64 && returnNumber >= 1 && returnNumber <= 15) {
            ++header.numberOfPointsByReturn64[returnNumber - 1];
        }
        const double x = point->GetX() * header.xScaleFactor + header.xOffset;
        const double y = point->GetY() * header.yScaleFactor + header.yOffset;
        const double z = point->GetZ() * header.zScaleFactor + header.zOffset;
        header.minX = std::min(header.minX, x);
        header.maxX = std::max(header.maxX, x);
        header.minY = std::min(header.minY, y);
        header.maxY = std::max(header.maxY, y);
        header.minZ = std::min(header.minZ, z);
        header.maxZ = std::max(header.maxZ, z);
    }
}

} // namespace plenmark::las
