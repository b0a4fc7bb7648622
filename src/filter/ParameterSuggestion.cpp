#include "filter/ParameterSuggestion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "filter/Morphology.h"

namespace plenmark::filter {

namespace {

// Heights (k per step, n) are metres.
constexpr double kPercentile = 0.95;
constexpr double kObjectK = 2.0;
constexpr double kObjectN = 0.45;
constexpr double kEnoughObjects = 0.08;
constexpr double kMaxBeta = 100.0;
constexpr double kSlopeFactor = 0.35;
constexpr double kBaseN = 0.45;

// Starts from a fresh result, so a late refusal also drops any s95, rho or beta already computed
// and leaves available false.
ParameterSuggestion Refused(std::string reason)
{
    ParameterSuggestion suggestion;
    suggestion.reason = std::move(reason);
    return suggestion;
}

// The value at position p (0 to 1) of values, interpolated linearly between the two order statistics
// around p (n - 1); values is reordered. Selection finds the same two values a full sort would.
double Percentile(std::vector<double>& values, double p)
{
    // Needs at least one value, as size() - 1 would wrap on an empty vector. Five values at p =
    // 0.95 give position 3.8: lower is 3, fraction about 0.8.
    const double position = p * static_cast<double>(values.size() - 1);
    const std::size_t lower = static_cast<std::size_t>(position);
    const double fraction = position - static_cast<double>(lower);
    std::nth_element(values.begin(), values.begin() + lower, values.end());
    const double low = values[lower];
    if (fraction == 0.0 || lower + 1 >= values.size()) {
        return low;
    }
    // After nth_element nothing behind lower is smaller than it, so the minimum of that tail is
    // the next order statistic.
    const double high = *std::min_element(values.begin() + lower + 1, values.end());
    return low + fraction * (high - low);
}

} // namespace

ParameterSuggestion SuggestParameters(const grid::DoubleGrid& z, const CFilterState& profile, double cellSize,
                                      int w, double metresPerHeightUnit)
{
    const double objectK = kObjectK / metresPerHeightUnit;
    const double objectN = kObjectN / metresPerHeightUnit;
    const double baseN = kBaseN / metresPerHeightUnit;
    const int rows = z.rows();
    const int cols = z.cols();
    if (rows < 3 || cols < 3) {
        return Refused("The grid of " + std::to_string(rows) + " x " + std::to_string(cols) +
                       " cells has no interior cell to measure the slope on.");
    }
    if (w / 2 < 1) {
        return Refused("The maximum size spans fewer than two cells of " + std::to_string(cellSize) +
                       "; the profile has no opening to find objects with.");
    }
    if (profile.m_maxDiff.rows() != rows || profile.m_maxDiff.cols() != cols ||
        profile.m_maxDiffScale.rows() != rows || profile.m_maxDiffScale.cols() != cols) {
        return Refused("The filter results do not belong to this grid; run the filter first.");
    }

    // The opening would pass over a single height that is not finite; the surface must have none.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (!std::isfinite(z[r][c])) {
                return Refused("The height at row " + std::to_string(r) + ", column " + std::to_string(c) +
                               " is not finite.");
            }
        }
    }

    // The slope of the ground: central differences of the surface with its objects opened away.
    grid::DoubleGrid opened = z;
    OpenSquare(opened, w / 2);
    const double twoCells = 2.0 * cellSize;
    std::vector<double> slopes;
    slopes.reserve(static_cast<std::size_t>(rows - 2) * static_cast<std::size_t>(cols - 2));
    for (int r = 1; r <= rows - 2; ++r) {
        for (int c = 1; c <= cols - 2; ++c) {
            const double gx = (opened[r + 1][c] - opened[r - 1][c]) / twoCells;
            const double gy = (opened[r][c + 1] - opened[r][c - 1]) / twoCells;
            const double g = std::sqrt(gx * gx + gy * gy);
            if (!std::isfinite(g)) {
                return Refused("The slope at row " + std::to_string(r) + ", column " + std::to_string(c) +
                               " is not finite.");
            }
            slopes.push_back(g);
        }
    }
    ParameterSuggestion suggestion;
    suggestion.s95 = Percentile(slopes, kPercentile);
    if (!(suggestion.s95 > 0.0)) {
        return Refused("The ground is flat (95 % of its slopes are 0); the defaults fit it.");
    }

    // The clear objects: non-ground under the cell classes with k = 2 m and n = 0.45 m.
    std::size_t objects = 0;
    for (std::size_t i = 0; i < profile.m_maxDiff.size(); ++i) {
        if (!std::isfinite(profile.m_maxDiff.data()[i])) {
            return Refused("The filter result of cell " + std::to_string(i) + " is not finite.");
        }
        const double tolerance =
            objectN + objectK * static_cast<double>(profile.m_maxDiffScale.data()[i] - 1);
        objects += tolerance >= profile.m_maxDiff.data()[i] ? 0 : 1;
    }
    suggestion.rho = static_cast<double>(objects) / static_cast<double>(profile.m_maxDiff.size());
    suggestion.beta =
        suggestion.rho > 0.0 ? std::min(kMaxBeta, std::max(1.0, kEnoughObjects / suggestion.rho)) : kMaxBeta;
    suggestion.k = kSlopeFactor * cellSize * suggestion.s95 * suggestion.beta;
    suggestion.n = baseN * std::sqrt(suggestion.beta);
    if (!std::isfinite(suggestion.k) || !std::isfinite(suggestion.n)) {
        return Refused("The suggested values are not finite (cell size " + std::to_string(cellSize) + ").");
    }
    suggestion.available = true;
    return suggestion;
}

} // namespace plenmark::filter
