#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "grid/Grid.h"
#include "grid/Point3D.h"

namespace plenmark::filter {

// The weight 1 / (d^2)^power of a squared distance for one power, remembered for the squared distances
// seen last. Positions stored in single precision lie on a coarse lattice, so a grid has few distinct
// squared distances between nearby cells; the same d^2 always gives the same weight, so remembering it
// changes no bit. One per thread.
class CWeightCache {
public:
    explicit CWeightCache(double power);
    // A hit is looked up inline, where the estimates call this for every cell of their windows.
    double Weight(double d2)
    {
        if (m_power != 1.0 && !m_slots.empty()) {
            const std::uint64_t key = std::bit_cast<std::uint64_t>(d2);
            const Slot& entry = m_slots[SlotOf(key)];
            if (entry.key == key) {
                return entry.weight;
            }
        }
        return WeightOrMiss(d2);
    }
    double Power() const { return m_power; }

private:
    // A key and its weight share a cache line. 2^15 slots (512 KiB) hold most distinct distances of the
    // windows of a tile, so that collisions are rare. The table is made on the first look-up with 2^9
    // slots and doubles whenever as many look-ups have missed as it has slots: a small grid, which has
    // few distinct distances, does not clear half a megabyte for each cache.
    struct Slot {
        std::uint64_t key;
        double weight;
    };
    static constexpr int kFirstBits = 9;
    static constexpr int kBits = 15;
    std::size_t SlotOf(std::uint64_t key) const
    {
        return static_cast<std::size_t>(((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull) >> (64 - m_bits));
    }
    // Weight in full: at power 1, on the first look-up and on a miss.
    double WeightOrMiss(double d2);
    void Resize(int bits);
    double m_power;
    int m_bits = 0;
    std::size_t m_misses = 0;
    std::vector<Slot> m_slots;
};

// Inverse-distance estimate of the height at cell (r, c) from the 5 x 5 cells around it (clipped to the
// grid), the cell itself included, measured from the position stored in cell (r, c): the positions are the
// x and y of positions, the heights those of heights (of positions' size), so that no grid of points with
// those heights need be built. Weights are 1 / (d^2)^power, the cache's power; a zero distance weighs
// 1 / 1e-11, so the cell's own height dominates unless another cell stores (nearly) the same position.
// (r, c) must lie inside positions.
double EstimateCellHeight(const grid::Point3DGrid& positions, const grid::DoubleGrid& heights, int r, int c,
                          CWeightCache& weights);
// The same estimate with the heights from the z of g.
double EstimateCellHeight(const grid::Point3DGrid& g, int r, int c, CWeightCache& weights);

// A bound of how far EstimateCellHeight of positions and heights at (r, c), with that power, can lie from the
// cell's own height heights[r][c], for deciding what the estimate is compared with without computing it:
// the cell's own position weighs 1 / 1e-11, every other cell at most 1 / (d^2)^power for the least squared
// distance d^2 among them. The bound also covers the rounding of the estimate's sums. Negative (or NaN)
// when no bound holds: a power not above 0, a height or position that is not finite, another cell at
// the cell's own position.
double EstimateDeviationBound(const grid::Point3DGrid& positions, const grid::DoubleGrid& heights, int r,
                              int c, double power);
// The bounds of cells (r, c) and (r, c + 1) into out[0] and out[1], bit for bit those of
// EstimateDeviationBound, computed side by side where both windows lie inside the grid. Both cells must
// lie inside the grid.
void EstimateDeviationBoundPair(const grid::Point3DGrid& positions, const grid::DoubleGrid& heights, int r,
                                int c, double power, double out[2]);

// The estimates of cells (r, c) and (r, c + 1) into out[0] and out[1], bit for bit those of the
// functions above, computed side by side where both windows lie inside the grid. Both cells must lie
// inside the grid.
void EstimateCellHeightPair(const grid::Point3DGrid& positions, const grid::DoubleGrid& heights, int r, int c,
                            CWeightCache& weights, double out[2]);
void EstimateCellHeightPair(const grid::Point3DGrid& g, int r, int c, CWeightCache& weights, double out[2]);

} // namespace plenmark::filter
