#include "filter/ProfileFilter.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "filter/Morphology.h"

namespace plenmark::filter {

using grid::DoubleGrid;

namespace {

// True when every cell compares equal to the first (vacuously for an empty grid). NaN cells never do.
bool IsConstant(const DoubleGrid& g)
{
    if (g.size() == 0) {
        return true;
    }
    const double first = g.data()[0];
    return std::all_of(g.begin(), g.end(), [first](double v) { return v == first; });
}

// Openings of z by the octagons K_1 ... K_a; keeps per cell the largest drop from one opening to the
// next and its step. f's results must be initialised (0.0 and a).
void RunProfile(CFilterState& f, const DoubleGrid& z, int a, const ProfileOptions& options,
                const grid::Progress& progress)
{
    double* maxDiff = f.m_maxDiff.data();
    int* maxDiffScale = f.m_maxDiffScale.data();
    const std::size_t cells = z.size();

    DoubleGrid previous = z; // the opening of the step before
    DoubleGrid eroded = z;   // z eroded by the element of the current step
    DoubleGrid opening;
    for (int i = 1; i <= a; ++i) {
        progress("Profile", static_cast<double>(i - 1) / a);
        // The j-th erosion, counted from 0, uses the cross for even j; the earlier ones are reused.
        if ((i - 1) % 2 == 0) {
            ErodeCross(eroded);
        } else {
            ErodeSquare(eroded);
        }
        opening = eroded;
        const int crossSteps = static_cast<int>(std::trunc(0.5 * i + 0.5));
        for (int k = 0; k < crossSteps; ++k) {
            DilateCross(opening);
        }
        DilateSquareTimes(opening, i - crossSteps);

        const double* prev = previous.data();
        const double* open = opening.data();
        for (std::size_t cell = 0; cell < cells; ++cell) {
            const double diff = prev[cell] - open[cell];
            // Strict: on ties the smaller step stays.
            if (maxDiff[cell] < diff) {
                maxDiff[cell] = diff;
                maxDiffScale[cell] = i;
            }
        }
        std::swap(previous, opening);

        // Once the erosion is constant, every later erosion and opening equals that constant, so every
        // later difference is 0 (NaN for an infinite constant). m_maxDiff starts at 0 and only takes
        // strictly larger values, so none of those differences can change a result.
        if (options.stopWhenEroded && IsConstant(eroded)) {
            break;
        }
    }
}

// m_maxDiff -= (M - opening of M by the (2a + 1)^2 square) / a, M the mean of z over (4a + 1)^2 cells.
// With a = 0 the term is 0 * (1 / 0): NaN in every cell.
void SubtractSmoothedTopHat(CFilterState& f, const DoubleGrid& z, int a)
{
    DoubleGrid mean = z;
    BoxMean(mean, 2 * a);
    DoubleGrid meanOpening = mean;
    OpenSquare(meanOpening, a);
    const double scale = 1.0 / a;
    double* maxDiff = f.m_maxDiff.data();
    for (std::size_t cell = 0; cell < z.size(); ++cell) {
        maxDiff[cell] = maxDiff[cell] - (mean.data()[cell] - meanOpening.data()[cell]) * scale;
    }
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
    SubtractSmoothedTopHat(f, z, a);
}

} // namespace plenmark::filter
