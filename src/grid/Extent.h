#pragma once

#include <algorithm>

namespace plenmark::grid {

// A rectangle in file units, its edges included.
struct Extent {
    double minX = 0.0;
    double minY = 0.0;
    double maxX = 0.0;
    double maxY = 0.0;
};

// The extent grown by margin on every side (shrunk for a negative margin).
inline Extent Grow(const Extent& extent, double margin)
{
    return {extent.minX - margin, extent.minY - margin, extent.maxX + margin, extent.maxY + margin};
}

// True when the two closed rectangles share a point.
inline bool Intersects(const Extent& a, const Extent& b)
{
    return a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY;
}

// The smallest extent that holds both (a's value where they tie, as std::min and std::max give).
inline Extent Union(const Extent& a, const Extent& b)
{
    return {std::min(a.minX, b.minX), std::min(a.minY, b.minY), std::max(a.maxX, b.maxX),
            std::max(a.maxY, b.maxY)};
}

// The part of a that lies in b; its min exceeds its max where they do not meet.
inline Extent Intersection(const Extent& a, const Extent& b)
{
    return {std::max(a.minX, b.minX), std::max(a.minY, b.minY), std::min(a.maxX, b.maxX),
            std::min(a.maxY, b.maxY)};
}

} // namespace plenmark::grid
