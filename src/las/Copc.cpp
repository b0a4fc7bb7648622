#include "las/Copc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "grid/ParallelFor.h"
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

namespace {

// The octree's builder: the cube, and how a run of points (a node's) is split between the node and its
// children.
class COctreeBuilder {
public:
    COctreeBuilder(const std::uint8_t* records, std::size_t recordLength, const LASHeader& header)
        : m_records(records), m_recordLength(recordLength), m_scale{header.xScaleFactor, header.yScaleFactor,
                                                                    header.zScaleFactor},
          m_offset{header.xOffset, header.yOffset, header.zOffset}
    {
    }

    double World(std::size_t i, int axis) const
    {
        return LoadLE<std::int32_t>(m_records + i * m_recordLength + 4 * axis) * m_scale[axis] +
               m_offset[axis];
    }
    double Unit() const
    {
        return std::max({std::fabs(m_scale[0]), std::fabs(m_scale[1]), std::fabs(m_scale[2]), 1e-9});
    }
    void SetCube(const std::array<double, 3>& low, double halfSize)
    {
        m_low = low;
        m_halfSize = halfSize;
    }
    // The cell of point i at a level, along each axis.
    CopcKey KeyAt(std::size_t i, std::int32_t level) const
    {
        const double side = 2.0 * m_halfSize / std::ldexp(1.0, level);
        const std::int64_t cells = std::int64_t{1} << level;
        return CopcKey{level, CellIndex(World(i, 0), m_low[0], side, cells),
                       CellIndex(World(i, 1), m_low[1], side, cells),
                       CellIndex(World(i, 2), m_low[2], side, cells)};
    }

    // A node and the run of indices that reached it.
    struct Run {
        CopcKey key;
        std::size_t first;
        std::size_t count;
    };
    // Splits the node's run in place: the points it keeps first, then its children's runs in octant order,
    // each in the order it had. Returns how many it keeps and appends the children's runs to children.
    // The per-point cells are found on threads threads; the choice, made in order, is the same for any.
    std::size_t Split(const Run& run, std::size_t* indices, int threads, std::vector<std::uint8_t>& occupied,
                      std::vector<Run>& children) const
    {
        constexpr std::int32_t kGridLevels = 7;
        static_assert((1 << kGridLevels) == kCopcGridCells);
        constexpr std::uint8_t kKept = 8;
        std::vector<std::size_t> scratch(indices, indices + run.count);
        // Per point: its cell of the node's grid, and the octant of its child.
        std::vector<std::uint32_t> cellOf(run.count);
        std::vector<std::uint8_t> octantOf(run.count);
        const std::int32_t childLevel = run.key.level + 1;
        grid::ParallelFor(threads, run.count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t j = begin; j < end; ++j) {
                const std::size_t i = scratch[j];
                const CopcKey cell = KeyAt(i, run.key.level + kGridLevels);
                const auto cx = static_cast<std::uint32_t>(cell.x - run.key.x * kCopcGridCells);
                const auto cy = static_cast<std::uint32_t>(cell.y - run.key.y * kCopcGridCells);
                const auto cz = static_cast<std::uint32_t>(cell.z - run.key.z * kCopcGridCells);
                cellOf[j] = (cx * kCopcGridCells + cy) * kCopcGridCells + cz;
                // A child's cell halved is the node's, so the low bits of the child's cell are the octant.
                octantOf[j] = static_cast<std::uint8_t>(((cx >> (kGridLevels - 1)) & 1) |
                                                        (((cy >> (kGridLevels - 1)) & 1) << 1) |
                                                        (((cz >> (kGridLevels - 1)) & 1) << 2));
            }
        });
        // The first point of each empty cell, in order, up to the bound: the choice of one pass.
        std::size_t kept = 0;
        for (std::size_t j = 0; j < run.count && kept < kCopcMaxNodePoints; ++j) {
            std::uint8_t& taken = occupied[cellOf[j]];
            if (taken == 0) {
                taken = 1;
                octantOf[j] = kKept;
                ++kept;
            }
        }
        for (std::size_t j = 0; j < run.count; ++j) {
            if (octantOf[j] == kKept) {
                occupied[cellOf[j]] = 0;
            }
        }
        // A stable scatter by class (kept, then octants 0 to 7), in blocks on the threads: each block's
        // counts, then each class's start for each block, then every block writes its own places.
        const std::size_t blocks =
            std::max<std::size_t>(1, std::min<std::size_t>(threads > 0 ? threads : 1, run.count / 65536));
        std::vector<std::array<std::size_t, 9>> blockCounts(blocks);
        const auto blockStart = [&](std::size_t b) {
            return run.count / blocks * b + run.count % blocks * b / blocks;
        };
        grid::ParallelFor(static_cast<int>(blocks), blocks,
                          [&](std::size_t firstBlock, std::size_t lastBlock) {
                              for (std::size_t b = firstBlock; b < lastBlock; ++b) {
                                  std::array<std::size_t, 9>& c = blockCounts[b];
                                  c.fill(0);
                                  for (std::size_t j = blockStart(b); j < blockStart(b + 1); ++j) {
                                      ++c[octantOf[j] == kKept ? 0 : 1 + octantOf[j]];
                                  }
                              }
                          });
        std::array<std::size_t, 9> classStart{};
        std::array<std::size_t, 9> classCount{};
        for (const std::array<std::size_t, 9>& c : blockCounts) {
            for (std::size_t k = 0; k < 9; ++k) {
                classCount[k] += c[k];
            }
        }
        for (std::size_t k = 1; k < 9; ++k) {
            classStart[k] = classStart[k - 1] + classCount[k - 1];
        }
        std::vector<std::array<std::size_t, 9>> blockFill(blocks);
        std::array<std::size_t, 9> running = classStart;
        for (std::size_t b = 0; b < blocks; ++b) {
            blockFill[b] = running;
            for (std::size_t k = 0; k < 9; ++k) {
                running[k] += blockCounts[b][k];
            }
        }
        grid::ParallelFor(
            static_cast<int>(blocks), blocks, [&](std::size_t firstBlock, std::size_t lastBlock) {
                for (std::size_t b = firstBlock; b < lastBlock; ++b) {
                    std::array<std::size_t, 9>& fill = blockFill[b];
                    for (std::size_t j = blockStart(b); j < blockStart(b + 1); ++j) {
                        indices[fill[octantOf[j] == kKept ? 0 : 1 + octantOf[j]]++] = scratch[j];
                    }
                }
            });
        for (std::size_t o = 0; o < 8; ++o) {
            if (classCount[o + 1] != 0) {
                const CopcKey child{childLevel, run.key.x * 2 + static_cast<std::int32_t>(o & 1),
                                    run.key.y * 2 + static_cast<std::int32_t>((o >> 1) & 1),
                                    run.key.z * 2 + static_cast<std::int32_t>((o >> 2) & 1)};
                children.push_back({child, run.first + classStart[o + 1], classCount[o + 1]});
            }
        }
        return kept;
    }

private:
    const std::uint8_t* m_records;
    std::size_t m_recordLength;
    std::array<double, 3> m_scale;
    std::array<double, 3> m_offset;
    std::array<double, 3> m_low{};
    double m_halfSize = 0.0;
};

constexpr std::size_t kOccupiedCells =
    static_cast<std::size_t>(kCopcGridCells) * kCopcGridCells * kCopcGridCells;

} // namespace

CopcOctree BuildCopcOctree(const std::uint8_t* records, std::size_t count, std::size_t recordLength,
                           const LASHeader& header, int threads)
{
    CopcOctree octree;
    COctreeBuilder builder(records, recordLength, header);
    // The box of the points: minima and maxima, the same in any order.
    struct Box {
        std::array<double, 3> low{std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::infinity()};
        std::array<double, 3> high{-std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity()};
    };
    const std::size_t parts =
        std::max<std::size_t>(1, std::min<std::size_t>(count, threads > 0 ? threads : 1));
    std::vector<Box> boxes(parts);
    grid::ParallelFor(static_cast<int>(parts), parts, [&](std::size_t firstPart, std::size_t lastPart) {
        for (std::size_t part = firstPart; part < lastPart; ++part) {
            Box& box = boxes[part];
            for (std::size_t i = count * part / parts; i < count * (part + 1) / parts; ++i) {
                for (int axis = 0; axis < 3; ++axis) {
                    const double v = builder.World(i, axis);
                    box.low[axis] = std::min(box.low[axis], v);
                    box.high[axis] = std::max(box.high[axis], v);
                }
            }
        }
    });
    std::array<double, 3> low{};
    double halfSize = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        double lo = boxes[0].low[axis];
        double hi = boxes[0].high[axis];
        for (const Box& box : boxes) {
            lo = std::min(lo, box.low[axis]);
            hi = std::max(hi, box.high[axis]);
        }
        low[axis] = count == 0 ? 0.0 : lo;
        halfSize = std::max(halfSize, count == 0 ? 0.0 : (hi - lo) / 2.0);
    }
    // A cube of one point still has a size, and a unit of margin keeps every point inside whatever the
    // rounding of the centre. The cube starts at the points' lowest corner rather than being centred on
    // them: the shorter axes (Z above all) then stay in the first nodes along them for several levels,
    // rather than every node of a terrain being split in two along Z at the first level.
    const double unit = builder.Unit();
    halfSize += unit;
    std::array<double, 3> center{};
    for (int axis = 0; axis < 3; ++axis) {
        center[axis] = low[axis] - unit + halfSize;
    }
    CopcInfo& info = octree.info;
    info.centerX = center[0];
    info.centerY = center[1];
    info.centerZ = center[2];
    info.halfSize = halfSize;
    info.spacing = 2.0 * halfSize / kCopcGridCells;
    builder.SetCube({center[0] - halfSize, center[1] - halfSize, center[2] - halfSize}, halfSize);

    // Nodes of one level at a time: the root on every thread, the nodes of a later level on the threads,
    // each on one. Each node works in its own run of indices and its children follow in the order of the
    // nodes, so the tree is the same for any count.
    using Run = COctreeBuilder::Run;
    std::vector<std::size_t> indices(count);
    for (std::size_t i = 0; i < count; ++i) {
        indices[i] = i;
    }
    struct Kept {
        CopcKey key;
        std::size_t first;
        std::size_t count;
    };
    std::vector<Kept> kept;
    std::vector<Run> level;
    if (count > 0) {
        level.push_back({CopcKey{}, 0, count});
    }
    const int workers = threads > 0 ? threads : 1;
    std::vector<std::vector<std::uint8_t>> occupied(static_cast<std::size_t>(workers));
    while (!level.empty()) {
        std::vector<std::size_t> keptCounts(level.size());
        std::vector<std::vector<Run>> children(level.size());
        const auto split = [&](std::size_t r, int inner, std::vector<std::uint8_t>& grid) {
            const Run& run = level[r];
            if (run.count <= kCopcMaxNodePoints || run.key.level >= kCopcMaxLevel) {
                keptCounts[r] = run.count;
                return;
            }
            grid.resize(kOccupiedCells);
            keptCounts[r] = builder.Split(run, indices.data() + run.first, inner, grid, children[r]);
        };
        if (level.size() < static_cast<std::size_t>(workers)) {
            for (std::size_t r = 0; r < level.size(); ++r) {
                split(r, workers, occupied[0]);
            }
        } else {
            const std::size_t runs = level.size();
            grid::ParallelFor(
                workers, static_cast<std::size_t>(workers), [&](std::size_t firstPart, std::size_t lastPart) {
                    for (std::size_t part = firstPart; part < lastPart; ++part) {
                        for (std::size_t r = runs * part / workers; r < runs * (part + 1) / workers; ++r) {
                            split(r, 1, occupied[part]);
                        }
                    }
                });
        }
        std::vector<Run> next;
        for (std::size_t r = 0; r < level.size(); ++r) {
            kept.push_back({level[r].key, level[r].first, keptCounts[r]});
            next.insert(next.end(), children[r].begin(), children[r].end());
        }
        level = std::move(next);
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
