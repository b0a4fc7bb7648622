#include "surface/AreaOpening.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "grid/CCoreException.h"
#include "grid/ParallelFor.h"
#include "surface/CMaxTree.h"
#include "surface/ErrorText.h"

namespace plenmark::surface {

using grid::CCoreException;

namespace {

// One cell of a band's flood: its level while it is not reached; kWaiting once reached, and on the
// border, so that a neighbour step needs no bounds test; once expanded, kNodeBase - its node.
constexpr std::int32_t kWaiting = -1;
constexpr std::int32_t kNodeBase = -2;

// The component tree of one band of rows on its own, as a flood over the band gives it. Node ids are
// the band's own; parent -1 marks the band's root.
struct BandTree {
    int firstRow = 0;
    std::ptrdiff_t stride = 0;
    // Per cell of the band with a one-cell border, indexed (r - firstRow + 1) * stride + c + 1.
    std::vector<std::int32_t> cells;
    std::vector<std::int32_t> level;
    std::vector<std::int32_t> parent;
    // Own cells per node, and the row-major index (in the whole grid) of the last of them.
    std::vector<std::int32_t> count;
    std::vector<std::int32_t> last;

    std::int32_t NodeAt(int r, int c) const { return kNodeBase - cells[(r - firstRow + 1) * stride + c + 1]; }
};

// Floods rows firstRow ... endRow - 1 of levels (whole numbers 0 ... levelCount - 1, row-major) always at
// the highest level that has cells waiting: a component at level h is complete when no cell of level h
// or above is left to reach from it, and its parent is the open component of the nearest lower level.
BandTree FloodBand(const std::int32_t* levels, int cols, int firstRow, int endRow, int levelCount)
{
    BandTree tree;
    tree.firstRow = firstRow;
    const int rows = endRow - firstRow;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(cols) + 2;
    tree.stride = stride;
    const std::size_t padded = static_cast<std::size_t>(rows + 2) * static_cast<std::size_t>(stride);

    std::vector<std::int32_t>& state = tree.cells;
    state.assign(padded, kWaiting);
    // One stack per level, each in its own stretch of one array: every cell enters exactly one stack once.
    std::vector<std::int32_t> top(static_cast<std::size_t>(levelCount) + 1, 0);
    std::int32_t start = static_cast<std::int32_t>(stride + 1);
    std::int32_t startLevel = levels[static_cast<std::size_t>(firstRow) * cols];
    for (int r = 0; r < rows; ++r) {
        const std::int32_t* in = levels + static_cast<std::size_t>(firstRow + r) * cols;
        std::int32_t* out = state.data() + (r + 1) * stride + 1;
        for (int c = 0; c < cols; ++c) {
            out[c] = in[c];
            ++top[static_cast<std::size_t>(in[c]) + 1];
            if (in[c] < startLevel) {
                startLevel = in[c];
                start = static_cast<std::int32_t>((r + 1) * stride + c + 1);
            }
        }
    }
    for (int l = 0; l < levelCount; ++l) {
        top[l + 1] += top[l];
    }
    const std::vector<std::int32_t> bottom(top.begin(), top.end() - 1);
    // Left uninitialised: an entry is read only after a push has written it.
    const std::unique_ptr<std::int32_t[]> stacked(
        new std::int32_t[static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)]);

    const std::ptrdiff_t steps[8] = {-stride - 1, -stride,    -stride + 1, -1,
                                     1,           stride - 1, stride,      stride + 1};
    std::vector<std::int32_t> open(static_cast<std::size_t>(levelCount), -1);
    struct Frame {
        std::int32_t cell; // padded index
        std::int32_t next; // next neighbour step, 8 when done
        std::int32_t level;
    };
    std::vector<Frame> suspended;
    const auto reach = [&](std::int32_t cell, std::int32_t l) {
        state[cell] = kWaiting;
        stacked[top[l]++] = cell;
        if (open[l] < 0) {
            open[l] = static_cast<std::int32_t>(tree.level.size());
            tree.level.push_back(l);
            tree.parent.push_back(-1);
        }
    };

    std::int32_t h = state[start];
    reach(start, h);
    Frame frame{-1, 8, 0};
    for (;;) {
        if (frame.next == 8) {
            if (top[h] > bottom[h]) {
                frame = {stacked[--top[h]], 0, h};
                state[frame.cell] = kNodeBase - open[h];
                // The flood returns to the cell now on top of the stack once this one's climb ends,
                // often far from here: its rows are asked for ahead.
                if (top[h] > bottom[h]) {
                    const std::int32_t* const after = state.data() + stacked[top[h] - 1];
                    __builtin_prefetch(after - stride);
                    __builtin_prefetch(after);
                    __builtin_prefetch(after + stride);
                }
            } else {
                // Level h is exhausted: its component is complete.
                int m = h - 1;
                while (m >= 0 && open[m] < 0) {
                    --m;
                }
                tree.parent[open[h]] = m >= 0 ? open[m] : -1;
                open[h] = -1;
                if (m < 0) {
                    break;
                }
                h = m;
                // Back in a suspended expansion once the flood is down to its level.
                if (!suspended.empty() && suspended.back().level >= h) {
                    frame = suspended.back();
                    suspended.pop_back();
                    h = frame.level;
                }
                continue;
            }
        }
        // The neighbours not reached yet, all eight loads at once: reaching one reaches no other, so the
        // set stays valid until the flood climbs into a higher component.
        const std::int32_t* const centre = state.data() + frame.cell;
        unsigned unreached = 0;
        for (int k = 0; k < 8; ++k) {
            unreached |= static_cast<unsigned>(centre[steps[k]] >= 0) << k;
        }
        unreached &= ~0u << frame.next;
        frame.next = 8;
        while (unreached != 0) {
            const int k = std::countr_zero(unreached);
            unreached &= unreached - 1;
            const std::int32_t neighbour = static_cast<std::int32_t>(frame.cell + steps[k]);
            const std::int32_t l = state[neighbour];
            reach(neighbour, l);
            if (l > h) {
                // A higher component is flooded whole before this cell's other neighbours.
                frame.next = k + 1;
                suspended.push_back(frame);
                frame = {-1, 8, 0};
                h = l;
                break;
            }
        }
    }

    tree.count.assign(tree.level.size(), 0);
    tree.last.assign(tree.level.size(), -1);
    for (int r = 0; r < rows; ++r) {
        const std::int32_t* nodes = state.data() + (r + 1) * stride + 1;
        const std::int32_t rowStart =
            static_cast<std::int32_t>(static_cast<std::size_t>(firstRow + r) * cols);
        for (int c = 0; c < cols; ++c) {
            const std::int32_t node = kNodeBase - nodes[c];
            ++tree.count[node];
            tree.last[node] = rowStart + c;
        }
    }
    return tree;
}

// The bands' trees as one forest over global node ids, joined into the tree of the whole grid by
// merging along every pair of neighbouring cells across a band boundary. A node whose parent has its own
// level has been merged into that parent: the canonical node of a component is the first ancestor (or
// itself) whose parent lies lower.
class CForest {
public:
    std::vector<std::int32_t> level;
    std::vector<std::int32_t> parent;

    std::int32_t LevelRoot(std::int32_t x)
    {
        std::int32_t root = x;
        while (parent[root] >= 0 && level[parent[root]] == level[root]) {
            root = parent[root];
        }
        while (x != root) {
            const std::int32_t up = parent[x];
            parent[x] = root;
            x = up;
        }
        return root;
    }

    // Joins the components holding the neighbouring nodes x and y and all their ancestors, level by level.
    void Connect(std::int32_t x, std::int32_t y)
    {
        x = LevelRoot(x);
        y = LevelRoot(y);
        if (level[y] > level[x]) {
            std::swap(x, y);
        }
        while (x != y && y >= 0) {
            const std::int32_t z = parent[x] >= 0 ? LevelRoot(parent[x]) : -1;
            if (z >= 0 && level[z] >= level[y]) {
                x = z;
            } else {
                parent[x] = y;
                x = y;
                y = z;
            }
        }
    }
};

} // namespace

std::vector<std::int32_t> WholeLevels(const DoubleGrid& level, int& levelCount)
{
    if (level.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw CCoreException("Area opening: " + std::to_string(level.size()) + " cells; expected at most " +
                             std::to_string(std::numeric_limits<std::int32_t>::max()) + ".");
    }
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    for (int r = 0; r < level.rows(); ++r) {
        for (int c = 0; c < level.cols(); ++c) {
            const double v = level[r][c];
            if (!std::isfinite(v) || std::trunc(v) != v) {
                throw CCoreException("Area opening: level " + FormatNumber(v) + " at row " +
                                     std::to_string(r) + ", column " + std::to_string(c) +
                                     " is not a finite whole number; expected whole-number levels.");
            }
            minimum = std::min(minimum, v);
            maximum = std::max(maximum, v);
        }
    }
    if (!(maximum - minimum <= CMaxTree::kLevelCount - 1)) {
        throw CCoreException("Area opening: the levels span " + FormatNumber(maximum - minimum) +
                             "; expected a span of at most " + std::to_string(CMaxTree::kLevelCount - 1) +
                             ".");
    }
    levelCount = static_cast<int>(maximum - minimum) + 1;
    std::vector<std::int32_t> shifted(level.size());
    for (std::size_t i = 0; i < shifted.size(); ++i) {
        shifted[i] = static_cast<std::int32_t>(level.data()[i] - minimum);
    }
    return shifted;
}

void AreaOpeningSources(std::int32_t* cells, int levelCount, int rows, int cols, double threshold,
                        const grid::WorkOptions& work)
{
    if (rows <= 0 || cols <= 0) {
        return;
    }
    // Bands of rows flooded at once; the tree of the whole grid, and so the result, does not depend on
    // where the bands end.
    const std::size_t bandCount =
        std::min(static_cast<std::size_t>(std::max(work.threads, 1)), static_cast<std::size_t>(rows));
    std::vector<BandTree> bands(bandCount);
    grid::ParallelFor(work.threads, bandCount, [&](std::size_t begin, std::size_t end) {
        for (std::size_t b = begin; b < end; ++b) {
            bands[b] = FloodBand(cells, cols, static_cast<int>(grid::PartitionBegin(rows, bandCount, b)),
                                 static_cast<int>(grid::PartitionBegin(rows, bandCount, b + 1)), levelCount);
        }
    });

    // One forest of every band's nodes.
    std::vector<std::int32_t> offset(bandCount + 1, 0);
    for (std::size_t b = 0; b < bandCount; ++b) {
        offset[b + 1] = offset[b] + static_cast<std::int32_t>(bands[b].level.size());
    }
    const std::size_t nodeCount = static_cast<std::size_t>(offset[bandCount]);
    CForest forest;
    forest.level.resize(nodeCount);
    forest.parent.resize(nodeCount);
    std::vector<std::int64_t> area(nodeCount);
    std::vector<std::int32_t> source(nodeCount);
    grid::ParallelFor(work.threads, bandCount, [&](std::size_t begin, std::size_t end) {
        for (std::size_t b = begin; b < end; ++b) {
            const BandTree& band = bands[b];
            for (std::size_t n = 0; n < band.level.size(); ++n) {
                const std::size_t g = offset[b] + n;
                forest.level[g] = band.level[n];
                forest.parent[g] = band.parent[n] >= 0 ? offset[b] + band.parent[n] : -1;
                area[g] = band.count[n];
                source[g] = band.last[n];
            }
        }
    });
    for (std::size_t b = 1; b < bandCount; ++b) {
        const int r = bands[b].firstRow;
        for (int c = 0; c < cols; ++c) {
            const std::int32_t above = offset[b - 1] + bands[b - 1].NodeAt(r - 1, c);
            for (int k = std::max(0, c - 1); k <= std::min(cols - 1, c + 1); ++k) {
                forest.Connect(above, offset[b] + bands[b].NodeAt(r, k));
            }
        }
    }

    // Every node's canonical node; merged nodes give it their cells and their last cell.
    std::vector<std::int32_t> canonical(nodeCount);
    for (std::size_t n = 0; n < nodeCount; ++n) {
        canonical[n] = forest.LevelRoot(static_cast<std::int32_t>(n));
    }
    std::vector<std::int32_t> byLevel(static_cast<std::size_t>(levelCount) + 1, 0);
    for (std::size_t n = 0; n < nodeCount; ++n) {
        const std::int32_t k = canonical[n];
        if (k == static_cast<std::int32_t>(n)) {
            ++byLevel[static_cast<std::size_t>(forest.level[n]) + 1];
            continue;
        }
        area[k] += area[n];
        source[k] = std::max(source[k], source[n]);
    }
    // Canonical nodes by ascending level: parents before children.
    for (int l = 0; l < levelCount; ++l) {
        byLevel[l + 1] += byLevel[l];
    }
    std::vector<std::int32_t> order(static_cast<std::size_t>(byLevel[levelCount]));
    for (std::size_t n = 0; n < nodeCount; ++n) {
        if (canonical[n] == static_cast<std::int32_t>(n)) {
            order[byLevel[forest.level[n]]++] = static_cast<std::int32_t>(n);
        }
    }
    const auto parentOf = [&](std::int32_t n) {
        return forest.parent[n] >= 0 ? canonical[forest.parent[n]] : -1;
    };
    for (auto n = order.rbegin(); n != order.rend(); ++n) {
        const std::int32_t p = parentOf(*n);
        if (p >= 0) {
            area[p] += area[*n];
        }
    }
    // A component of at most threshold cells takes the value of its parent, whose is final already.
    for (const std::int32_t n : order) {
        const std::int32_t p = parentOf(n);
        if (p >= 0 && static_cast<double>(area[n]) <= threshold) {
            source[n] = source[p];
        }
    }

    grid::ParallelFor(work.threads, bandCount, [&](std::size_t begin, std::size_t end) {
        for (std::size_t b = begin; b < end; ++b) {
            const BandTree& band = bands[b];
            const int endRow = static_cast<int>(grid::PartitionBegin(rows, bandCount, b + 1));
            for (int r = band.firstRow; r < endRow; ++r) {
                std::int32_t* out = cells + static_cast<std::size_t>(r) * cols;
                for (int c = 0; c < cols; ++c) {
                    out[c] = source[canonical[offset[b] + band.NodeAt(r, c)]];
                }
            }
        }
    });
}

void AreaOpening(const DoubleGrid& level, const DoubleGrid& value, DoubleGrid& out, double threshold,
                 const grid::WorkOptions& work)
{
    if (level.empty()) {
        throw CCoreException("Area opening: the level grid has no cells; expected at least one cell.");
    }
    if (value.rows() != level.rows() || value.cols() != level.cols()) {
        throw CCoreException("Area opening: the value grid has " + std::to_string(value.rows()) + " x " +
                             std::to_string(value.cols()) + " cells; expected those of the level grid.");
    }
    int levelCount = 0;
    std::vector<std::int32_t> cells = WholeLevels(level, levelCount);
    AreaOpeningSources(cells.data(), levelCount, level.rows(), level.cols(), threshold, work);
    // Sources are cells of components that keep their values, so out may be value.
    if (out.rows() != level.rows() || out.cols() != level.cols()) {
        out.assign(level.rows(), level.cols());
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        out.data()[i] = value.data()[cells[i]];
    }
}

} // namespace plenmark::surface
