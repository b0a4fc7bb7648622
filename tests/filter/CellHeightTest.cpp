#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string_view>

#include "filter/CFilterState.h"
#include "filter/CellHeight.h"
#include "filter/DtmGeneration.h"
#include "grid/CCoreException.h"
#include "grid/GridGeometry.h"
#include "grid/GridUtilities.h"
#include "reference/CellHeightReference.h"
#include "reference/DtmReference.h"
#include "support/GridTestSupport.h"

namespace plenmark::filter {
namespace {

using grid::DoubleGrid;
using grid::Point3D;
using grid::Point3DGrid;

// Positions on a lattice of step (as single-precision coordinates are), or anywhere when step is 0, with
// some cells sharing a position and some not finite.
Point3DGrid RandomPositions(int rows, int cols, double step, std::mt19937& random)
{
    std::uniform_real_distribution<double> offset(0.0, 1.0);
    std::uniform_int_distribution<int> odd(0, 40);
    Point3DGrid g(rows, cols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            double x = 500000.0 + r + offset(random);
            double y = 5000000.0 + c + offset(random);
            if (step > 0.0) {
                x = std::round(x / step) * step;
                y = std::round(y / step) * step;
            }
            g[r][c] = Point3D{x, y, 100.0 + 10.0 * offset(random)};
            const int kind = odd(random);
            if (kind == 0 && c > 0) {
                g[r][c].x = g[r][c - 1].x; // the same position as the neighbour: a zero distance
                g[r][c].y = g[r][c - 1].y;
            } else if (kind == 1) {
                g[r][c].x = std::numeric_limits<double>::quiet_NaN();
            }
        }
    }
    return g;
}

bool SameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The cached estimates, one cell at a time and two side by side, give the plain estimate's bits, with
// few distinct distances (lattice positions, where the cache hits) and with many (where its slots are
// overwritten all the time and its table grows to its largest), at both powers; the grid has cells at a
// zero distance and NaN positions.
TEST(CWeightCache, EstimatesEqualThePlainEstimateBitForBit)
{
    std::mt19937 random(7);
    for (const double step : {0.5, 0.03125, 0.0}) {
        for (const double e : {0.25, 1.0}) {
            const Point3DGrid g = RandomPositions(60, 70, step, random);
            DoubleGrid heights(g.rows(), g.cols());
            grid::CopyZToGrid(g, heights);
            CWeightCache weights(e);
            CWeightCache splitWeights(e);
            for (int r = 0; r < g.rows(); ++r) {
                for (int c = 0; c < g.cols(); ++c) {
                    Point3D plain;
                    reference::EstimateCellHeight(g, r, c, plain, e);
                    ASSERT_TRUE(SameBits(EstimateCellHeight(g, r, c, weights), plain.z))
                        << "step " << step << " e " << e << " cell " << r << ", " << c;
                    ASSERT_TRUE(SameBits(EstimateCellHeight(g, heights, r, c, splitWeights), plain.z))
                        << "step " << step << " e " << e << " cell " << r << ", " << c;
                    // Pairs side by side, the first cell of the pair here, the second one here.
                    if (c + 1 < g.cols()) {
                        double pair[2];
                        EstimateCellHeightPair(g, r, c, weights, pair);
                        ASSERT_TRUE(SameBits(pair[0], plain.z)) << "pair at " << r << ", " << c;
                        double splitPair[2];
                        EstimateCellHeightPair(g, heights, r, c, splitWeights, splitPair);
                        ASSERT_TRUE(SameBits(splitPair[0], plain.z)) << "split pair at " << r << ", " << c;
                    }
                    if (c > 0) {
                        double pair[2];
                        EstimateCellHeightPair(g, r, c - 1, weights, pair);
                        ASSERT_TRUE(SameBits(pair[1], plain.z)) << "pair ending at " << r << ", " << c;
                        double splitPair[2];
                        EstimateCellHeightPair(g, heights, r, c - 1, splitWeights, splitPair);
                        ASSERT_TRUE(SameBits(splitPair[1], plain.z))
                            << "split pair ending at " << r << ", " << c;
                    }
                }
            }
        }
    }
}

// Building the DTM in the point grid gives the DTM built step by step on a copy; the heights come back when
// asked, and always when the construction fails.
TEST(InterpolateDtmInPlace, GivesTheDtmOfTheCopyAndKeepsOrRestoresTheHeights)
{
    std::mt19937 random(11);
    const Point3DGrid p = RandomPositions(40, 50, 0.03125, random);
    std::uniform_int_distribution<int> classOf(1, 2);
    CFilterState reference;
    reference.m_classes.assign(p.rows(), p.cols());
    for (int& cell : reference.m_classes) {
        cell = classOf(random);
    }
    CFilterState state = reference;
    DoubleGrid expected;
    reference::InterpolateDtm(reference, p, expected, 0.6);

    Point3DGrid kept;
    for (const DtmHeights heights : {DtmHeights::Restore, DtmHeights::Keep, DtmHeights::KeepUnguarded}) {
        const int mode = static_cast<int>(heights);
        Point3DGrid q = p;
        // d of another size and contents, as the model's surface may be.
        DoubleGrid dtm(3, 4, 7.0);
        InterpolateDtmInPlace(state, q, dtm, 0.6, heights);
        EXPECT_TRUE(test::SameBits(dtm, expected)) << mode;
        EXPECT_TRUE(test::SameBits(state.m_dtmWork, reference.m_dtmWork)) << mode;
        for (std::size_t i = 0; i < q.size(); ++i) {
            ASSERT_TRUE(SameBits(q.data()[i].x, p.data()[i].x) && SameBits(q.data()[i].y, p.data()[i].y));
            if (heights == DtmHeights::Restore) {
                ASSERT_TRUE(SameBits(q.data()[i].z, p.data()[i].z)) << i;
            }
        }
        if (heights == DtmHeights::Keep) {
            kept = q;
        } else if (heights == DtmHeights::KeepUnguarded) {
            for (std::size_t i = 0; i < q.size(); ++i) {
                ASSERT_TRUE(SameBits(q.data()[i].z, kept.data()[i].z)) << i;
            }
        }
    }

    Point3DGrid q = p;
    DoubleGrid dtm;
    const grid::Progress cancel(grid::Progress::Callback([](std::string_view, double) { return false; }));
    EXPECT_THROW(InterpolateDtmInPlace(state, q, dtm, 0.6, DtmHeights::Keep,
                                       grid::WorkOptions{.threads = 1, .progress = cancel}),
                 grid::CCoreException);
    for (std::size_t i = 0; i < q.size(); ++i) {
        ASSERT_TRUE(SameBits(q.data()[i].z, p.data()[i].z)) << i;
    }
}

// The bound of the estimate's distance from the cell's own height holds wherever it is given, with few
// and many distinct distances, heights of a few metres and of thousands; it is given for every cell
// without a NaN or a neighbour at its own position, and is tiny there.
TEST(EstimateDeviationBound, HoldsWhereverGivenAndIsGivenWhereItCan)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const double step : {0.5, 0.03125, 0.0}) {
        for (const double relief : {3.0, 3000.0}) {
            const Point3DGrid g = RandomPositions(40, 50, step, random);
            DoubleGrid heights(g.rows(), g.cols());
            for (std::size_t i = 0; i < heights.size(); ++i) {
                heights.data()[i] = 100.0 + relief * unit(random);
            }
            CWeightCache weights(0.25);
            int given = 0;
            int withoutBound = 0;
            for (int r = 0; r < g.rows(); ++r) {
                for (int c = 0; c < g.cols(); ++c) {
                    const double bound = EstimateDeviationBound(g, heights, r, c, 0.25);
                    if (bound >= 0.0) {
                        ++given;
                        const double estimate = EstimateCellHeight(g, heights, r, c, weights);
                        ASSERT_LE(std::fabs(estimate - heights[r][c]), bound)
                            << "step " << step << " relief " << relief << " cell " << r << ", " << c;
                        ASSERT_LT(bound, 1e-6 * relief);
                    } else {
                        ++withoutBound;
                    }
                }
            }
            // A NaN position spoils the windows around it, as does a shared position: one cell in 20 has one.
            EXPECT_GT(given, (given + withoutBound) / 5) << "step " << step;
        }
    }
    // Without them, every cell has its bound.
    Point3DGrid clean(30, 20);
    DoubleGrid heights(30, 20);
    for (int r = 0; r < clean.rows(); ++r) {
        for (int c = 0; c < clean.cols(); ++c) {
            // Kept 0.12 apart, more than the 1/32 and 1/16 of single precision there.
            clean[r][c] = {grid::ToSingle(512000.0 + 0.6 * (r + 0.1 + 0.8 * unit(random))),
                           grid::ToSingle(610000.0 + 0.6 * (c + 0.1 + 0.8 * unit(random))), 0.0};
            heights[r][c] = 100.0 + 3.0 * unit(random);
        }
    }
    for (int r = 0; r < clean.rows(); ++r) {
        for (int c = 0; c < clean.cols(); ++c) {
            EXPECT_GE(EstimateDeviationBound(clean, heights, r, c, 0.25), 0.0) << r << ", " << c;
        }
    }
    EXPECT_LT(EstimateDeviationBound(Point3DGrid(3, 3), DoubleGrid(3, 3), 1, 1, 0.25), 0.0)
        << "every cell at one position";
    EXPECT_LT(EstimateDeviationBound(Point3DGrid(3, 3), DoubleGrid(3, 3), 1, 1, 0.0), 0.0) << "power 0";
}

// Two bounds side by side give those of one cell at a time bit for bit, inside the grid and at its edges,
// with NaN positions, shared positions and heights that are not finite, at two powers and at 0.
TEST(EstimateDeviationBound, PairsGiveTheBoundsOfOneCellBitForBit)
{
    std::mt19937 random(13);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> odd(0, 60);
    for (const double step : {0.5, 0.0}) {
        const Point3DGrid g = RandomPositions(23, 31, step, random);
        DoubleGrid heights(g.rows(), g.cols());
        for (std::size_t i = 0; i < heights.size(); ++i) {
            const int kind = odd(random);
            heights.data()[i] = kind == 0   ? std::numeric_limits<double>::quiet_NaN()
                                : kind == 1 ? -std::numeric_limits<double>::infinity()
                                            : 100.0 + 50.0 * unit(random);
        }
        for (const double power : {0.25, 1.0, 0.0}) {
            for (int r = 0; r < g.rows(); ++r) {
                for (int c = 0; c + 1 < g.cols(); ++c) {
                    double pair[2];
                    EstimateDeviationBoundPair(g, heights, r, c, power, pair);
                    for (int lane = 0; lane < 2; ++lane) {
                        const double single = EstimateDeviationBound(g, heights, r, c + lane, power);
                        ASSERT_TRUE(SameBits(pair[lane], single) ||
                                    (std::isnan(pair[lane]) && std::isnan(single)))
                            << "step " << step << " power " << power << " cell " << r << ", " << c + lane
                            << ": " << pair[lane] << " against " << single;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace plenmark::filter
