#include "filter/PointRefinement.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "filter/refine/CStorageScope.h"
#include "filter/refine/RefineBlock.h"
#include "grid/Extent.h"
#include "grid/LargeBlockAllocator.h"
#include "grid/ParallelFor.h"
#include "las/ClassCodes.h"
#include "las/LASHeader.h"
#include "las/LASPoint.h"

namespace plenmark::filter {

namespace {

// Blocks of 300 m with 20 m around them: the facets that matter to a block's points lie within a
// few point spacings of them but under large buildings, whose roofs stay far above any facet, and a
// block this large costs the margin some 30 % of its own points.
constexpr double kBlockMetres = 300.0;
constexpr double kMarginMetres = 20.0;
// And at least five mean point spacings, which dense clouds are far within.
constexpr double kMarginSpacings = 5.0;
// Blocks that the index of a point's block may count; a cloud wider than this many blocks (a few stray
// points far away) gets larger blocks.
constexpr std::int64_t kMaxBlocks = std::int64_t{1} << 16;

double X(const las::LASPoint& point, const las::LASHeader& header)
{
    return point.GetX() * header.xScaleFactor + header.xOffset;
}
double Y(const las::LASPoint& point, const las::LASHeader& header)
{
    return point.GetY() * header.yScaleFactor + header.yOffset;
}
double Z(const las::LASPoint& point, const las::LASHeader& header)
{
    return point.GetZ() * header.zScaleFactor + header.zOffset;
}

// A vector whose elements are left for the threads to write first.
template <typename T> using Unfilled = std::vector<T, grid::LargeBlockAllocator<T>>;

// The blocks: squares of size, anchored at multiples of it, covering the points' box.
struct BlockLattice {
    double size = 0.0;
    std::int64_t firstColumn = 0;
    std::int64_t firstRow = 0;
    std::int64_t columns = 0;
    std::int64_t rows = 0;

    std::int64_t Column(double x) const
    {
        return static_cast<std::int64_t>(std::floor(x / size)) - firstColumn;
    }
    std::int64_t Row(double y) const { return static_cast<std::int64_t>(std::floor(y / size)) - firstRow; }
    std::size_t Count() const { return static_cast<std::size_t>(columns * rows); }
};

BlockLattice LayBlocks(double minX, double minY, double maxX, double maxY, double size)
{
    BlockLattice lattice;
    lattice.size = size;
    for (;;) {
        const double first = std::floor(minX / lattice.size);
        const double firstRow = std::floor(minY / lattice.size);
        const double columns = std::floor(maxX / lattice.size) - first + 1.0;
        const double rows = std::floor(maxY / lattice.size) - firstRow + 1.0;
        if (columns * rows <= static_cast<double>(kMaxBlocks)) {
            lattice.firstColumn = static_cast<std::int64_t>(first);
            lattice.firstRow = static_cast<std::int64_t>(firstRow);
            lattice.columns = static_cast<std::int64_t>(columns);
            lattice.rows = static_cast<std::int64_t>(rows);
            return lattice;
        }
        lattice.size *= 2.0;
    }
}

// Calls body(part, begin, end) for parts fixed ranges of 0 .. count - 1, on up to threads threads.
template <typename Body> void ForEachPart(int threads, std::size_t count, std::size_t parts, const Body& body)
{
    grid::ParallelFor(threads, parts, [&](std::size_t first, std::size_t last) {
        for (std::size_t part = first; part < last; ++part) {
            body(part, grid::PartitionBegin(count, parts, part),
                 grid::PartitionBegin(count, parts, part + 1));
        }
    });
}

// Calls body(block, source, core) for every block that holds points, on up to work.threads threads, each
// block on one of them: block the points of the block and of its margin (own marking the block's),
// source their indices in points, core the block's square. Which thread takes a block does not matter.
template <typename Body>
void ForEachBlock(const std::vector<las::LASPoint*>& points, const las::LASHeader& header,
                  const RefineParameters& parameters, const grid::WorkOptions& work, const Body& body)
{
    const std::size_t count = points.size();
    // The points' box, from a box per thread, joined in order.
    std::vector<grid::Extent> boxes(
        static_cast<std::size_t>(std::max(work.threads, 1)),
        grid::Extent{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
    ForEachPart(work.threads, count, boxes.size(), [&](std::size_t part, std::size_t begin, std::size_t end) {
        grid::Extent& box = boxes[part];
        for (std::size_t i = begin; i < end; ++i) {
            const double x = X(*points[i], header);
            const double y = Y(*points[i], header);
            box.minX = std::min(box.minX, x);
            box.maxX = std::max(box.maxX, x);
            box.minY = std::min(box.minY, y);
            box.maxY = std::max(box.maxY, y);
        }
    });
    grid::Extent all = boxes[0];
    for (const grid::Extent& box : boxes) {
        all = grid::Union(all, box);
    }
    const auto [minX, minY, maxX, maxY] = all;
    // A sparse cloud (a thinned sample) needs a margin of some point spacings, and blocks that hold it.
    const double spacing = std::sqrt((maxX - minX) * (maxY - minY) / static_cast<double>(count));
    const double wanted = std::max(parameters.blockMargin, parameters.marginSpacings * spacing);
    const BlockLattice blocks =
        LayBlocks(minX, minY, maxX, maxY, std::max(parameters.blockSize, 4.0 * wanted));
    // The margin reaches into the eight blocks around a block at most.
    const double margin = std::min(wanted, blocks.size);

    // Which sides of its block a point lies near: a block takes from those around it only points near
    // its own side, and tests just these. Wider than the margin by far more than the rounding of the
    // bounds, as the test that decides comes after.
    constexpr std::uint8_t kNearLowX = 1;
    constexpr std::uint8_t kNearHighX = 2;
    constexpr std::uint8_t kNearLowY = 4;
    constexpr std::uint8_t kNearHighY = 8;
    const auto sidesNear = [&](double x, double y, std::int64_t column, std::int64_t row) {
        const double lowX = static_cast<double>(blocks.firstColumn + column) * blocks.size;
        const double lowY = static_cast<double>(blocks.firstRow + row) * blocks.size;
        const double reachX = margin + 1e-6 * (std::fabs(lowX) + blocks.size);
        const double reachY = margin + 1e-6 * (std::fabs(lowY) + blocks.size);
        std::uint8_t sides = 0;
        sides |= x < lowX + reachX ? kNearLowX : 0;
        sides |= x >= lowX + blocks.size - reachX ? kNearHighX : 0;
        sides |= y < lowY + reachY ? kNearLowY : 0;
        sides |= y >= lowY + blocks.size - reachY ? kNearHighY : 0;
        return sides;
    };

    // The points of each block, in the order of the cloud, and the sides each lies near, in the same
    // order: a counting sort. Counted per thread's range, each range then placed after those before it
    // in every block: the order within a block is the cloud's however the ranges fall. A point's block
    // and sides are found in the order of the cloud, where its record follows the one before.
    const std::size_t blockCount = blocks.Count();
    const std::size_t ranges = static_cast<std::size_t>(std::max(work.threads, 1));
    // Left unfilled, to be first written, and so faulted in, by the threads.
    Unfilled<std::uint32_t> blockOf(count);
    Unfilled<std::uint8_t> sidesOf(count);
    std::vector<std::size_t> nextOf(ranges * blockCount, 0);
    ForEachPart(work.threads, count, ranges, [&](std::size_t range, std::size_t begin, std::size_t end) {
        std::size_t* counts = nextOf.data() + range * blockCount;
        for (std::size_t i = begin; i < end; ++i) {
            const double x = X(*points[i], header);
            const double y = Y(*points[i], header);
            const std::int64_t column = blocks.Column(x);
            const std::int64_t row = blocks.Row(y);
            const auto b = static_cast<std::uint32_t>(row * blocks.columns + column);
            blockOf[i] = b;
            sidesOf[i] = sidesNear(x, y, column, row);
            ++counts[b];
        }
    });
    std::vector<std::size_t> firstOf(blockCount + 1, 0);
    for (std::size_t b = 0; b < blockCount; ++b) {
        std::size_t next = firstOf[b];
        for (std::size_t range = 0; range < ranges; ++range) {
            const std::size_t counted = nextOf[range * blockCount + b];
            nextOf[range * blockCount + b] = next;
            next += counted;
        }
        firstOf[b + 1] = next;
    }
    Unfilled<std::uint32_t> members(count);
    Unfilled<std::uint8_t> nearSides(count);
    ForEachPart(work.threads, count, ranges, [&](std::size_t range, std::size_t begin, std::size_t end) {
        std::size_t* next = nextOf.data() + range * blockCount;
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t m = next[blockOf[i]]++;
            members[m] = static_cast<std::uint32_t>(i);
            nearSides[m] = sidesOf[i];
        }
    });
    nextOf = {};
    blockOf = {};
    sidesOf = {};

    // The blocks that hold points, the largest first, so that the threads end together.
    std::vector<std::size_t> order;
    for (std::size_t b = 0; b < blocks.Count(); ++b) {
        if (firstOf[b] != firstOf[b + 1]) {
            order.push_back(b);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return firstOf[a + 1] - firstOf[a] > firstOf[b + 1] - firstOf[b];
    });
    std::atomic<std::size_t> nextBlock{0};
    grid::ParallelFor(
        work.threads, static_cast<std::size_t>(std::max(work.threads, 1)), [&](std::size_t, std::size_t) {
            const refine::CStorageScope storage;
            refine::BlockPoints block;
            std::vector<std::uint32_t> source;
            for (std::size_t next = nextBlock++; next < order.size(); next = nextBlock++) {
                const std::size_t b = order[next];
                const auto row = static_cast<std::int64_t>(b) / blocks.columns;
                const auto column = static_cast<std::int64_t>(b) % blocks.columns;
                grid::Extent core;
                core.minX = static_cast<double>(blocks.firstColumn + column) * blocks.size;
                core.minY = static_cast<double>(blocks.firstRow + row) * blocks.size;
                core.maxX = core.minX + blocks.size;
                core.maxY = core.minY + blocks.size;
                block.Clear();
                source.clear();
                // Room for the margin of a block full of points, so that the first blocks do not grow
                // their storage step by step.
                const double withMargin = (blocks.size + 2.0 * margin) / blocks.size;
                const auto expected = static_cast<std::size_t>(
                    static_cast<double>(firstOf[b + 1] - firstOf[b]) * withMargin * withMargin * 1.05);
                block.Reserve(expected);
                source.reserve(expected);
                for (std::int64_t r = std::max<std::int64_t>(row - 1, 0);
                     r <= std::min(row + 1, blocks.rows - 1); ++r) {
                    for (std::int64_t c = std::max<std::int64_t>(column - 1, 0);
                         c <= std::min(column + 1, blocks.columns - 1); ++c) {
                        const auto other = static_cast<std::size_t>(r * blocks.columns + c);
                        const bool own = other == b;
                        // The sides of the other block that face this one.
                        std::uint8_t facing = 0;
                        facing |= c < column ? kNearHighX : (c > column ? kNearLowX : 0);
                        facing |= r < row ? kNearHighY : (r > row ? kNearLowY : 0);
                        for (std::size_t m = firstOf[other]; m < firstOf[other + 1]; ++m) {
                            if ((nearSides[m] & facing) != facing) {
                                continue;
                            }
                            const las::LASPoint& point = *points[members[m]];
                            const double x = X(point, header);
                            const double y = Y(point, header);
                            if (!own && (x < core.minX - margin || x >= core.maxX + margin ||
                                         y < core.minY - margin || y >= core.maxY + margin)) {
                                continue;
                            }
                            block.x.push_back(x);
                            block.y.push_back(y);
                            block.z.push_back(Z(point, header));
                            block.ground.push_back(point.GetClassification() == las::kGroundClass ? 1 : 0);
                            block.own.push_back(own ? 1 : 0);
                            source.push_back(members[m]);
                        }
                    }
                }
                body(block, source, core);
            }
        });
}

} // namespace

RefineParameters::RefineParameters(const RefineSettings& settings, double metresPerFileUnit)
    : distance(settings.distance / metresPerFileUnit), angle(settings.angle * std::numbers::pi / 180.0),
      iterations(settings.iterations), removal(settings.removal / metresPerFileUnit), slope(settings.slope),
      blockSize(kBlockMetres / metresPerFileUnit), blockMargin(kMarginMetres / metresPerFileUnit),
      marginSpacings(kMarginSpacings)
{
}

RefineCounts RefinePointClasses(const std::vector<las::LASPoint*>& points, const las::LASHeader& header,
                                const RefineParameters& parameters, const grid::WorkOptions& work)
{
    constexpr const char* kStage = "Refining points";
    RefineCounts counts;
    const std::size_t count = points.size();
    if (count == 0) {
        return counts;
    }
    work.progress(kStage, 0.0);
    // Each block writes the classes of its own points, and each point is one block's own.
    Unfilled<std::uint8_t> refined(count);
    ForEachBlock(
        points, header, parameters, work,
        [&](refine::BlockPoints& block, const std::vector<std::uint32_t>& source, const grid::Extent&) {
            refine::RefineBlock(block, parameters);
            for (std::size_t i = 0; i < source.size(); ++i) {
                if (block.own[i] != 0) {
                    refined[source[i]] = block.ground[i];
                }
            }
        });
    // The counts per thread's range, added in order.
    std::vector<RefineCounts> parts(static_cast<std::size_t>(std::max(work.threads, 1)));
    ForEachPart(work.threads, count, parts.size(),
                [&](std::size_t index, std::size_t begin, std::size_t end) {
                    RefineCounts& part = parts[index];
                    for (std::size_t i = begin; i < end; ++i) {
                        const bool wasGround = points[i]->GetClassification() == las::kGroundClass;
                        if (refined[i] != 0 && !wasGround) {
                            points[i]->SetClassification(las::kGroundClass);
                            ++part.added;
                        } else if (refined[i] == 0 && wasGround) {
                            points[i]->SetClassification(las::kNonGroundClass);
                            ++part.removed;
                        }
                    }
                });
    for (const RefineCounts& part : parts) {
        counts.added += part.added;
        counts.removed += part.removed;
    }
    work.progress(kStage, 1.0);
    return counts;
}

void InterpolateGroundAtCells(const std::vector<las::LASPoint*>& points, const las::LASHeader& header,
                              const grid::GridGeometry& geometry, const RefineParameters& parameters,
                              grid::DoubleGrid& heights, const grid::WorkOptions& work)
{
    if (points.empty() || heights.empty()) {
        return;
    }
    // Each block writes the cells whose centres lie in its square.
    ForEachBlock(points, header, parameters, work,
                 [&](refine::BlockPoints& block, const std::vector<std::uint32_t>&,
                     const grid::Extent& core) { refine::InterpolateBlock(block, geometry, core, heights); });
}

} // namespace plenmark::filter
