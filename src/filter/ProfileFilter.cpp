#include "filter/ProfileFilter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "filter/Morphology.h"
#include "grid/GridUtilities.h"

namespace plenmark::filter {

using grid::DoubleGrid;

namespace {

// On a tile in cache the octagon dilation by running extrema costs about as much as this many elementary
// steps; below that an opening is cheaper stepped.
constexpr int kOctagonSteps = 6;

// The elements of step i's opening: ceil(i / 2) crosses, then squares; stepped where that is cheaper.
OctagonSteps StepOctagon(int i, const ProfileOptions& options)
{
    const int crossSteps = static_cast<int>(std::trunc(0.5 * i + 0.5));
    const bool stepped = options.openings == ProfileOpenings::Steps ||
                         (options.openings == ProfileOpenings::Cheapest && i < kOctagonSteps);
    return OctagonSteps{crossSteps, i - crossSteps, stepped};
}

// The j-th erosion, counted from 0, uses the cross for even j; step i's erosion is the (i - 1)-th.
bool ErodesByCross(int i) { return (i - 1) % 2 == 0; }

void Erode(DoubleGrid& g, int i, const grid::WorkOptions& work)
{
    if (ErodesByCross(i)) {
        ErodeCross(g, work);
    } else {
        ErodeSquare(g, work);
    }
}

// Cell (0, 0) of e eroded as for step i: its neighbourhood lies in the grid's corner of at most 2 x 2
// cells, where the step takes the same minima in the same order.
double FirstErodedCell(const DoubleGrid& e, int i)
{
    if (e.empty()) {
        return 0.0;
    }
    DoubleGrid corner(std::min(e.rows(), 2), std::min(e.cols(), 2));
    for (int r = 0; r < corner.rows(); ++r) {
        for (int c = 0; c < corner.cols(); ++c) {
            corner[r][c] = e[r][c];
        }
    }
    Erode(corner, i, grid::WorkOptions{});
    return corner[0][0];
}

// A grid of the heights, from a grid of them or from the z of a point grid.
DoubleGrid CopyOfHeights(const DoubleGrid& z, const grid::WorkOptions& work)
{
    return grid::ParallelCopy(z, work);
}
DoubleGrid CopyOfHeights(const grid::Point3DGrid& p, const grid::WorkOptions& work)
{
    return grid::ParallelCopyZ(p, work);
}

// A run of the cells that a pair of steps updates.
template <typename Scale> struct PairRun {
    double* previous; // the opening before; becomes the second opening
    double* maxDiff;
    Scale* maxDiffScale;
};

// Cells of a run whose winning steps wait in a buffer on the stack.
constexpr int kPairChunk = 256;

// Steps i and i + 1 of n cells: the drops previous - open1 and open1 - open2 are taken in that order,
// each replacing the maximum only when strictly larger (on ties the smaller step stays). Returns whether
// any cell of next differs from constant. Three loops of one kind each, which the compiler turns into
// vector selects with the bits of the plain branches: the doubles, the steps, the comparison.
template <typename Scale>
bool TakePair(const PairRun<Scale>& row, std::size_t n, const double* open1, const double* open2, int i,
              const double* next, double constant)
{
    const auto step1 = static_cast<Scale>(i);
    const auto step2 = static_cast<Scale>(i + 1);
    // The winning step as a double (0 none, 1 or 2), so that the first loop has one element width.
    std::array<double, kPairChunk> won;
    double differs = 0.0;
    for (std::size_t begin = 0; begin < n; begin += kPairChunk) {
        const int count = static_cast<int>(std::min<std::size_t>(kPairChunk, n - begin));
        double* prev = row.previous + begin;
        double* diffs = row.maxDiff + begin;
        const double* o1 = open1 + begin;
        const double* o2 = open2 + begin;
        for (int c = 0; c < count; ++c) {
            const double first = o1[c];
            const double second = o2[c];
            const double before = diffs[c];
            const double diff1 = prev[c] - first;
            const double diff2 = first - second;
            const bool larger1 = before < diff1;
            const double best = larger1 ? diff1 : before;
            const bool larger2 = best < diff2;
            diffs[c] = larger2 ? diff2 : best;
            prev[c] = second;
            won[c] = larger2 ? 2.0 : (larger1 ? 1.0 : 0.0);
        }
        Scale* scales = row.maxDiffScale + begin;
        for (int c = 0; c < count; ++c) {
            scales[c] = won[c] == 2.0 ? step2 : (won[c] == 1.0 ? step1 : scales[c]);
        }
        const double* e = next + begin;
        for (int c = 0; c < count; ++c) {
            // Unequal, NaN included.
            differs = e[c] == constant ? differs : 1.0;
        }
    }
    return differs != 0.0;
}

// Openings of z by the octagons K_1 ... K_a; keeps per cell the largest drop from one opening to the next
// and its step. f's results must be initialised (0.0 and a). Holds two grids besides the results: the
// erosion so far and the opening of the step before. Steps go in pairs: one tiled pass takes both
// openings, the second from the next erosion made inside the tile, so that the opening before and the
// results are read and written once for two steps.
template <typename Scale, typename Heights>
void RunProfile(CFilterState& f, grid::Grid<Scale>& stepOf, const Heights& z, int a,
                const ProfileOptions& options)
{
    double* maxDiff = f.m_maxDiff.data();
    Scale* maxDiffScale = stepOf.data();
    const grid::WorkOptions& work = options.work;

    DoubleGrid previous = CopyOfHeights(z, work); // the opening of the step before
    DoubleGrid eroded = CopyOfHeights(z, work);   // z eroded by the element of step `erodedStep`
    int erodedStep = 0;
    TileScratch scratch;
    for (int i = 1; i <= a; i += 2) {
        while (erodedStep < i) {
            // A square step and the cross after it in one sweep over the grid.
            if (erodedStep + 2 <= i && !ErodesByCross(erodedStep + 1) && ErodesByCross(erodedStep + 2)) {
                ErodeTwoSteps(eroded, false, true, work);
                erodedStep += 2;
                continue;
            }
            Erode(eroded, ++erodedStep, work);
        }
        work.progress("Profile", static_cast<double>(i - 1) / a);
        // A zero of either sign may come out where 0 and -0 tie; a difference of zeros is never a new
        // maximum, and a difference of a zero and a non-zero value, either way round, has the same bits
        // for either sign of the zero.
        if (i == a) {
            const OctagonSteps last = StepOctagon(i, options);
            DilateOctagonTiles(
                eroded, last.crossSteps, last.squareSteps, last.stepped, scratch,
                [&, i](std::size_t first, std::size_t count, const double* open) {
                    double* diffs = maxDiff + first;
                    Scale* scales = maxDiffScale + first;
                    const double* prev = previous.data() + first;
                    for (std::size_t c = 0; c < count; ++c) {
                        const double diff = prev[c] - open[c];
                        // Strict: on ties the smaller step stays.
                        const bool larger = diffs[c] < diff;
                        diffs[c] = larger ? diff : diffs[c];
                        scales[c] = larger ? static_cast<Scale>(i) : scales[c];
                    }
                },
                work);
            break;
        }
        work.progress("Profile", static_cast<double>(i) / a);
        // Whether the next erosion is constant, found on the way: every cell compares equal to the
        // first (NaN never does).
        const double constant = FirstErodedCell(eroded, i + 1);
        std::atomic<bool> varies{false};
        DilateOctagonPairTiles(
            eroded, ErodesByCross(i + 1), StepOctagon(i, options), StepOctagon(i + 1, options), scratch,
            [&, i, constant](std::size_t first, std::size_t count, const double* open1, const double* next,
                             const double* open2) {
                const PairRun<Scale> cells{previous.data() + first, maxDiff + first, maxDiffScale + first};
                if (TakePair(cells, count, open1, open2, i, next, constant)) {
                    varies.store(true, std::memory_order_relaxed);
                }
            },
            work);

        // Once the erosion is constant, every later erosion and opening equals that constant, so every
        // later difference is 0 (NaN for an infinite constant). m_maxDiff starts at 0 and only takes
        // strictly larger values, so none of those differences can change a result.
        if (options.stopWhenEroded && !varies.load()) {
            break;
        }
    }
}

// m_maxDiff -= (M - opening of M by the (2a + 1)^2 square) / a, M the mean of z over (4a + 1)^2 cells.
// With a = 0 the term is 0 * (1 / 0): NaN in every cell. The opening is taken tile by tile into the
// subtraction, so M is the only grid it holds.
template <typename Heights>
void SubtractSmoothedTopHat(CFilterState& f, const Heights& z, int a, const ProfileOptions& options)
{
    const grid::WorkOptions& work = options.work;
    DoubleGrid mean = CopyOfHeights(z, work);
    BoxMean(mean, 2 * a, work);
    // The mean takes about a quarter of the stage: a cancel after it need not wait for the opening too.
    work.progress("Top-hat", 0.25);
    const double scale = 1.0 / a;
    double* maxDiff = f.m_maxDiff.data();
    TileScratch scratch;
    // The sign of a zero opening cannot show: (M - O) / a is then the same value or a zero of either sign,
    // and m_maxDiff, never -0, less a zero has the same bits for both signs.
    OpenSquareWindowTiles(
        mean, a, options.openings == ProfileOpenings::Steps, scratch,
        [&](std::size_t first, std::size_t count, const double* o) {
            const double* m = mean.data() + first;
            double* diffs = maxDiff + first;
            for (std::size_t c = 0; c < count; ++c) {
                diffs[c] = diffs[c] - (m[c] - o[c]) * scale;
            }
        },
        work);
}

// RunProfile with the steps in Scale, then widened into m_maxDiffScale.
template <typename Scale, typename Heights>
void RunProfileInSteps(CFilterState& f, const Heights& z, int a, const ProfileOptions& options)
{
    const grid::WorkOptions& work = options.work;
    f.m_maxDiffScale.clear();
    grid::Grid<Scale> steps;
    grid::ParallelAssign(steps, z.rows(), z.cols(), static_cast<Scale>(a), work);
    RunProfile(f, steps, z, a, options);
    f.m_maxDiffScale = grid::IntGrid::Unfilled(z.rows(), z.cols());
    grid::ParallelFor(work.threads, steps.size(), [&](std::size_t begin, std::size_t end) {
        std::copy(steps.data() + begin, steps.data() + end, f.m_maxDiffScale.data() + begin);
    });
}

template <typename Heights>
void Profile(CFilterState& f, const Heights& z, int w, const ProfileOptions& options)
{
    // A negative size has no opening step; it is read as 0, whose result is defined.
    const int a = std::max(w / 2, 0);
    // From step rows + cols on the element reaches across the grid from every cell, so no later step
    // is listed: a size of 1e300 must not ask for a list of a billion steps.
    const long long usable = static_cast<long long>(z.rows()) + z.cols();
    f.m_sizes.resize(static_cast<std::size_t>(std::min<long long>(a, usable)) + 1);
    std::iota(f.m_sizes.begin(), f.m_sizes.end(), 0);
    const grid::WorkOptions& work = options.work;
    grid::ParallelAssign(f.m_maxDiff, z.rows(), z.cols(), 0.0, work);
    // Cells that no opening lowers keep the largest step. The steps are held in one or two bytes where
    // they fit while the profile holds its two grids, and widened afterwards.
    if (a <= std::numeric_limits<std::uint8_t>::max()) {
        RunProfileInSteps<std::uint8_t>(f, z, a, options);
    } else if (a <= std::numeric_limits<std::uint16_t>::max()) {
        RunProfileInSteps<std::uint16_t>(f, z, a, options);
    } else {
        grid::ParallelAssign(f.m_maxDiffScale, z.rows(), z.cols(), a, work);
        RunProfile(f, f.m_maxDiffScale, z, a, options);
    }
    work.progress("Top-hat", 0.0);
    SubtractSmoothedTopHat(f, z, a, options);
}

} // namespace

void BuildProfiles(CFilterState& state, const DoubleGrid& z, int w, const ProfileOptions& options)
{
    Profile(state, z, w, options);
}

void BuildProfiles(CFilterState& state, const grid::Point3DGrid& points, int w, const ProfileOptions& options)
{
    Profile(state, points, w, options);
}

} // namespace plenmark::filter
