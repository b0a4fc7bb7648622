#include "filter/CellHeight.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "filter/InverseDistance.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plenmark::filter {

namespace {

constexpr double kZeroDistanceTerm = 1e-11;

double WeightOf(double d2, double e)
{
    // x to the power 1 is x exactly; skipping pow there changes no bit and saves most of the time.
    double t = e == 1.0 ? d2 : std::pow(d2, e);
    if (t == 0.0) {
        t = kZeroDistanceTerm;
    }
    return 1.0 / t;
}

// The estimate of the 5 x 5 window of every cell, all cells counted; heightAt(i, j) gives the z of cell
// (i, j), weightOf(d2) the weight.
template <typename HeightAt, typename WeightOfDistance>
double Estimate(const grid::Point3DGrid& g, int r, int c, const HeightAt& heightAt,
                WeightOfDistance&& weightOf)
{
    constexpr int kRadius = 2;
    return InverseDistanceEstimate(
        g, r, c, kRadius, [](int, int) { return true; }, heightAt,
        [&weightOf](double d2, int, int) { return weightOf(d2); });
}

#if defined(__SSE2__)
// Estimate of cells (r, c) and (r, c + 1) side by side, one in each lane, when both windows lie wholly
// inside the grid: each lane does the arithmetic of Estimate in its order, so each gives its bits;
// heightPair(i, j) gives the z of cells (i, j) and (i, j + 1), weightPair(d2) the two weights.
template <typename HeightPair, typename WeightPair>
void EstimateInteriorPair(const grid::Point3DGrid& g, int r, int c, const HeightPair& heightPair,
                          WeightPair&& weightPair, double out[2])
{
    const grid::Point3D* centre = g[r];
    const __m128d refX = _mm_set_pd(centre[c + 1].x, centre[c].x);
    const __m128d refY = _mm_set_pd(centre[c + 1].y, centre[c].y);
    __m128d weightSum = _mm_setzero_pd();
    __m128d weightedSum = _mm_setzero_pd();
    for (int i = r - 2; i <= r + 2; ++i) {
        const grid::Point3D* row = g[i];
        for (int j = c - 2; j <= c + 2; ++j) {
            const __m128d dy = _mm_sub_pd(refY, _mm_set_pd(row[j + 1].y, row[j].y));
            const __m128d dx = _mm_sub_pd(refX, _mm_set_pd(row[j + 1].x, row[j].x));
            const __m128d w = weightPair(_mm_add_pd(_mm_mul_pd(dy, dy), _mm_mul_pd(dx, dx)));
            weightSum = _mm_add_pd(weightSum, w);
            weightedSum = _mm_add_pd(weightedSum, _mm_mul_pd(w, heightPair(i, j)));
        }
    }
    _mm_storeu_pd(out, _mm_div_pd(weightedSum, weightSum));
}

// The two weights of WeightOf, or of the cache, for the squared distances in the lanes.
__m128d WeightPair(__m128d d2, CWeightCache& weights)
{
    if (weights.Power() == 1.0) {
        const __m128d zero = _mm_cmpeq_pd(d2, _mm_setzero_pd());
        const __m128d t =
            _mm_or_pd(_mm_and_pd(zero, _mm_set1_pd(kZeroDistanceTerm)), _mm_andnot_pd(zero, d2));
        return _mm_div_pd(_mm_set1_pd(1.0), t);
    }
    double lanes[2];
    _mm_storeu_pd(lanes, d2);
    const double first = weights.Weight(lanes[0]);
    return _mm_set_pd(weights.Weight(lanes[1]), first);
}

// True when the windows of (r, c) and (r, c + 1) lie wholly inside g.
bool PairIsInterior(const grid::Point3DGrid& g, int r, int c)
{
    return r >= 2 && r + 2 < g.rows() && c >= 2 && c + 3 < g.cols();
}
#endif

} // namespace

CWeightCache::CWeightCache(double power) : m_power(power) {}

double CWeightCache::WeightOrMiss(double d2)
{
    // At power 1 the weight is one division, cheaper than a look-up.
    if (m_power == 1.0) {
        return WeightOf(d2, m_power);
    }
    if (m_slots.empty()) {
        Resize(kFirstBits);
    }
    const std::uint64_t key = std::bit_cast<std::uint64_t>(d2);
    Slot& entry = m_slots[SlotOf(key)];
    if (entry.key == key) {
        return entry.weight;
    }
    entry.key = key;
    entry.weight = WeightOf(d2, m_power);
    const double weight = entry.weight;
    // Once as many look-ups have missed as the table has slots, it is too small for the grid's distances.
    if (++m_misses > m_slots.size() && m_bits < kBits) {
        Resize(m_bits + 1);
    }
    return weight;
}

void CWeightCache::Resize(int bits)
{
    m_bits = bits;
    m_misses = 0;
    // No squared distance has the bits of -1.0, so every slot starts empty.
    m_slots.assign(std::size_t{1} << bits, Slot{std::bit_cast<std::uint64_t>(-1.0), 0.0});
}

double EstimateCellHeight(const grid::Point3DGrid& positions, const grid::DoubleGrid& heights, int r, int c,
                          CWeightCache& weights)
{
    return Estimate(
        positions, r, c, [&heights](int i, int j) { return heights[i][j]; },
        [&weights](double d2) { return weights.Weight(d2); });
}

double EstimateCellHeight(const grid::Point3DGrid& g, int r, int c, CWeightCache& weights)
{
    return Estimate(
        g, r, c, [&g](int i, int j) { return g[i][j].z; },
        [&weights](double d2) { return weights.Weight(d2); });
}

void EstimateCellHeightPair(const grid::Point3DGrid& positions, const grid::DoubleGrid& heights, int r, int c,
                            CWeightCache& weights, double out[2])
{
#if defined(__SSE2__)
    if (PairIsInterior(positions, r, c)) {
        EstimateInteriorPair(
            positions, r, c, [&heights](int i, int j) { return _mm_loadu_pd(heights[i] + j); },
            [&weights](__m128d d2) { return WeightPair(d2, weights); }, out);
        return;
    }
#endif
    out[0] = EstimateCellHeight(positions, heights, r, c, weights);
    out[1] = EstimateCellHeight(positions, heights, r, c + 1, weights);
}

void EstimateCellHeightPair(const grid::Point3DGrid& g, int r, int c, CWeightCache& weights, double out[2])
{
#if defined(__SSE2__)
    if (PairIsInterior(g, r, c)) {
        EstimateInteriorPair(
            g, r, c, [&g](int i, int j) { return _mm_set_pd(g[i][j + 1].z, g[i][j].z); },
            [&weights](__m128d d2) { return WeightPair(d2, weights); }, out);
        return;
    }
#endif
    out[0] = EstimateCellHeight(g, r, c, weights);
    out[1] = EstimateCellHeight(g, r, c + 1, weights);
}

namespace {

// The least squared distance from a reference position, the lowest and the highest height of a set of
// cells, and whether any of them spoils a bound: a distance that is 0 or not finite, a height that is not
// finite. The minimum and maximum do not depend on the order of the cells.
struct WindowSummary {
    double nearest = std::numeric_limits<double>::infinity();
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    // The sum of d2 * 0 and h * 0 over the cells: 0 while every one is finite, NaN once one is not. Two
    // multiplications and additions cost less than four comparisons per cell.
    double nonFinite = 0.0;

    void Take(double refX, double refY, const grid::Point3D& cell, double h)
    {
        // The squared distance as the estimate computes it.
        const double dy = refY - cell.y;
        const double dx = refX - cell.x;
        const double d2 = dy * dy + dx * dx;
        nonFinite = nonFinite + d2 * 0.0 + h * 0.0;
        nearest = d2 < nearest ? d2 : nearest;
        low = h < low ? h : low;
        high = h > high ? h : high;
    }
    void Join(const WindowSummary& other)
    {
        nonFinite = nonFinite + other.nonFinite;
        nearest = std::min(nearest, other.nearest);
        low = std::min(low, other.low);
        high = std::max(high, other.high);
    }
    // A squared distance is never negative: one that is 0 leaves the nearest at 0, one that is NaN (which
    // the minimum passes over) or infinite makes nonFinite NaN.
    bool Spoilt() const { return !(nearest > 0.0) || std::isnan(nonFinite); }
};

// The bound from the summary of the other cells of a window around a cell of height own.
double BoundOfWindow(const WindowSummary& window, double own, int others, double power)
{
    if (window.Spoilt()) {
        return -1.0;
    }
    // The estimate is (w0 h0 + sum w h) / (w0 + sum w), so it lies within (sum w) * spread / w0 of h0;
    // w0 = 1 / 1e-11 and each other w = 1 / pow(d^2, power) <= 1 / nearest^power. The factors leave room for
    // the rounding of pow and of the bound itself, the last term for the rounding of the estimate's sums
    // (about 26 units in the last place of the largest height).
    const double magnitude = std::max({std::fabs(own), std::fabs(window.low), std::fabs(window.high)});
    const double rounding = 1e-13 * (others == 0 ? std::fabs(own) : magnitude);
    if (others == 0) {
        return rounding;
    }
    const double spread = std::max(window.high - own, own - window.low);
    const double root =
        power == 0.25 ? std::sqrt(std::sqrt(window.nearest)) : std::pow(window.nearest, power);
    const double otherWeights = others / (0.999 * root);
    return otherWeights * spread * 1.001 / 0.99e11 + rounding;
}

} // namespace

double EstimateDeviationBound(const grid::Point3DGrid& positions, const grid::DoubleGrid& heights, int r,
                              int c, double power)
{
    if (!(power > 0.0)) {
        return -1.0;
    }
    constexpr int kRadius = 2;
    const double refX = positions[r][c].x;
    const double refY = positions[r][c].y;
    const double own = heights[r][c];
    if (!std::isfinite(own) || !std::isfinite(refX) || !std::isfinite(refY)) {
        return -1.0;
    }
    // Every cell of the window but the cell itself, a summary per row so that the rows do not wait for
    // each other.
    WindowSummary rows[2 * kRadius + 1];
    int others = 0;
    if (r >= kRadius && r + kRadius < positions.rows() && c >= kRadius && c + kRadius < positions.cols()) {
        for (int i = 0; i <= 2 * kRadius; ++i) {
            const grid::Point3D* row = positions[r - kRadius + i] + c;
            const double* heightRow = heights[r - kRadius + i] + c;
            for (int j = -kRadius; j <= kRadius; ++j) {
                if (i != kRadius || j != 0) {
                    rows[i].Take(refX, refY, row[j], heightRow[j]);
                }
            }
        }
        others = (2 * kRadius + 1) * (2 * kRadius + 1) - 1;
    } else {
        const int rowFirst = std::max(r - kRadius, 0);
        const int rowLast = std::min(r + kRadius, positions.rows() - 1);
        const int colFirst = std::max(c - kRadius, 0);
        const int colLast = std::min(c + kRadius, positions.cols() - 1);
        for (int i = rowFirst; i <= rowLast; ++i) {
            for (int j = colFirst; j <= colLast; ++j) {
                if (i != r || j != c) {
                    rows[i - rowFirst].Take(refX, refY, positions[i][j], heights[i][j]);
                    ++others;
                }
            }
        }
    }
    WindowSummary window = rows[0];
    for (int i = 1; i <= 2 * kRadius; ++i) {
        window.Join(rows[i]);
    }
    return BoundOfWindow(window, own, others, power);
}

void EstimateDeviationBoundPair(const grid::Point3DGrid& positions, const grid::DoubleGrid& heights, int r,
                                int c, double power, double out[2])
{
#if defined(__SSE2__)
    if (power > 0.0 && PairIsInterior(positions, r, c)) {
        // WindowSummary::Take of cells (r, c) and (r, c + 1), one in each lane: the minima and maxima as
        // its selects (_mm_min_pd(a, b) is a < b ? a : b), so each lane gives that cell's summary.
        constexpr int kRadius = 2;
        const grid::Point3D* centre = positions[r];
        const __m128d refX = _mm_set_pd(centre[c + 1].x, centre[c].x);
        const __m128d refY = _mm_set_pd(centre[c + 1].y, centre[c].y);
        const __m128d zero = _mm_setzero_pd();
        __m128d nearest[2 * kRadius + 1];
        __m128d low[2 * kRadius + 1];
        __m128d high[2 * kRadius + 1];
        __m128d nonFinite[2 * kRadius + 1];
        for (int i = 0; i <= 2 * kRadius; ++i) {
            nearest[i] = _mm_set1_pd(std::numeric_limits<double>::infinity());
            low[i] = nearest[i];
            high[i] = _mm_set1_pd(-std::numeric_limits<double>::infinity());
            nonFinite[i] = zero;
            const grid::Point3D* row = positions[r - kRadius + i] + c;
            const double* heightRow = heights[r - kRadius + i] + c;
            for (int j = -kRadius; j <= kRadius; ++j) {
                // Each lane's own cell is left out, as the cell itself is in its window.
                if (i == kRadius && j == 0) {
                    continue;
                }
                const __m128d dy = _mm_sub_pd(refY, _mm_set_pd(row[j + 1].y, row[j].y));
                const __m128d dx = _mm_sub_pd(refX, _mm_set_pd(row[j + 1].x, row[j].x));
                const __m128d d2 = _mm_add_pd(_mm_mul_pd(dy, dy), _mm_mul_pd(dx, dx));
                const __m128d h = _mm_loadu_pd(heightRow + j);
                nonFinite[i] =
                    _mm_add_pd(_mm_add_pd(nonFinite[i], _mm_mul_pd(d2, zero)), _mm_mul_pd(h, zero));
                nearest[i] = _mm_min_pd(d2, nearest[i]);
                low[i] = _mm_min_pd(h, low[i]);
                high[i] = _mm_max_pd(h, high[i]);
            }
        }
        WindowSummary windows[2];
        for (int i = 0; i <= 2 * kRadius; ++i) {
            double lanes[4][2];
            _mm_storeu_pd(lanes[0], nearest[i]);
            _mm_storeu_pd(lanes[1], low[i]);
            _mm_storeu_pd(lanes[2], high[i]);
            _mm_storeu_pd(lanes[3], nonFinite[i]);
            for (int lane = 0; lane < 2; ++lane) {
                WindowSummary rowSummary;
                rowSummary.nearest = lanes[0][lane];
                rowSummary.low = lanes[1][lane];
                rowSummary.high = lanes[2][lane];
                rowSummary.nonFinite = lanes[3][lane];
                if (i == 0) {
                    windows[lane] = rowSummary;
                } else {
                    windows[lane].Join(rowSummary);
                }
            }
        }
        constexpr int kOthers = (2 * kRadius + 1) * (2 * kRadius + 1) - 1;
        for (int lane = 0; lane < 2; ++lane) {
            const grid::Point3D& cell = centre[c + lane];
            const double own = heights[r][c + lane];
            out[lane] = !std::isfinite(own) || !std::isfinite(cell.x) || !std::isfinite(cell.y)
                            ? -1.0
                            : BoundOfWindow(windows[lane], own, kOthers, power);
        }
        return;
    }
#endif
    out[0] = EstimateDeviationBound(positions, heights, r, c, power);
    out[1] = EstimateDeviationBound(positions, heights, r, c + 1, power);
}

} // namespace plenmark::filter
