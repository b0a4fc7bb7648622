#include "filter/CellHeight.h"

#include <algorithm>
#include <bit>
#include <cmath>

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

// The one loop of every estimate; heightAt(i, j) gives the z of cell (i, j), weightOf(d2) the weight.
template <typename HeightAt, typename WeightOfDistance>
double Estimate(const grid::Point3DGrid& g, int r, int c, const HeightAt& heightAt,
                WeightOfDistance&& weightOf)
{
    constexpr int kRadius = 2;
    const int rowFirst = std::max(r - kRadius, 0);
    const int rowLast = std::min(r + kRadius, g.rows() - 1);
    const int colFirst = std::max(c - kRadius, 0);
    const int colLast = std::min(c + kRadius, g.cols() - 1);
    const double refX = g[r][c].x;
    const double refY = g[r][c].y;

    double weightSum = 0.0;
    double weightedSum = 0.0;
    for (int i = rowFirst; i <= rowLast; ++i) {
        const grid::Point3D* row = g[i];
        for (int j = colFirst; j <= colLast; ++j) {
            const grid::Point3D& cell = row[j];
            const double dy = refY - cell.y;
            const double dx = refX - cell.x;
            const double w = weightOf(dy * dy + dx * dx);
            weightSum += w;
            weightedSum += w * heightAt(i, j);
        }
    }
    return weightedSum / weightSum;
}

} // namespace

void EstimateCellHeight(const grid::Point3DGrid& g, int r, int c, grid::Point3D& out, double e)
{
    out.z = Estimate(
        g, r, c, [&g](int i, int j) { return g[i][j].z; }, [e](double d2) { return WeightOf(d2, e); });
}

CWeightCache::CWeightCache(double e) : m_power(e) {}

double CWeightCache::Weight(double d2)
{
    // At power 1 the weight is one division, cheaper than a look-up.
    if (m_power == 1.0) {
        return WeightOf(d2, m_power);
    }
    if (m_slots.empty()) {
        // No squared distance has the bits of -1.0, so every slot starts empty.
        m_slots.assign(std::size_t{1} << kBits, Slot{std::bit_cast<std::uint64_t>(-1.0), 0.0});
    }
    const std::uint64_t key = std::bit_cast<std::uint64_t>(d2);
    const std::size_t slot =
        static_cast<std::size_t>(((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
    Slot& entry = m_slots[slot];
    if (entry.key != key) {
        entry.key = key;
        entry.weight = WeightOf(d2, m_power);
    }
    return entry.weight;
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

} // namespace plenmark::filter
