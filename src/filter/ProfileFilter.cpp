#include "filter/ProfileFilter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <vector>

#include "filter/Morphology.h"

namespace plenmark::filter {

using grid::DoubleGrid;

namespace {

// On a tile in cache the octagon dilation by running extrema costs about as much as this many elementary
// steps; below that an opening is cheaper stepped.
constexpr int kOctagonSteps = 6;

// Openings of z by the octagons K_1 ... K_a; keeps per cell the largest drop from one opening to the next
// and its step. f's results must be initialised (0.0 and a). Holds two grids besides the results: the
// erosion so far and the opening of the step before, which each step's opening replaces tile by tile as
// its differences are taken.
void RunProfile(CFilterState& f, const DoubleGrid& z, int a, const ProfileOptions& options,
                const grid::Progress& progress)
{
    double* maxDiff = f.m_maxDiff.data();
    int* maxDiffScale = f.m_maxDiffScale.data();
    const std::size_t cols = static_cast<std::size_t>(z.cols());
    const int threads = options.threads;

    DoubleGrid previous = z; // the opening of the step before
    DoubleGrid eroded = z;   // z eroded by the element of the current step
    TileScratch scratch;
    for (int i = 1; i <= a; ++i) {
        progress("Profile", static_cast<double>(i - 1) / a);
        // The j-th erosion, counted from 0, uses the cross for even j; the earlier ones are reused.
        if ((i - 1) % 2 == 0) {
            ErodeCross(eroded, threads);
        } else {
            ErodeSquare(eroded, threads);
        }
        const int crossSteps = static_cast<int>(std::trunc(0.5 * i + 0.5));
        const bool stepped = options.openings == ProfileOpenings::Steps ||
                             (options.openings == ProfileOpenings::Cheapest && i < kOctagonSteps);
        // Whether the erosion is constant, found on the way: every cell compares equal to the first (NaN
        // never does).
        const double first = eroded.empty() ? 0.0 : eroded.data()[0];
        std::atomic<bool> varies{false};
        // A zero of either sign may come out where 0 and -0 tie; a difference of zeros is never a new
        // maximum, and a zero less a non-zero value has the same bits for either sign.
        DilateOctagonTiles(eroded, crossSteps, i - crossSteps, stepped, threads, scratch,
                           [&, i, first](int r, int c0, int c1, const double* open) {
                               const std::size_t row = static_cast<std::size_t>(r) * cols + c0;
                               double* prev = previous.data() + row;
                               double* diffs = maxDiff + row;
                               int* scales = maxDiffScale + row;
                               const double* e = eroded.data() + row;
                               const int n = c1 - c0;
                               int differs = 0;
                               for (int c = 0; c < n; ++c) {
                                   const double o = open[c];
                                   const double diff = prev[c] - o;
                                   // Strict: on ties the smaller step stays.
                                   const bool larger = diffs[c] < diff;
                                   diffs[c] = larger ? diff : diffs[c];
                                   scales[c] = larger ? i : scales[c];
                                   prev[c] = o;
                                   differs |= e[c] != first;
                               }
                               if (differs != 0) {
                                   varies.store(true, std::memory_order_relaxed);
                               }
                           });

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
void SubtractSmoothedTopHat(CFilterState& f, const DoubleGrid& z, int a, const ProfileOptions& options)
{
    const int threads = options.threads;
    DoubleGrid mean = z;
    BoxMean(mean, 2 * a, threads);
    const double scale = 1.0 / a;
    const std::size_t cols = static_cast<std::size_t>(z.cols());
    double* maxDiff = f.m_maxDiff.data();
    TileScratch scratch;
    // The sign of a zero opening cannot show: (M - O) / a is then the same value or a zero of either sign,
    // and m_maxDiff, never -0, less a zero has the same bits for both signs.
    OpenSquareWindowTiles(mean, a, options.openings == ProfileOpenings::Steps, threads, scratch,
                          [&](int r, int c0, int c1, const double* o) {
                              const std::size_t row = static_cast<std::size_t>(r) * cols;
                              const double* m = mean.data() + row;
                              double* diffs = maxDiff + row;
                              for (int c = c0; c < c1; ++c) {
                                  diffs[c] = diffs[c] - (m[c] - o[c - c0]) * scale;
                              }
                          });
}

} // namespace

void BuildProfiles(CFilterState& f, const DoubleGrid& z, int w, const grid::Progress& progress)
{
    BuildProfiles(f, z, w, ProfileOptions{}, progress);
}

void BuildProfiles(CFilterState& f, const DoubleGrid& z, int w, const ProfileOptions& options,
                   const grid::Progress& progress)
{
    // A negative size has no opening step; it is read as 0, whose result is defined.
    const int a = std::max(w / 2, 0);
    // From step rows + cols on the element reaches across the grid from every cell, so no later step
    // is listed: a size of 1e300 must not ask for a list of a billion steps.
    const long long usable = static_cast<long long>(z.rows()) + z.cols();
    f.m_sizes.resize(static_cast<std::size_t>(std::min<long long>(a, usable)) + 1);
    std::iota(f.m_sizes.begin(), f.m_sizes.end(), 0);
    f.m_maxDiff.assign(z.rows(), z.cols(), 0.0);
    // Cells that no opening lowers keep the largest step.
    f.m_maxDiffScale.assign(z.rows(), z.cols(), a);

    RunProfile(f, z, a, options, progress);
    progress("Top-hat", 0.0);
    SubtractSmoothedTopHat(f, z, a, options);
}

} // namespace plenmark::filter
