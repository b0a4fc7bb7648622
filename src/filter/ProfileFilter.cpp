#include "filter/ProfileFilter.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

#include "filter/Morphology.h"
#include "grid/ParallelFor.h"

namespace plenmark::filter {

using grid::DoubleGrid;

namespace {

// True when every cell compares equal to the first (vacuously for an empty grid). NaN cells never do.
bool IsConstant(const DoubleGrid& g, int threads)
{
    if (g.size() == 0) {
        return true;
    }
    const double first = g.data()[0];
    const std::size_t parts = std::min(static_cast<std::size_t>(std::max(threads, 1)), g.size());
    std::vector<char> constant(parts, 1);
    grid::ParallelFor(static_cast<int>(parts), parts, [&](std::size_t p0, std::size_t p1) {
        for (std::size_t part = p0; part < p1; ++part) {
            const double* begin = g.data() + grid::PartitionBegin(g.size(), parts, part);
            const double* end = g.data() + grid::PartitionBegin(g.size(), parts, part + 1);
            constant[part] = std::all_of(begin, end, [first](double v) { return v == first; });
        }
    });
    return std::find(constant.begin(), constant.end(), 0) == constant.end();
}

// The octagon dilation by running extrema costs about this many elementary steps per cell of its
// padded plane; below that an opening is cheaper stepped.
constexpr double kOctagonStepCost = 14.0;

bool OctagonIsCheaper(const DoubleGrid& g, int steps)
{
    const double cells = static_cast<double>(g.rows()) * g.cols();
    const double padded = (g.rows() + 2.0 * steps) * (g.cols() + 2.0 * steps);
    return kOctagonStepCost * padded < steps * cells;
}

// Openings of z by the octagons K_1 ... K_a; keeps per cell the largest drop from one opening to the
// next and its step. f's results must be initialised (0.0 and a).
void RunProfile(CFilterState& f, const DoubleGrid& z, int a, const ProfileOptions& options,
                const grid::Progress& progress)
{
    double* maxDiff = f.m_maxDiff.data();
    int* maxDiffScale = f.m_maxDiffScale.data();
    const std::size_t cells = z.size();
    const int threads = options.threads;

    DoubleGrid previous = z; // the opening of the step before
    DoubleGrid eroded = z;   // z eroded by the element of the current step
    DoubleGrid opening;
    OctagonScratch scratch;
    for (int i = 1; i <= a; ++i) {
        progress("Profile", static_cast<double>(i - 1) / a);
        // The j-th erosion, counted from 0, uses the cross for even j; the earlier ones are reused.
        if ((i - 1) % 2 == 0) {
            ErodeCross(eroded, threads);
        } else {
            ErodeSquare(eroded, threads);
        }
        opening = eroded;
        const int crossSteps = static_cast<int>(std::trunc(0.5 * i + 0.5));
        const bool running = options.openings == ProfileOpenings::RunningExtrema ||
                             (options.openings == ProfileOpenings::Cheapest && OctagonIsCheaper(z, i));
        if (running) {
            // A zero of either sign may come out where 0 and -0 tie; a difference of zeros is never a
            // new maximum, and a zero less a non-zero value has the same bits for either sign.
            DilateOctagon(opening, crossSteps, i - crossSteps, threads, &scratch);
        } else {
            for (int k = 0; k < crossSteps; ++k) {
                DilateCross(opening, threads);
            }
            DilateSquareTimes(opening, i - crossSteps, threads);
        }

        const double* prev = previous.data();
        const double* open = opening.data();
        grid::ParallelFor(threads, cells, [&](std::size_t begin, std::size_t end) {
            for (std::size_t cell = begin; cell < end; ++cell) {
                const double diff = prev[cell] - open[cell];
                // Strict: on ties the smaller step stays.
                if (maxDiff[cell] < diff) {
                    maxDiff[cell] = diff;
                    maxDiffScale[cell] = i;
                }
            }
        });
        std::swap(previous, opening);

        // Once the erosion is constant, every later erosion and opening equals that constant, so every
        // later difference is 0 (NaN for an infinite constant). m_maxDiff starts at 0 and only takes
        // strictly larger values, so none of those differences can change a result.
        if (options.stopWhenEroded && IsConstant(eroded, threads)) {
            break;
        }
    }
}

// m_maxDiff -= (M - opening of M by the (2a + 1)^2 square) / a, M the mean of z over (4a + 1)^2 cells.
// With a = 0 the term is 0 * (1 / 0): NaN in every cell.
void SubtractSmoothedTopHat(CFilterState& f, const DoubleGrid& z, int a, const ProfileOptions& options)
{
    const int threads = options.threads;
    DoubleGrid mean = z;
    BoxMean(mean, 2 * a, threads);
    DoubleGrid meanOpening = mean;
    if (options.openings != ProfileOpenings::Steps) {
        // The sign of a zero opening cannot show: (M - O) / a is then the same value or a zero of either
        // sign, and m_maxDiff, never -0, less a zero has the same bits for both signs.
        ErodeSquareWindow(meanOpening, a, threads);
        DilateSquareWindow(meanOpening, a, threads);
    } else {
        OpenSquare(meanOpening, a, threads);
    }
    const double scale = 1.0 / a;
    double* maxDiff = f.m_maxDiff.data();
    const double* m = mean.data();
    const double* o = meanOpening.data();
    grid::ParallelFor(threads, z.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t cell = begin; cell < end; ++cell) {
            maxDiff[cell] = maxDiff[cell] - (m[cell] - o[cell]) * scale;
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
