#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "las/LASHeader.h"

namespace plenmark::las {

// COPC: a LAZ 1.4 file of point format 6, 7 or 8 whose variable-size chunks are the nodes of an octree.
// Its info VLR (user "copc", record 1) is the first VLR, 160 bytes; its hierarchy EVLR (user "copc",
// record 1000) holds pages of 32-byte entries, each a node with its chunk, an empty node, or a further
// page.
inline constexpr const char* kCopcUserId = "copc";

// A path the writer makes a COPC file of: one ending in ".copc.laz", in any case.
bool IsCopcPath(const std::string& path);
inline constexpr std::uint16_t kCopcInfoRecordId = 1;
inline constexpr std::uint16_t kCopcHierarchyRecordId = 1000;
inline constexpr std::size_t kCopcInfoSize = 160;
inline constexpr std::size_t kCopcEntrySize = 32;

// The info VLR's payload: the root cube, the spacing of the root's points (halved at every level), the
// first hierarchy page and the GPS time range of the points. The 88 reserved bytes are written as 0.
struct CopcInfo {
    double centerX = 0.0;
    double centerY = 0.0;
    double centerZ = 0.0;
    double halfSize = 0.0;
    double spacing = 0.0;
    std::uint64_t rootHierarchyOffset = 0; // from the start of the file
    std::uint64_t rootHierarchySize = 0;
    double gpsTimeMin = 0.0;
    double gpsTimeMax = 0.0;

    // Reads the payload; any size but 160 throws CLasException(kReadCopcInfoError). The values are
    // checked by the hierarchy's reader.
    static CopcInfo Parse(std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> Serialize() const;

    bool operator==(const CopcInfo&) const = default;
};

// A node of the octree: level 0 is the root cube, whose side is split in 2^level along each axis.
struct CopcKey {
    std::int32_t level = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;

    auto operator<=>(const CopcKey&) const = default;
};

// "level-x-y-z", as a node is named in messages.
std::string CopcKeyText(const CopcKey& key);

// One node of the hierarchy: its chunk (offset from the start of the file, bytes) and its points; an
// empty node has no chunk (pointCount 0).
struct CopcNode {
    CopcKey key;
    std::uint64_t offset = 0;
    std::uint32_t byteSize = 0;
    std::uint32_t pointCount = 0;
};

// The closed box of a node's cube in world units.
struct CopcCube {
    double minX = 0.0;
    double minY = 0.0;
    double minZ = 0.0;
    double maxX = 0.0;
    double maxY = 0.0;
    double maxZ = 0.0;
};
CopcCube NodeCube(const CopcInfo& info, const CopcKey& key);

// What the hierarchy is checked against: where the file's parts lie, all offsets from its start.
struct CopcLayout {
    std::uint64_t pointDataOffset = 0;
    // Where the chunks end: the chunk table's position, and the table's count of chunks.
    std::uint64_t chunkTableOffset = 0;
    std::uint64_t chunkTableCount = 0;
    std::uint64_t pointCount = 0;
    std::size_t recordLength = 0;
    // The hierarchy EVLR's payload and where it lies.
    std::span<const std::uint8_t> hierarchy;
    std::uint64_t hierarchyOffset = 0;
};

// The octree of a COPC file, its nodes in the order the pages give them (a page's entries before those
// of the pages it refers to, the pages in the order they are referred to), and the number of pages.
struct CopcHierarchy {
    CopcInfo info;
    std::vector<CopcNode> nodes;
    std::size_t pages = 0;
};

// Walks the pages from the info's root page and checks them, before anything larger than the hierarchy
// is allocated: the root cube and spacing positive and finite; every page inside the hierarchy EVLR, a
// whole number of entries, not overlapping another (so none is reached twice); every key inside its
// level and no key twice; counts of -1 (a page), 0 (an empty node) or more, whose chunks lie between the
// point data's table position and the chunk table, one after the other with no gap, as many as the
// table counts, each large enough for its points; and the points adding up to the header's. Throws
// CLasException(kReadCopcHierarchyError) saying what was found where.
CopcHierarchy WalkCopcHierarchy(const CopcInfo& info, const CopcLayout& layout);

// The levels of a hierarchy: for each level from 0, its nodes with points and its points.
struct CopcLevel {
    std::size_t nodes = 0;
    std::uint64_t points = 0;
};
std::vector<CopcLevel> CopcLevels(const CopcHierarchy& hierarchy);

// How our writer puts a cloud into an octree. A node keeps every point that reaches it when they are at
// most kCopcMaxNodePoints, or it is at kCopcMaxLevel; else it keeps, in record order, the first point in
// each cell of a grid of kCopcGridCells cells a side over its cube (at most kCopcMaxNodePoints of them)
// and passes the rest to its eight children. The root cube's low corner is the points' lowest corner
// less a unit of the coordinates, its side the box's longest side plus two units; the root's spacing is
// its side over kCopcGridCells.
inline constexpr std::size_t kCopcMaxNodePoints = 100000;
inline constexpr std::int32_t kCopcMaxLevel = 20;
inline constexpr std::int32_t kCopcGridCells = 128;

struct CopcOctree {
    CopcInfo info; // the cube and spacing; the hierarchy's place and the GPS times left to the writer
    // Nodes in key order (level, then x, y, z), each with its run of order.
    struct Node {
        CopcKey key;
        std::size_t first = 0;
        std::uint32_t count = 0;
    };
    std::vector<Node> nodes;
    // The records' indices, node after node.
    std::vector<std::size_t> order;
};

// The octree of count records (raw X, Y and Z at bytes 0, 4 and 8 of each, recordLength apart) with the
// header's scale and offset, built on threads threads: the same tree for every count.
CopcOctree BuildCopcOctree(const std::uint8_t* records, std::size_t count, std::size_t recordLength,
                           const LASHeader& header, int threads = 1);

} // namespace plenmark::las
