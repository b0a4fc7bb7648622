#include "filter/GapInterpolation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "filter/CellHeight.h"
#include "filter/InverseDistance.h"
#include "grid/CCoreException.h"
#include "grid/GridGeometry.h"
#include "grid/ParallelFor.h"

namespace plenmark::filter {

namespace {

// A cell of a queue or list, kept as its two indices.
struct Cell {
    int r;
    int c;
};

// Reports progress every this many processed cells: often enough to cancel, rare enough to cost nothing.
constexpr std::size_t kProgressInterval = 4096;

// True when a cell of the 3 x 3 neighbourhood of (r, c) inside the grid has the given mask value.
bool HasNeighbourWithValue(const IntGrid& mask, int r, int c, int value)
{
    const int r0 = std::max(0, r - 1);
    const int r1 = std::min(mask.rows() - 1, r + 1);
    const int c0 = std::max(0, c - 1);
    const int c1 = std::min(mask.cols() - 1, c + 1);
    for (int i = r0; i <= r1; ++i) {
        for (int j = c0; j <= c1; ++j) {
            if (mask[i][j] == value) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// The chessboard distance to the nearest cell with mask == 0 is that cell's distance along the column,
// then across the row (an 8-connected path to the nearest such cell runs through mask cells only). Both
// sweeps are exact integers, so any order of the columns and rows gives the same distances: the columns
// go down and up in bands of columns, then each row takes the lower envelope of max(|c - c'|, g(c')) over
// its cells c' (the linear-time method of Meijster, Roerdink and Hesselink), rows at once.
IntGrid ChessboardDistance(const IntGrid& mask, const grid::WorkOptions& work)
{
    const int rows = mask.rows();
    const int cols = mask.cols();
    if (mask.empty() || std::find(mask.begin(), mask.end(), 0) == mask.end()) {
        // No cell to measure from: every distance is 0.
        return IntGrid(rows, cols, 0);
    }
    // Every cell is written by the column sweeps before anything reads it.
    IntGrid dist = IntGrid::Unfilled(rows, cols);
    // Farther than any distance in the grid, and safe to add a row count to.
    const int far = rows + cols;
    grid::ParallelFor(work.threads, static_cast<std::size_t>(cols), [&](std::size_t b, std::size_t e) {
        const int c0 = static_cast<int>(b);
        const int c1 = static_cast<int>(e);
        for (int c = c0; c < c1; ++c) {
            dist[0][c] = mask[0][c] == 0 ? 0 : far;
        }
        for (int r = 1; r < rows; ++r) {
            const int* above = dist[r - 1];
            const int* m = mask[r];
            int* g = dist[r];
            for (int c = c0; c < c1; ++c) {
                g[c] = m[c] == 0 ? 0 : std::min(above[c] + 1, far);
            }
        }
        for (int r = rows - 2; r >= 0; --r) {
            const int* below = dist[r + 1];
            int* g = dist[r];
            for (int c = c0; c < c1; ++c) {
                g[c] = std::min(g[c], below[c] + 1);
            }
        }
    });
    grid::ParallelFor(work.threads, static_cast<std::size_t>(rows), [&](std::size_t b, std::size_t e) {
        std::vector<int> g(static_cast<std::size_t>(cols));
        std::vector<int> s(static_cast<std::size_t>(cols));
        std::vector<int> t(static_cast<std::size_t>(cols));
        for (int r = static_cast<int>(b); r < static_cast<int>(e); ++r) {
            int* out = dist[r];
            std::copy(out, out + cols, g.begin());
            // f(x, i): the distance at x through column i; 1 + sep(i, u): the first x from which u is
            // as near as i (i < u).
            const auto f = [&](int x, int i) { return std::max(std::abs(x - i), g[i]); };
            const auto sep = [&](int i, int u) {
                return g[i] <= g[u] ? std::max(i + g[u], (i + u) / 2) : std::min(u - g[i], (i + u) / 2);
            };
            int q = 0;
            s[0] = 0;
            t[0] = 0;
            for (int u = 1; u < cols; ++u) {
                while (q >= 0 && f(t[q], s[q]) > f(t[q], u)) {
                    --q;
                }
                if (q < 0) {
                    q = 0;
                    s[0] = u;
                } else {
                    const int w = 1 + sep(s[q], u);
                    if (w < cols) {
                        ++q;
                        s[q] = u;
                        t[q] = w;
                    }
                }
            }
            for (int u = cols - 1; u >= 0; --u) {
                out[u] = f(u, s[q]);
                if (u == t[q]) {
                    --q;
                }
            }
        }
    });
    return dist;
}

namespace {

// pow(d2, e) for one e, remembered for the last squared distances seen in a small direct-mapped table.
// pow is a function of its arguments, so a remembered result has the bits a new call would give. Worth
// it between filled cells, whose positions are cell centres, and from a cell centre to the points of
// known cells, whose coordinates lie on the file's lattice: their squared distances take few values.
class CPowMemo {
public:
    explicit CPowMemo(double e) : m_e(e) {}
    double Pow(double d2)
    {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(d2);
        const std::size_t slot = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
        if (m_used[slot] && m_keys[slot] == bits) {
            return m_values[slot];
        }
        const double v = std::pow(d2, m_e);
        m_used[slot] = true;
        m_keys[slot] = bits;
        m_values[slot] = v;
        return v;
    }

private:
    static constexpr int kBits = 10;
    double m_e;
    std::array<bool, std::size_t{1} << kBits> m_used{};
    std::array<std::uint64_t, std::size_t{1} << kBits> m_keys{};
    std::array<double, std::size_t{1} << kBits> m_values{};
};

// A known cell at the target's own position dominates instead of dividing by zero.
double WeightOfPower(double s) { return 1.0 / (s == 0.0 ? 1e-11 : s); }

// The inverse-distance estimate of p[r][c].z from the cells of the (2t + 1)^2 window, clipped to the grid,
// that isKnown(i, j) tells are known, weightOf(d2, i, j) giving the weight 1 / (d2)^e (1 / 1e-11 at
// d2^e = 0) of the window cell (i, j). Only p[r][c].z is written.
template <typename IsKnown, typename WeightOf>
void Estimate(Point3DGrid& p, IsKnown&& isKnown, int r, int c, int t, WeightOf&& weightOf)
{
    p[r][c].z = InverseDistanceEstimate(
        p, r, c, t, isKnown, [&p](int i, int j) { return p[i][j].z; }, weightOf);
}

// Estimate from the cells whose known value is exactly 1, with the weights from weights: the same
// arithmetic in the same order as with std::pow, so the same bits.
void EstimateWithCache(Point3DGrid& p, const IntGrid& known, int r, int c, int t, CWeightCache& weights)
{
    Estimate(
        p, [&known](int i, int j) { return known[i][j] == 1; }, r, c, t,
        [&weights](double d2, int, int) { return weights.Weight(d2); });
}

// The order position of a cell that is not queued (yet).
constexpr std::int32_t kNever = std::numeric_limits<std::int32_t>::max();

} // namespace

void FillGaps(Point3DGrid& points, IntGrid& occupancy, double minX, double minY, double cellSize,
              double power, const grid::WorkOptions& work)
{
    if (points.empty()) {
        return;
    }
    const int rows = points.rows();
    const int cols = points.cols();
    const std::size_t cells = points.size();
    if (cells >= static_cast<std::size_t>(kNever)) {
        throw grid::CCoreException("Gap filling: the grid has " + std::to_string(cells) +
                                   " cells; its queue counts at most " + std::to_string(kNever - 1) + ".");
    }

    // Every cell's position in the queue: -1 for a cell with data, known from the start; kNever for a
    // cell not queued (yet). A queued cell is known to another exactly when its position is lower. Left
    // uninitialised here, so that its pages are first touched by the threads that fill it.
    const std::unique_ptr<std::int32_t[]> orderCells(new std::int32_t[cells]);
    std::int32_t* const order = orderCells.get();
    grid::ParallelFor(work.threads, cells, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            order[i] = occupancy.data()[i] == 1 ? -1 : kNever;
        }
    });
    // The seeds in row-major order, found in bands of rows.
    const std::size_t bands =
        std::min(static_cast<std::size_t>(std::max(work.threads, 1)), static_cast<std::size_t>(rows));
    std::vector<std::vector<std::int32_t>> seedsOfBand(bands);
    grid::ParallelFor(work.threads, bands, [&](std::size_t first, std::size_t last) {
        for (std::size_t band = first; band < last; ++band) {
            const int endRow = static_cast<int>(grid::PartitionBegin(rows, bands, band + 1));
            for (int r = static_cast<int>(grid::PartitionBegin(rows, bands, band)); r < endRow; ++r) {
                for (int c = 0; c < cols; ++c) {
                    if (occupancy[r][c] == 0 && HasNeighbourWithValue(occupancy, r, c, 1)) {
                        seedsOfBand[band].push_back(r * cols + c);
                    }
                }
            }
        }
    });
    // A band's seeds are one stretch of the queue.
    std::vector<std::size_t> seedStart(bands + 1, 0);
    for (std::size_t band = 0; band < bands; ++band) {
        seedStart[band + 1] = seedStart[band] + seedsOfBand[band].size();
    }
    std::vector<std::int32_t> queue(seedStart[bands]);
    grid::ParallelFor(work.threads, bands, [&](std::size_t first, std::size_t last) {
        for (std::size_t band = first; band < last; ++band) {
            for (std::size_t n = 0; n < seedsOfBand[band].size(); ++n) {
                const std::size_t k = seedStart[band] + n;
                queue[k] = seedsOfBand[band][n];
                order[queue[k]] = static_cast<std::int32_t>(k);
            }
        }
    });
    seedsOfBand = {};

    // The queue in its order, as one thread would fill it: each cell appends the empty cells of its 3 x 3
    // neighbourhood not queued yet, row by row, ring after ring. So a cell of the next ring is appended by
    // the first cell of this ring that touches it, which the cells of a ring find on their own, in
    // fixed ranges of the ring at once. radius holds min(ring, 3), the window a cell is estimated from.
    std::vector<std::uint8_t> radius(queue.size(), 1);
    constexpr std::size_t kParallelRing = 4096;
    for (std::size_t ringBegin = 0, ringEnd = queue.size(); ringBegin < ringEnd;) {
        const std::size_t count = ringEnd - ringBegin;
        const int ringThreads = count >= kParallelRing ? work.threads : 1;
        const std::size_t parts = static_cast<std::size_t>(std::max(ringThreads, 1));
        std::vector<std::vector<std::int32_t>> found(parts);
        grid::ParallelFor(ringThreads, parts, [&](std::size_t firstRange, std::size_t lastRange) {
            for (std::size_t part = firstRange; part < lastRange; ++part) {
                const std::size_t end = ringBegin + grid::PartitionBegin(count, parts, part + 1);
                for (std::size_t k = ringBegin + grid::PartitionBegin(count, parts, part); k < end; ++k) {
                    const int r = queue[k] / cols;
                    const int c = queue[k] % cols;
                    for (int i = std::max(0, r - 1); i <= std::min(rows - 1, r + 1); ++i) {
                        for (int j = std::max(0, c - 1); j <= std::min(cols - 1, c + 1); ++j) {
                            const std::size_t y = static_cast<std::size_t>(i) * cols + j;
                            if (order[y] != kNever || occupancy.data()[y] != 0) {
                                continue;
                            }
                            bool first = true;
                            for (int u = std::max(0, i - 1); u <= std::min(rows - 1, i + 1) && first; ++u) {
                                for (int v = std::max(0, j - 1); v <= std::min(cols - 1, j + 1); ++v) {
                                    const std::int32_t o = order[static_cast<std::size_t>(u) * cols + v];
                                    if (o >= static_cast<std::int32_t>(ringBegin) &&
                                        o < static_cast<std::int32_t>(k)) {
                                        first = false;
                                        break;
                                    }
                                }
                            }
                            if (first) {
                                found[part].push_back(static_cast<std::int32_t>(y));
                            }
                        }
                    }
                }
            }
        });
        const std::uint8_t nextRadius = static_cast<std::uint8_t>(std::min(radius[ringBegin] + 1, 3));
        for (const std::vector<std::int32_t>& cellsFound : found) {
            for (const std::int32_t y : cellsFound) {
                order[y] = static_cast<std::int32_t>(queue.size());
                queue.push_back(y);
                radius.push_back(nextRadius);
            }
        }
        ringBegin = ringEnd;
        ringEnd = queue.size();
    }
    const std::size_t queued = queue.size();
    work.progress("Filling gaps", 0.0);

    // Every filled cell sits at its cell centre, and is read there only once it is known.
    grid::ParallelFor(work.threads, queued, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            grid::Point3D& cell = points.data()[queue[k]];
            const int r = queue[k] / cols;
            const int c = queue[k] % cols;
            cell.x = grid::ToSingle(grid::CellCentre(minX, r, cellSize));
            cell.y = grid::ToSingle(grid::CellCentre(minY, c, cellSize));
        }
    });
    // One table for the squared distances to filled cells and one for those to known cells, so that
    // neither evicts the other's.
    struct PowMemos {
        CPowMemo filled;
        CPowMemo known;
    };
    const auto fill = [&](std::int32_t k, PowMemos& memo) {
        const int r = queue[k] / cols;
        const int c = queue[k] % cols;
        const std::int32_t* knownOrder = order;
        Estimate(
            points, [&](int i, int j) { return knownOrder[static_cast<std::size_t>(i) * cols + j] < k; }, r,
            c, radius[k],
            [&](double d2, int i, int j) {
                return WeightOfPower(knownOrder[static_cast<std::size_t>(i) * cols + j] >= 0
                                         ? memo.filled.Pow(d2)
                                         : memo.known.Pow(d2));
            });
    };

    std::vector<std::uint8_t> deferred(queued, 0);
    if (bands == 1) {
        // A single band defers nothing: its cells in queue order.
        PowMemos memo{CPowMemo(power), CPowMemo(power)};
        for (std::size_t k = 0; k < queued; ++k) {
            fill(static_cast<std::int32_t>(k), memo);
        }
    } else {
        // The queue cells of every band of rows, in queue order: its seeds, then its cells of later rings.
        std::vector<std::int32_t> bandOfRow(static_cast<std::size_t>(rows));
        for (std::size_t band = 0; band < bands; ++band) {
            std::fill(
                bandOfRow.begin() + static_cast<std::ptrdiff_t>(grid::PartitionBegin(rows, bands, band)),
                bandOfRow.begin() + static_cast<std::ptrdiff_t>(grid::PartitionBegin(rows, bands, band + 1)),
                static_cast<std::int32_t>(band));
        }
        std::vector<std::vector<std::int32_t>> laterOfBand(bands);
        for (std::size_t k = seedStart[bands]; k < queued; ++k) {
            laterOfBand[static_cast<std::size_t>(bandOfRow[queue[k] / cols])].push_back(
                static_cast<std::int32_t>(k));
        }

        // Each band estimates, in queue order, the cells whose window holds queued cells before them only of
        // its own band and not deferred: those are estimated by then. A cell reading a queued cell of another
        // band, or a deferred one, is deferred. Which cells are deferred follows from the queue and the bands
        // alone, and no band reads a cell another band writes.
        grid::ParallelFor(work.threads, bands, [&](std::size_t first, std::size_t last) {
            PowMemos memo{CPowMemo(power), CPowMemo(power)};
            for (std::size_t band = first; band < last; ++band) {
                const std::size_t seeds = seedStart[band + 1] - seedStart[band];
                for (std::size_t n = 0; n < seeds + laterOfBand[band].size(); ++n) {
                    const std::int32_t k = n < seeds ? static_cast<std::int32_t>(seedStart[band] + n)
                                                     : laterOfBand[band][n - seeds];
                    const int r = queue[k] / cols;
                    const int c = queue[k] % cols;
                    const int t = radius[k];
                    bool wait = false;
                    for (int i = std::max(0, r - t); i <= std::min(rows - 1, r + t) && !wait; ++i) {
                        const std::int32_t* orderRow = order + static_cast<std::size_t>(i) * cols;
                        const bool ownBand = bandOfRow[i] == static_cast<std::int32_t>(band);
                        for (int j = std::max(0, c - t); j <= std::min(cols - 1, c + t); ++j) {
                            const std::int32_t o = orderRow[j];
                            if (o >= 0 && o < k && (!ownBand || deferred[o] != 0)) {
                                wait = true;
                                break;
                            }
                        }
                    }
                    if (wait) {
                        deferred[k] = 1;
                    } else {
                        fill(k, memo);
                    }
                }
            }
        });
    }
    // Then the deferred cells in queue order, which has every cell after all cells it reads.
    work.progress("Filling gaps", 0.9);
    PowMemos memo{CPowMemo(power), CPowMemo(power)};
    for (std::size_t k = 0; k < queued; ++k) {
        if (deferred[k] != 0) {
            fill(static_cast<std::int32_t>(k), memo);
        }
    }
    grid::ParallelFor(work.threads, queued, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            occupancy.data()[queue[k]] = 1;
        }
    });
    work.progress("Filling gaps", 1.0);
}

namespace {

// Cells of one distance fewer than this are filled by the calling thread alone: sorting them into groups
// and starting threads would cost more than it saves.
constexpr std::size_t kParallelLevelCells = 4096;

// Sorts the count cells of distance d in cells (row-major order) into at most parts groups that do not
// reach each other, and lists them group after group, each in row-major order: into order, with group
// g from groupStart[g] to groupStart[g + 1]. Returns the number of groups.
//
// Cells within d of each other lie in the same or in adjacent squares of side d + 1; the squares that
// hold cells, joined with their 8 neighbours, make components, and no cell reaches a cell of another
// component. Components are dealt to the groups, the largest first, each to the group with the fewest
// cells so far.
std::size_t GroupLevel(const Cell* cells, std::size_t count, int d, int rows, int cols, std::size_t parts,
                       std::vector<Cell>& order, std::vector<std::size_t>& groupStart)
{
    const int side = d + 1;
    IntGrid squares((rows + d) / side, (cols + d) / side, -1);
    for (std::size_t k = 0; k < count; ++k) {
        squares[cells[k].r / side][cells[k].c / side] = 0;
    }
    // Components of the squares that hold cells, numbered from 1.
    std::vector<std::size_t> cellsOf(1, 0);
    std::vector<Cell> queue;
    for (int i = 0; i < squares.rows(); ++i) {
        for (int j = 0; j < squares.cols(); ++j) {
            if (squares[i][j] != 0) {
                continue;
            }
            const int label = static_cast<int>(cellsOf.size());
            cellsOf.push_back(0);
            squares[i][j] = label;
            queue.assign(1, Cell{i, j});
            for (std::size_t front = 0; front < queue.size(); ++front) {
                const auto [qi, qj] = queue[front];
                for (int ni = std::max(qi - 1, 0); ni <= std::min(qi + 1, squares.rows() - 1); ++ni) {
                    for (int nj = std::max(qj - 1, 0); nj <= std::min(qj + 1, squares.cols() - 1); ++nj) {
                        if (squares[ni][nj] == 0) {
                            squares[ni][nj] = label;
                            queue.push_back({ni, nj});
                        }
                    }
                }
            }
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        ++cellsOf[static_cast<std::size_t>(squares[cells[k].r / side][cells[k].c / side])];
    }
    const std::size_t components = cellsOf.size() - 1;
    const std::size_t groups = std::min(parts, components);
    if (groups < 2) {
        return 1;
    }
    std::vector<std::size_t> bySize(components);
    for (std::size_t k = 0; k < components; ++k) {
        bySize[k] = k + 1;
    }
    std::stable_sort(bySize.begin(), bySize.end(),
                     [&](std::size_t a, std::size_t b) { return cellsOf[a] > cellsOf[b]; });
    std::vector<std::size_t> groupOf(cellsOf.size(), 0);
    std::vector<std::size_t> load(groups, 0);
    for (const std::size_t component : bySize) {
        const std::size_t lightest =
            static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        groupOf[component] = lightest;
        load[lightest] += cellsOf[component];
    }
    groupStart.assign(groups + 1, 0);
    for (std::size_t g = 0; g < groups; ++g) {
        groupStart[g + 1] = groupStart[g] + load[g];
    }
    std::vector<std::size_t> next(groupStart.begin(), groupStart.end() - 1);
    order.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t component = static_cast<std::size_t>(squares[cells[k].r / side][cells[k].c / side]);
        order[next[groupOf[component]]++] = cells[k];
    }
    return groups;
}

} // namespace

void FillHoles(IntGrid& known, Point3DGrid& points, double power, const grid::WorkOptions& work)
{
    if (points.empty()) {
        return;
    }
    const int rows = points.rows();
    const int cols = points.cols();
    IntGrid holes = IntGrid::Unfilled(rows, cols);
    grid::ParallelFor(work.threads, known.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            holes.data()[i] = known.data()[i] == 0 ? 1 : 0;
        }
    });
    const IntGrid dist = ChessboardDistance(holes, work);
    holes.clear();

    // Counting sort by decreasing distance; it is stable, so equal distances keep row-major order on
    // every platform. Level k holds the cells of distance maxDist - k, from levelStart[k]. Bands of rows
    // count and place their cells at once, each band's cells of a level after those of the bands above.
    // eachBand(n, body) calls body(band, its first cell, its end, the first's offset) for n bands.
    const auto eachBand = [&](std::size_t bands, const auto& body) {
        grid::ParallelFor(static_cast<int>(bands), bands, [&](std::size_t b0, std::size_t b1) {
            for (std::size_t band = b0; band < b1; ++band) {
                const std::size_t first = grid::PartitionBegin(static_cast<std::size_t>(rows), bands, band) *
                                          static_cast<std::size_t>(cols);
                const std::size_t end =
                    grid::PartitionBegin(static_cast<std::size_t>(rows), bands, band + 1) *
                    static_cast<std::size_t>(cols);
                body(band, dist.data() + first, dist.data() + end, first);
            }
        });
    };
    const std::size_t rowBands =
        std::min(static_cast<std::size_t>(std::max(work.threads, 1)), static_cast<std::size_t>(rows));
    std::vector<int> bandMax(rowBands, 0);
    eachBand(rowBands, [&](std::size_t band, const int* begin, const int* end, std::size_t) {
        bandMax[band] = begin == end ? 0 : *std::max_element(begin, end);
    });
    const int maxDist = *std::max_element(bandMax.begin(), bandMax.end());
    if (maxDist == 0) {
        return;
    }
    const std::size_t levels = static_cast<std::size_t>(maxDist);
    // Each band counts every level: no more bands than keep those counts within the cells' number (a long
    // strip with one known cell has as many levels as cells).
    const std::size_t bands = std::clamp<std::size_t>(dist.size() / levels, 1, rowBands);
    // counts[band * levels + k]: the band's cells of level k, then where the next of them goes.
    std::vector<std::size_t> counts(bands * levels, 0);
    eachBand(bands, [&](std::size_t band, const int* begin, const int* end, std::size_t) {
        std::size_t* own = counts.data() + band * levels;
        for (const int* d = begin; d != end; ++d) {
            if (*d != 0) {
                ++own[static_cast<std::size_t>(maxDist - *d)];
            }
        }
    });
    std::vector<std::size_t> levelStart(levels + 1, 0);
    std::size_t placed = 0;
    for (std::size_t k = 0; k < levels; ++k) {
        levelStart[k] = placed;
        for (std::size_t band = 0; band < bands; ++band) {
            const std::size_t n = counts[band * levels + k];
            counts[band * levels + k] = placed;
            placed += n;
        }
    }
    levelStart[levels] = placed;
    std::vector<Cell> order(placed);
    eachBand(bands, [&](std::size_t band, const int* begin, const int* end, std::size_t first) {
        std::size_t* next = counts.data() + band * levels;
        for (const int* d = begin; d != end; ++d) {
            if (*d != 0) {
                const std::size_t i = first + static_cast<std::size_t>(d - begin);
                order[next[static_cast<std::size_t>(maxDist - *d)]++] = {
                    static_cast<int>(i / static_cast<std::size_t>(cols)),
                    static_cast<int>(i % static_cast<std::size_t>(cols))};
            }
        }
    });

    // The cells of one distance read filled cells of farther distances, and of their own distance those
    // before them in row-major order. Groups of cells that do not reach each other can therefore be
    // filled at the same time, each in row-major order: every cell sees the same filled cells as in one
    // pass over the list, and no cell a group writes lies in another group's windows.
    const std::size_t maxParts = static_cast<std::size_t>(std::max(work.threads, 1));
    std::vector<CWeightCache> weights(maxParts, CWeightCache(power));
    std::vector<Cell> grouped;
    std::vector<std::size_t> groupStart;
    const double total = static_cast<double>(order.size());
    for (std::size_t level = 0; level < static_cast<std::size_t>(maxDist); ++level) {
        const int d = maxDist - static_cast<int>(level);
        const std::size_t first = levelStart[level];
        const std::size_t count = levelStart[level + 1] - first;
        work.progress("Filling holes", static_cast<double>(first) / total);
        if (maxParts > 1 && count >= kParallelLevelCells) {
            const std::size_t groups =
                GroupLevel(order.data() + first, count, d, rows, cols, maxParts, grouped, groupStart);
            if (groups > 1) {
                grid::ParallelFor(static_cast<int>(groups), groups, [&](std::size_t begin, std::size_t end) {
                    for (std::size_t g = begin; g < end; ++g) {
                        for (std::size_t k = groupStart[g]; k < groupStart[g + 1]; ++k) {
                            const auto [r, c] = grouped[k];
                            EstimateWithCache(points, known, r, c, d, weights[g]);
                            known[r][c] = 1;
                        }
                    }
                });
                continue;
            }
        }
        for (std::size_t k = first; k < first + count; ++k) {
            if (k % kProgressInterval == 0) {
                work.progress("Filling holes", static_cast<double>(k) / total);
            }
            const auto [r, c] = order[k];
            EstimateWithCache(points, known, r, c, d, weights[0]);
            known[r][c] = 1;
        }
    }
    work.progress("Filling holes", 1.0);
}

} // namespace plenmark::filter
