#include "las/Copc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "las/ByteOrder.h"
#include "las/CLasException.h"

namespace plenmark::las {

namespace {

constexpr std::size_t kTableOffsetSize = 8;

// Integers as text are the same in every locale.
std::string Signed(std::int64_t value) { return std::to_string(value); }

} // namespace

std::string CopcKeyText(const CopcKey& key)
{
    return Signed(key.level) + "-" + Signed(key.x) + "-" + Signed(key.y) + "-" + Signed(key.z);
}

namespace {

std::string Number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

[[noreturn]] void Damaged(const std::string& context)
{
    throw CLasException(kReadCopcHierarchyError, context);
}

void CheckInfo(const CopcInfo& info)
{
    const auto positive = [](double value) { return std::isfinite(value) && value > 0.0; };
    if (!std::isfinite(info.centerX) || !std::isfinite(info.centerY) || !std::isfinite(info.centerZ) ||
        !positive(info.halfSize) || !positive(info.spacing)) {
        throw CLasException(kReadCopcInfoError, "root cube centred at " + Number(info.centerX) + " " +
                                                    Number(info.centerY) + " " + Number(info.centerZ) +
                                                    ", half size " + Number(info.halfSize) + ", spacing " +
                                                    Number(info.spacing) +
                                                    "; a finite centre and positive sizes expected");
    }
}

// One cell index along an axis at a level of 2^level cells over the root cube; clamped, so that a point
// on the far face belongs to the last cell. Halving the cell doubles the quotient exactly, so that a
// child's index halved is its parent's.
std::int32_t CellIndex(double value, double low, double side, std::int64_t cells)
{
    const double t = std::floor((value - low) / side);
    if (!(t >= 0.0)) {
        return 0;
    }
    return static_cast<std::int32_t>(t >= static_cast<double>(cells) ? cells - 1
                                                                     : static_cast<std::int64_t>(t));
}

} // namespace

CopcInfo CopcInfo::Parse(std::span<const std::uint8_t> payload)
{
    if (payload.size() != kCopcInfoSize) {
        throw CLasException(kReadCopcInfoError,
                            Digits(payload.size()) + " bytes, " + Digits(kCopcInfoSize) + " expected");
    }
    const std::uint8_t* p = payload.data();
    CopcInfo info;
    info.centerX = LoadLE<double>(p);
    info.centerY = LoadLE<double>(p + 8);
    info.centerZ = LoadLE<double>(p + 16);
    info.halfSize = LoadLE<double>(p + 24);
    info.spacing = LoadLE<double>(p + 32);
    info.rootHierarchyOffset = LoadLE<std::uint64_t>(p + 40);
    info.rootHierarchySize = LoadLE<std::uint64_t>(p + 48);
    info.gpsTimeMin = LoadLE<double>(p + 56);
    info.gpsTimeMax = LoadLE<double>(p + 64);
    return info;
}

std::vector<std::uint8_t> CopcInfo::Serialize() const
{
    std::vector<std::uint8_t> bytes(kCopcInfoSize, 0);
    std::uint8_t* p = bytes.data();
    StoreLE(p, centerX);
    StoreLE(p + 8, centerY);
    StoreLE(p + 16, centerZ);
    StoreLE(p + 24, halfSize);
    StoreLE(p + 32, spacing);
    StoreLE(p + 40, rootHierarchyOffset);
    StoreLE(p + 48, rootHierarchySize);
    StoreLE(p + 56, gpsTimeMin);
    StoreLE(p + 64, gpsTimeMax);
    return bytes;
}

CopcCube NodeCube(const CopcInfo& info, const CopcKey& key)
{
    const double side = 2.0 * info.halfSize / std::ldexp(1.0, key.level);
    CopcCube cube;
    cube.minX = info.centerX - info.halfSize + side * key.x;
    cube.minY = info.centerY - info.halfSize + side * key.y;
    cube.minZ = info.centerZ - info.halfSize + side * key.z;
    cube.maxX = cube.minX + side;
    cube.maxY = cube.minY + side;
    cube.maxZ = cube.minZ + side;
    return cube;
}

CopcHierarchy WalkCopcHierarchy(const CopcInfo& info, const CopcLayout& layout)
{
    CheckInfo(info);
    CopcHierarchy hierarchy;
    hierarchy.info = info;
    const std::uint64_t payloadStart = layout.hierarchyOffset;
    const std::uint64_t payloadEnd = payloadStart + layout.hierarchy.size();
    // Pages found but not yet read, and the byte ranges of the pages taken, by start.
    struct Page {
        std::uint64_t offset;
        std::uint64_t size;
        std::string from;
    };
    std::vector<Page> pending{{info.rootHierarchyOffset, info.rootHierarchySize, "the info VLR's root page"}};
    std::map<std::uint64_t, std::uint64_t> taken;
    std::set<CopcKey> keys;
    std::uint64_t points = 0;
    std::size_t next = 0;
    while (next < pending.size()) {
        const Page page = pending[next++];
        const std::string where = "the page of " + Digits(page.size) + " bytes at byte " +
                                  Digits(page.offset) + " (" + page.from + ")";
        if (page.size == 0 || page.size % kCopcEntrySize != 0) {
            Damaged(where + " is no whole number of " + Digits(kCopcEntrySize) + "-byte entries");
        }
        if (page.offset < payloadStart || page.offset > payloadEnd || page.size > payloadEnd - page.offset) {
            Damaged(where + " lies outside the hierarchy EVLR's bytes " + Digits(payloadStart) + " to " +
                    Digits(payloadEnd));
        }
        // A page that overlaps one read before (itself, reached again) would be read twice.
        const auto after = taken.lower_bound(page.offset);
        const bool overlapsAfter = after != taken.end() && after->first < page.offset + page.size;
        const bool overlapsBefore =
            after != taken.begin() && std::prev(after)->first + std::prev(after)->second > page.offset;
        if (overlapsAfter || overlapsBefore) {
            Damaged(where + " overlaps a page read before: a page is reached twice");
        }
        taken.emplace(page.offset, page.size);
        ++hierarchy.pages;
        const std::uint8_t* bytes = layout.hierarchy.data() + (page.offset - payloadStart);
        for (std::uint64_t at = 0; at < page.size; at += kCopcEntrySize) {
            const std::uint8_t* entry = bytes + at;
            CopcKey key;
            key.level = LoadLE<std::int32_t>(entry);
            key.x = LoadLE<std::int32_t>(entry + 4);
            key.y = LoadLE<std::int32_t>(entry + 8);
            key.z = LoadLE<std::int32_t>(entry + 12);
            const std::uint64_t offset = LoadLE<std::uint64_t>(entry + 16);
            const std::int32_t byteSize = LoadLE<std::int32_t>(entry + 24);
            const std::int32_t pointCount = LoadLE<std::int32_t>(entry + 28);
            const std::string name =
                "the entry of node " + CopcKeyText(key) + " at byte " + Digits(page.offset + at);
            if (key.level < 0 || key.level > 30) {
                Damaged(name + ": level " + Signed(key.level) + ", 0 to 30 expected");
            }
            const std::int64_t cells = std::int64_t{1} << key.level;
            if (key.x < 0 || key.y < 0 || key.z < 0 || key.x >= cells || key.y >= cells || key.z >= cells) {
                Damaged(name + ": a position outside the " + Digits(static_cast<std::uint64_t>(cells)) +
                        " nodes a side of its level");
            }
            if (pointCount < -1) {
                Damaged(name + ": point count " + Signed(pointCount) + ", -1 (a page) or more expected");
            }
            if (pointCount == -1) {
                if (byteSize < 0) {
                    Damaged(name + ": a page of " + Signed(byteSize) + " bytes");
                }
                pending.push_back({offset, static_cast<std::uint64_t>(byteSize), "referred to by " + name});
                continue;
            }
            if (!keys.insert(key).second) {
                Damaged(name + ": the node is listed twice");
            }
            CopcNode node;
            node.key = key;
            if (pointCount == 0) {
                hierarchy.nodes.push_back(node);
                continue;
            }
            const std::uint64_t firstChunk = layout.pointDataOffset + kTableOffsetSize;
            if (byteSize <= 0 || offset < firstChunk || offset > layout.chunkTableOffset ||
                static_cast<std::uint64_t>(byteSize) > layout.chunkTableOffset - offset) {
                Damaged(name + ": a chunk of " + Signed(byteSize) + " bytes at byte " + Digits(offset) +
                        ", inside the chunks at bytes " + Digits(firstChunk) + " to " +
                        Digits(layout.chunkTableOffset) + " expected");
            }
            // Each record after a chunk's raw first one takes some of a byte; a record at least one byte.
            if (static_cast<std::uint64_t>(byteSize) < layout.recordLength) {
                Damaged(name + ": " + Signed(pointCount) + " points in a chunk of " + Signed(byteSize) +
                        " bytes, less than one record of " + Digits(layout.recordLength));
            }
            node.offset = offset;
            node.byteSize = static_cast<std::uint32_t>(byteSize);
            node.pointCount = static_cast<std::uint32_t>(pointCount);
            points += node.pointCount;
            hierarchy.nodes.push_back(node);
        }
    }
    if (points != layout.pointCount) {
        Damaged("the nodes hold " + Digits(points) + " points, the header counts " +
                Digits(layout.pointCount));
    }
    // The chunks of the nodes, in file order, must be the chunks of the table: one after the other from
    // the first to the table.
    std::vector<const CopcNode*> chunks;
    for (const CopcNode& node : hierarchy.nodes) {
        if (node.pointCount != 0) {
            chunks.push_back(&node);
        }
    }
    std::sort(chunks.begin(), chunks.end(),
              [](const CopcNode* a, const CopcNode* b) { return a->offset < b->offset; });
    if (chunks.size() != layout.chunkTableCount) {
        Damaged(Digits(chunks.size()) + " nodes with points, the chunk table counts " +
                Digits(layout.chunkTableCount) + " chunks");
    }
    std::uint64_t expected = layout.pointDataOffset + kTableOffsetSize;
    for (const CopcNode* node : chunks) {
        if (node->offset != expected) {
            Damaged("the chunk of node " + CopcKeyText(node->key) + " starts at byte " +
                    Digits(node->offset) + ", where the chunk before it ends, byte " + Digits(expected) +
                    ", expected");
        }
        expected += node->byteSize;
    }
    if (expected != layout.chunkTableOffset) {
        Damaged("the nodes' chunks end at byte " + Digits(expected) + ", the chunk table starts at byte " +
                Digits(layout.chunkTableOffset));
    }
    return hierarchy;
}

std::vector<CopcLevel> CopcLevels(const CopcHierarchy& hierarchy)
{
    std::vector<CopcLevel> levels;
    for (const CopcNode& node : hierarchy.nodes) {
        if (node.pointCount == 0) {
            continue;
        }
        const auto level = static_cast<std::size_t>(node.key.level);
        if (levels.size() <= level) {
            levels.resize(level + 1);
        }
        ++levels[level].nodes;
        levels[level].points += node.pointCount;
    }
    return levels;
}

CopcOctree BuildCopcOctree(const std::uint8_t* records, std::size_t count, std::size_t recordLength,
                           const LASHeader& header)
{
    CopcOctree octree;
    const std::array<double, 3> scale{header.xScaleFactor, header.yScaleFactor, header.zScaleFactor};
    const std::array<double, 3> offset{header.xOffset, header.yOffset, header.zOffset};
    auto world = [&](std::size_t i, int axis) {
        return LoadLE<std::int32_t>(records + i * recordLength + 4 * axis) * scale[axis] + offset[axis];
    };
    std::array<double, 3> low{0.0, 0.0, 0.0};
    std::array<double, 3> high{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < count; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            const double v = world(i, axis);
            low[axis] = i == 0 ? v : std::min(low[axis], v);
            high[axis] = i == 0 ? v : std::max(high[axis], v);
        }
    }
    double halfSize = 0.0;
    std::array<double, 3> center{};
    for (int axis = 0; axis < 3; ++axis) {
        center[axis] = (low[axis] + high[axis]) / 2.0;
        halfSize = std::max(halfSize, (high[axis] - low[axis]) / 2.0);
    }
    // A cube of one point still has a size; the rounding of the centre must not leave a point outside.
    const double unit = std::max({std::fabs(scale[0]), std::fabs(scale[1]), std::fabs(scale[2]), 1e-9});
    halfSize += unit;
    CopcInfo& info = octree.info;
    info.centerX = center[0];
    info.centerY = center[1];
    info.centerZ = center[2];
    info.halfSize = halfSize;
    info.spacing = 2.0 * halfSize / kCopcGridCells;
    const std::array<double, 3> rootLow{center[0] - halfSize, center[1] - halfSize, center[2] - halfSize};

    auto keyAt = [&](std::size_t i, std::int32_t level) {
        const double side = 2.0 * halfSize / std::ldexp(1.0, level);
        const std::int64_t cells = std::int64_t{1} << level;
        return CopcKey{level, CellIndex(world(i, 0), rootLow[0], side, cells),
                       CellIndex(world(i, 1), rootLow[1], side, cells),
                       CellIndex(world(i, 2), rootLow[2], side, cells)};
    };

    // Nodes of one level at a time, each a run of the pending indices, split in place: the points the
    // node keeps first, then its children's runs in octant order, each in record order.
    struct Run {
        CopcKey key;
        std::size_t first;
        std::size_t count;
    };
    std::vector<std::size_t> indices(count);
    for (std::size_t i = 0; i < count; ++i) {
        indices[i] = i;
    }
    std::vector<Run> level;
    if (count > 0) {
        level.push_back({CopcKey{}, 0, count});
    }
    struct Kept {
        CopcKey key;
        std::size_t first;
        std::size_t count;
    };
    std::vector<Kept> kept;
    constexpr std::int32_t kGridLevels = 7; // 2^7 = kCopcGridCells
    static_assert((1 << kGridLevels) == kCopcGridCells);
    std::vector<std::uint8_t> occupied(static_cast<std::size_t>(kCopcGridCells) * kCopcGridCells *
                                       kCopcGridCells);
    std::vector<std::size_t> scratch;
    std::vector<std::uint8_t> octant;
    while (!level.empty()) {
        std::vector<Run> nextLevel;
        for (const Run& run : level) {
            std::size_t* begin = indices.data() + run.first;
            if (run.count <= kCopcMaxNodePoints || run.key.level >= kCopcMaxLevel) {
                kept.push_back({run.key, run.first, run.count});
                continue;
            }
            const std::int32_t childLevel = run.key.level + 1;
            scratch.assign(begin, begin + run.count);
            octant.assign(run.count, 0);
            std::vector<std::size_t> cellsTaken;
            std::size_t keptCount = 0;
            std::array<std::size_t, 8> perOctant{};
            for (std::size_t j = 0; j < run.count; ++j) {
                const std::size_t i = scratch[j];
                const CopcKey cell = keyAt(i, run.key.level + kGridLevels);
                const std::size_t cx = static_cast<std::size_t>(cell.x - run.key.x * kCopcGridCells);
                const std::size_t cy = static_cast<std::size_t>(cell.y - run.key.y * kCopcGridCells);
                const std::size_t cz = static_cast<std::size_t>(cell.z - run.key.z * kCopcGridCells);
                const std::size_t c = (cx * kCopcGridCells + cy) * kCopcGridCells + cz;
                if (occupied[c] == 0 && keptCount < kCopcMaxNodePoints) {
                    occupied[c] = 1;
                    cellsTaken.push_back(c);
                    octant[j] = 8;
                    ++keptCount;
                    continue;
                }
                const CopcKey child = keyAt(i, childLevel);
                const int o = (child.x & 1) | ((child.y & 1) << 1) | ((child.z & 1) << 2);
                octant[j] = static_cast<std::uint8_t>(o);
                ++perOctant[static_cast<std::size_t>(o)];
            }
            for (const std::size_t c : cellsTaken) {
                occupied[c] = 0;
            }
            // Stable counting sort: kept first, then octants 0 to 7.
            std::array<std::size_t, 9> start{};
            start[0] = keptCount;
            for (int o = 1; o < 8; ++o) {
                start[static_cast<std::size_t>(o)] =
                    start[static_cast<std::size_t>(o - 1)] + perOctant[static_cast<std::size_t>(o - 1)];
            }
            std::array<std::size_t, 9> fill{};
            for (int o = 0; o < 8; ++o) {
                fill[static_cast<std::size_t>(o)] = start[static_cast<std::size_t>(o)];
            }
            fill[8] = 0;
            for (std::size_t j = 0; j < run.count; ++j) {
                begin[fill[octant[j]]++] = scratch[j];
            }
            kept.push_back({run.key, run.first, keptCount});
            for (int o = 0; o < 8; ++o) {
                const std::size_t n = perOctant[static_cast<std::size_t>(o)];
                if (n == 0) {
                    continue;
                }
                const CopcKey child{childLevel, run.key.x * 2 + (o & 1), run.key.y * 2 + ((o >> 1) & 1),
                                    run.key.z * 2 + ((o >> 2) & 1)};
                nextLevel.push_back({child, run.first + start[static_cast<std::size_t>(o)], n});
            }
        }
        level = std::move(nextLevel);
    }
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.key < b.key; });
    octree.order.reserve(count);
    for (const Kept& node : kept) {
        octree.nodes.push_back({node.key, octree.order.size(), static_cast<std::uint32_t>(node.count)});
        octree.order.insert(octree.order.end(), indices.begin() + static_cast<std::ptrdiff_t>(node.first),
                            indices.begin() + static_cast<std::ptrdiff_t>(node.first + node.count));
    }
    return octree;
}

} // namespace plenmark::las
