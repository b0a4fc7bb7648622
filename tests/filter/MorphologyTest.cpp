#include "filter/Morphology.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "filter/RepeatedAddition.h"
#include "reference/MorphologyReference.h"
#include "support/GridTestSupport.h"

namespace plenmark::filter {
namespace {

using test::MakeGrid;
using test::Picture;
using test::SameBits;
using Rows = std::vector<std::vector<double>>;

using Operator = std::function<void(DoubleGrid&)>;

// One drawn example: op changes a copy of input in place, and the outcome must equal expected.
// Holding op as a std::function lets one table mix operators with different step counts and radii.
struct MorphologyCase {
    std::string name;
    Operator op;
    Rows input;
    Rows expected;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it wherever it prints the
// parameter, so a failure names the case instead of dumping the struct.
void PrintTo(const MorphologyCase& c, std::ostream* os) { *os << c.name; }

// The body is empty because TestWithParam already supplies GetParam; the class gives the suite its
// name and its parameter type.
class MorphologyTable : public testing::TestWithParam<MorphologyCase> {};

TEST_P(MorphologyTable, GivesTheDrawnGrid)
{
    const MorphologyCase& c = GetParam();
    // MakeGrid builds a new grid, so op can overwrite g while the drawn input stays available for
    // the failure message.
    DoubleGrid g = MakeGrid(c.input);
    c.op(g);
    const DoubleGrid expected = MakeGrid(c.expected);
    // Bits are compared because 0.0 == -0.0 would hide a wrong zero sign. SignedZerosAreChanges
    // depends on this: it must turn [0 -0 -0] into [0 0 0], and the two are equal in value.
    EXPECT_TRUE(SameBits(g, expected)) << "input:\n"
                                       << Picture(MakeGrid(c.input)) << "expected:\n"
                                       << Picture(expected) << "got:\n"
                                       << Picture(g);
}

// The 9 sits in row 1 of four rows, so the picture is not symmetric: a dilation by one step
// reaches rows 0 to 2 and must leave row 3 at 1. Swapped or shifted rows would show.
const Rows kFlatSpike = {
    {1, 1, 1, 1, 1},
    {1, 1, 9, 1, 1},
    {1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1},
};
// The expected grid of both erosions and of the opening: each 3 x 3 or cross window on the spike
// grid holds at least one 1, and dilating a flat grid again cannot bring the 9 back.
const Rows kFlat = {
    {1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1},
};
// The lowest value sits diagonally next to the corner (0, 0) and next to the right edge.
const Rows kCorners = {
    {5, 6, 7, 8},
    {6, 1, 8, 9},
    {7, 8, 9, 2},
};
// A 7 x 7 field of 10 with a single 0 in its centre.
const Rows kPit7 = {
    {10, 10, 10, 10, 10, 10, 10}, {10, 10, 10, 10, 10, 10, 10}, {10, 10, 10, 10, 10, 10, 10},
    {10, 10, 10, 0, 10, 10, 10},  {10, 10, 10, 10, 10, 10, 10}, {10, 10, 10, 10, 10, 10, 10},
    {10, 10, 10, 10, 10, 10, 10},
};

// Erosion and dilation use only the neighbours inside the grid. In CornersErodeSquare cell (0, 3)
// takes the minimum of 7, 8, 8 and 9, which is 7. Cell (0, 0) tells the two elements apart: the
// square reaches the diagonal 1, while the cross sees 5, 6 and 6 and gives 5. Step counts and
// radii of zero, and the negative count, must leave the grid as it was.
INSTANTIATE_TEST_SUITE_P(
    Drawn, MorphologyTable,
    testing::Values(
        MorphologyCase{"ConstantErodeSquare",
                       [](DoubleGrid& g) { ErodeSquare(g); },
                       {{4, 4, 4}, {4, 4, 4}},
                       {{4, 4, 4}, {4, 4, 4}}},
        MorphologyCase{"ConstantDilateCross",
                       [](DoubleGrid& g) { DilateCross(g); },
                       {{4, 4, 4}, {4, 4, 4}},
                       {{4, 4, 4}, {4, 4, 4}}},
        MorphologyCase{"ConstantOpenSquare3",
                       [](DoubleGrid& g) { OpenSquare(g, 3); },
                       {{4, 4, 4}, {4, 4, 4}},
                       {{4, 4, 4}, {4, 4, 4}}},
        MorphologyCase{"ConstantBoxMean5",
                       [](DoubleGrid& g) { BoxMean(g, 5); },
                       {{4, 4, 4}, {4, 4, 4}},
                       {{4, 4, 4}, {4, 4, 4}}},
        MorphologyCase{"SpikeErodeSquare", [](DoubleGrid& g) { ErodeSquare(g); }, kFlatSpike, kFlat},
        MorphologyCase{"SpikeErodeCross", [](DoubleGrid& g) { ErodeCross(g); }, kFlatSpike, kFlat},
        MorphologyCase{"SpikeOpenSquare1", [](DoubleGrid& g) { OpenSquare(g, 1); }, kFlatSpike, kFlat},
        MorphologyCase{"SpikeDilateCross",
                       [](DoubleGrid& g) { DilateCross(g); },
                       kFlatSpike,
                       {{1, 1, 9, 1, 1}, {1, 9, 9, 9, 1}, {1, 1, 9, 1, 1}, {1, 1, 1, 1, 1}}},
        MorphologyCase{"SpikeDilateSquare",
                       [](DoubleGrid& g) { DilateSquare(g); },
                       kFlatSpike,
                       {{1, 9, 9, 9, 1}, {1, 9, 9, 9, 1}, {1, 9, 9, 9, 1}, {1, 1, 1, 1, 1}}},
        MorphologyCase{"CornersErodeSquare",
                       [](DoubleGrid& g) { ErodeSquare(g); },
                       kCorners,
                       {{1, 1, 1, 7}, {1, 1, 1, 2}, {1, 1, 1, 2}}},
        MorphologyCase{"CornersErodeCross",
                       [](DoubleGrid& g) { ErodeCross(g); },
                       kCorners,
                       {{5, 1, 6, 7}, {1, 1, 1, 2}, {6, 1, 2, 2}}},
        MorphologyCase{"CornersDilateCross",
                       [](DoubleGrid& g) { DilateCross(g); },
                       kCorners,
                       {{6, 7, 8, 9}, {7, 8, 9, 9}, {8, 9, 9, 9}}},
        MorphologyCase{"ErodeSquareTimesZero", [](DoubleGrid& g) { ErodeSquareTimes(g, 0); }, kCorners,
                       kCorners},
        MorphologyCase{"DilateSquareTimesNegative", [](DoubleGrid& g) { DilateSquareTimes(g, -1); }, kCorners,
                       kCorners},
        MorphologyCase{"OpenSquareZero", [](DoubleGrid& g) { OpenSquare(g, 0); }, kCorners, kCorners},
        MorphologyCase{"CrossThenSquareIsThe21CellOctagon",
                       [](DoubleGrid& g) {
                           // Taking a cross and then a square reaches offsets of at most 2 in each
                           // direction whose absolute values add up to at most 3. That is 5 x 5
                           // cells without the four corners, 25 - 4 = 21, so (1, 1), at offset
                           // (-2, -2) from the pit, keeps its 10.
                           ErodeCross(g);
                           ErodeSquare(g);
                       },
                       kPit7,
                       {{10, 10, 10, 10, 10, 10, 10},
                        {10, 10, 0, 0, 0, 10, 10},
                        {10, 0, 0, 0, 0, 0, 10},
                        {10, 0, 0, 0, 0, 0, 10},
                        {10, 0, 0, 0, 0, 0, 10},
                        {10, 10, 0, 0, 0, 10, 10},
                        {10, 10, 10, 10, 10, 10, 10}}},
        MorphologyCase{"ErodeSquareTimes2OneRow",
                       [](DoubleGrid& g) { ErodeSquareTimes(g, 2); },
                       {{5, 4, 3, 9, 9, 9, 1}},
                       {{3, 3, 3, 3, 1, 1, 1}}},
        MorphologyCase{"DilateSquareTimes2OneColumn",
                       [](DoubleGrid& g) { DilateSquareTimes(g, 2); },
                       {{5}, {4}, {3}, {0}, {0}, {0}, {1}},
                       {{5}, {5}, {5}, {4}, {3}, {1}, {1}}},
        // Step 1 gives [0 0 -0], equal in value to the input but not in bits; step 2 changes the grid
        // again, so a stop on equal values would end too early.
        MorphologyCase{"SignedZerosAreChanges",
                       [](DoubleGrid& g) { ErodeSquareTimes(g, 3); },
                       {{0.0, -0.0, -0.0}},
                       {{0.0, 0.0, 0.0}}},
        MorphologyCase{"ErodeCrossOneCell", [](DoubleGrid& g) { ErodeCross(g); }, {{7}}, {{7}}},
        MorphologyCase{"OpenSquare1RemovesANarrowRidge",
                       [](DoubleGrid& g) { OpenSquare(g, 1); },
                       {{0, 0, 5, 0, 0}, {0, 0, 5, 0, 0}, {0, 0, 5, 5, 5}},
                       {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
        MorphologyCase{"BoxMeanOneRow", [](DoubleGrid& g) { BoxMean(g, 1); }, {{0, 0, 9}}, {{0, 3, 6}}},
        MorphologyCase{"BoxMeanOneCell", [](DoubleGrid& g) { BoxMean(g, 1); }, {{7}}, {{7}}},
        MorphologyCase{"BoxMeanZeroRadius", [](DoubleGrid& g) { BoxMean(g, 0); }, kCorners, kCorners},
        // Row sums [0 9 18] and [0 0 0]; row 0 sums rows (0, 0, 1), row 1 sums rows (0, 1, 1).
        MorphologyCase{"BoxMeanClampsAtTheBorder",
                       [](DoubleGrid& g) { BoxMean(g, 1); },
                       {{0, 0, 9}, {0, 0, 0}},
                       {{0, 2, 4}, {0, 1, 2}}},
        // Window of 7 over 2 columns: 4 x 0 + 3 x 7 = 21, then 3 x 0 + 4 x 7 = 28; times 7 rows, / 49.
        MorphologyCase{
            "BoxMeanWindowWiderThanTheRow", [](DoubleGrid& g) { BoxMean(g, 3); }, {{0, 7}}, {{3, 4}}},
        // Window of 9 over 2 rows: (5 x 0 + 4 x 81) / 81 = 4 and (4 x 0 + 5 x 81) / 81 = 5.
        MorphologyCase{"BoxMeanWindowTallerThanTheColumn",
                       [](DoubleGrid& g) { BoxMean(g, 4); },
                       {{0}, {9}},
                       {{4}, {5}}}));

// Random heights on a coarse lattice, so that ties and plateaus are common; optionally with signed
// zeros, infinities and a NaN, whose handling must not differ between the two implementations either.
DoubleGrid RandomGrid(int rows, int cols, std::mt19937& rng, bool special)
{
    // Eight levels give the heights -1.0, -0.75 ... 0.75, all exact in binary, so equal heights
    // are equal in bits too. Level 4 gives 0.0.
    std::uniform_int_distribution<int> level(0, 7);
    std::uniform_int_distribution<int> pick(0, 40);
    DoubleGrid g(rows, cols);
    for (double& v : g) {
        v = level(rng) * 0.25 - 1.0;
        if (special) {
            // One draw per cell decides both the sign of a lattice zero and the rare special
            // values. It is made only when special is set, so the two kinds of grid use up the
            // generator at different rates.
            const int k = pick(rng);
            if (v == 0.0 && k < 20) {
                v = -0.0;
            }
            // These four values each replace about one cell in 41, whatever height was drawn. For
            // a lattice zero with k = 1 the branch above has already written -0.0, and this chain
            // sets it back to 0.0.
            if (k == 0) {
                v = -0.0;
            } else if (k == 1) {
                v = 0.0;
            } else if (k == 2) {
                v = std::numeric_limits<double>::infinity();
            } else if (k == 3) {
                v = -std::numeric_limits<double>::infinity();
            }
        }
    }
    // About a quarter of the special grids (10 draws of 41) get a NaN, so infinities and signed
    // zeros are also tested without one.
    if (special && pick(rng) < 10) {
        // The index needs a grid with at least one cell. In a 9 x 9 grid it is 40, the centre (4,
        // 4); in a 6 x 11 grid it is 33, the first cell of row 3; in a 1 x 1 grid the NaN is the
        // only value.
        g.data()[g.size() / 2] = std::numeric_limits<double>::quiet_NaN();
    }
    return g;
}

struct Shape {
    int rows;
    int cols;
};

// The shapes the fast paths must handle: single row, single column, square, non-square, one cell.
const std::vector<Shape> kShapes = {{1, 1}, {1, 17}, {13, 1}, {9, 9}, {6, 11}, {11, 4}, {2, 2}};

std::vector<DoubleGrid> TestGrids()
{
    // The fixed seed makes a failure repeatable. One generator runs through all shapes, so adding
    // a shape or a draw changes the random grids that come after it.
    std::mt19937 rng(20240611);
    std::vector<DoubleGrid> grids;
    for (const Shape& s : kShapes) {
        grids.push_back(DoubleGrid(s.rows, s.cols, 2.5));
        grids.push_back(RandomGrid(s.rows, s.cols, rng, false));
        grids.push_back(RandomGrid(s.rows, s.cols, rng, true));
        // A plateau: a constant block that the operators leave partly unchanged from the first step.
        DoubleGrid plateau = RandomGrid(s.rows, s.cols, rng, false);
        for (int r = 0; r < s.rows; ++r) {
            // The block covers cols / 2 + 1 columns, 5 of 9 for example, and the whole grid when
            // there are one or two columns. Its height 3.0 lies above the highest lattice value
            // 0.75, so a dilation widens the block and an erosion eats into its edge.
            for (int c = 0; c < s.cols / 2 + 1; ++c) {
                plateau[r][c] = 3.0;
            }
        }
        grids.push_back(plateau);
    }
    return grids;
}

void ExpectSameAsReference(const std::string& what, const DoubleGrid& input, const Operator& fast,
                           const Operator& reference)
{
    // Both operators work in place, so each gets its own copy and input stays unchanged for the
    // message.
    DoubleGrid a = input;
    DoubleGrid b = input;
    fast(a);
    reference(b);
    EXPECT_TRUE(SameBits(a, b)) << what << " on\n"
                                << Picture(input) << "fast:\n"
                                << Picture(a) << "reference:\n"
                                << Picture(b);
}

TEST(MorphologyFastPaths, ElementaryStepsEqualTheReference)
{
    // The unqualified names in the first lambda of each pair are the filter's own operators and
    // those with reference:: are the yardstick. Both take one step with the default thread count.
    for (const DoubleGrid& g : TestGrids()) {
        ExpectSameAsReference(
            "ErodeSquare", g, [](DoubleGrid& x) { ErodeSquare(x); },
            [](DoubleGrid& x) { reference::ErodeSquare(x); });
        ExpectSameAsReference(
            "DilateSquare", g, [](DoubleGrid& x) { DilateSquare(x); },
            [](DoubleGrid& x) { reference::DilateSquare(x); });
        ExpectSameAsReference(
            "ErodeCross", g, [](DoubleGrid& x) { ErodeCross(x); },
            [](DoubleGrid& x) { reference::ErodeCross(x); });
        ExpectSameAsReference(
            "DilateCross", g, [](DoubleGrid& x) { DilateCross(x); },
            [](DoubleGrid& x) { reference::DilateCross(x); });
    }
}

TEST(MorphologyFastPaths, EarlyExitsEqualAllSteps)
{
    for (const DoubleGrid& g : TestGrids()) {
        // On a grid whose longest side is L, L - 1 square steps already reach from end to end.
        // Running to L + 2 covers counts at which further steps have nothing left to reach; -1 and
        // 0 cover the counts that do nothing.
        const int beyond = std::max(g.rows(), g.cols()) + 2;
        for (int t = -1; t <= beyond; ++t) {
            const std::string what = " t=" + std::to_string(t);
            ExpectSameAsReference(
                "ErodeSquareTimes" + what, g, [t](DoubleGrid& x) { ErodeSquareTimes(x, t); },
                [t](DoubleGrid& x) { reference::ErodeSquareTimes(x, t); });
            ExpectSameAsReference(
                "DilateSquareTimes" + what, g, [t](DoubleGrid& x) { DilateSquareTimes(x, t); },
                [t](DoubleGrid& x) { reference::DilateSquareTimes(x, t); });
            ExpectSameAsReference(
                "OpenSquare" + what, g, [t](DoubleGrid& x) { OpenSquare(x, t); },
                [t](DoubleGrid& x) { reference::OpenSquare(x, t); });
        }
    }
}

TEST(MorphologyFastPaths, BoxMeanEqualsTheRingBufferSums)
{
    std::mt19937 rng(77);
    std::vector<DoubleGrid> grids = TestGrids();
    // Heights of real magnitude with many significant bits, so that every change of summation order shows.
    for (const Shape& s : kShapes) {
        grids.push_back(test::RandomGrid(s.rows, s.cols, rng, -20.0, 380.0));
    }
    for (const DoubleGrid& g : grids) {
        // A window has 2s + 1 entries per direction, so this bound runs from windows narrower than
        // the grid to ones several times as wide. For 17 columns s goes up to 53, a window of 107,
        // in which the clamped border cells supply most entries.
        const int beyond = 3 * std::max(g.rows(), g.cols()) + 2;
        for (int s = 0; s <= beyond; ++s) {
            ExpectSameAsReference(
                "BoxMean s=" + std::to_string(s), g, [s](DoubleGrid& x) { BoxMean(x, s); },
                [s](DoubleGrid& x) { reference::BoxMean(x, s); });
        }
        // Windows thousands of times wider than the grid, as with geographic coordinates.
        for (const int s : {1000, 23171, 250000}) {
            ExpectSameAsReference(
                "BoxMean s=" + std::to_string(s), g, [s](DoubleGrid& x) { BoxMean(x, s); },
                [s](DoubleGrid& x) { reference::BoxMean(x, s); });
        }
    }
}

double AddOneByOne(double x, double v, std::int64_t n)
{
    // The sum is rounded after each addition, which x + n * v does not reproduce. Near 1e17
    // doubles are 16 apart, so adding 1.0 a thousand times leaves 1e17 unchanged, while adding
    // 1000 at once moves it.
    for (std::int64_t k = 0; k < n; ++k) {
        x += v;
    }
    return x;
}

TEST(AddRepeatedly, EqualsTheLoopBitForBit)
{
    std::mt19937_64 rng(99);
    // Signs and exponents of x and v are drawn separately, so the pairs include sums that grow,
    // sums that shrink towards zero and cross it, and steps that are far larger or far smaller
    // than the start.
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::uniform_int_distribution<std::int64_t> count(0, 300000);
    std::vector<std::pair<double, double>> starts;
    for (int k = 0; k < 400; ++k) {
        starts.emplace_back(std::ldexp(unit(rng), exponent(rng)), std::ldexp(unit(rng), exponent(rng)));
    }
    // Ties: v exactly halfway between two multiples of the spacing of the sums, odd and even.
    for (const double v : {0.5, 1.5, 2.5, -0.5, -1.5, 3.0 * 0x1p-53, 0x1p-53}) {
        // Above 2^52 doubles are 1 apart, so v = 0.5 is a tie, and ties go to the even neighbour.
        // From 2^52 + 1 the first addition gives 2^52 + 2, and the next tie falls back to that
        // same value: the first step moves and the later ones do not.
        starts.emplace_back(0x1p52 + 1.0, v);
        starts.emplace_back(0x1p53 + 2.0, v);
        // Just above 1 the spacing is 2^-52. Adding 2^-53 is a tie that stays at 1, while adding 3
        // * 2^-53 is a tie between one and two spacings and goes to the even one, 1 + 2^-51.
        starts.emplace_back(1.0, v);
        starts.emplace_back(-0x1p52 - 3.0, v);
    }
    // Sums that cross zero, land on a binade boundary, stagnate, or never move.
    starts.insert(starts.end(), {{1e6, -0.1},
                                 {-3.0, 0.75},
                                 {0.0, 0.1},
                                 {-0.0, -0.0},
                                 {0.0, -0.0},
                                 {1e17, 1.0},
                                 {1e17, 7.0},
                                 {0x1p-1022, 0x1p-1060},
                                 {4.9e-324, 4.9e-324},
                                 {1.0, 0.0}});
    for (const auto& [x, v] : starts) {
        // Zero additions must return x itself, including the sign of -0.0. The small counts catch
        // errors in the first few steps, and the random count of up to 300000 lets a sum pass
        // through several changes of spacing.
        for (const std::int64_t n : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, std::int64_t{3},
                                     std::int64_t{7}, std::int64_t{1000}, count(rng)}) {
            const double expected = AddOneByOne(x, v, n);
            const double got = AddRepeatedly(x, v, n);
            // Comparing the bit patterns tells -0.0 from 0.0, as in the pairs starting at zero.
            // The message uses hexfloat because decimal output at the default precision could
            // print two neighbouring doubles alike.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected))
                << std::hexfloat << "x=" << x << " v=" << v << " n=" << n << " got " << got << " expected "
                << expected;
        }
    }
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(AddRepeatedly(inf, 1.0, 100000), inf);
    // Infinity minus infinity is NaN and stays NaN under further additions. NaN compares unequal
    // to itself and its sign and payload may vary, so the test asks isnan instead of comparing
    // values or bits.
    EXPECT_TRUE(std::isnan(AddRepeatedly(inf, -inf, 100000)));
    EXPECT_TRUE(std::isnan(AddRepeatedly(std::nan(""), 1.0, 100000)));
    // The first addition already overflows: 1e300 is far larger than the spacing of doubles near
    // the maximum, about 2e292. The sum must then stay infinite for the other nine.
    EXPECT_EQ(AddRepeatedly(std::numeric_limits<double>::max(), 1e300, 10), inf);
}

// Equal bit for bit, except that a zero may have either sign where 0 and -0 tie as the extremum.
bool SameUpToZeroSign(const DoubleGrid& a, const DoubleGrid& b)
{
    // The shapes must agree before the loop, which takes its length from a and uses the same index
    // for b.
    if (a.rows() != b.rows() || a.cols() != b.cols()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double x = a.data()[i];
        const double y = b.data()[i];
        // x == 0.0 holds for both zeros and fails for NaN. A NaN cell therefore passes only if the
        // other grid holds the same NaN bits there, so the allowance never hides a NaN in the
        // wrong place.
        if (std::bit_cast<std::uint64_t>(x) != std::bit_cast<std::uint64_t>(y) && !(x == 0.0 && y == 0.0)) {
            return false;
        }
    }
    return true;
}

// The test grids and larger ones, so that row bands, blocks of the running extrema and padding all have
// rows to cut, and the column bands of a few rows columns: non-square, one row, one column, with ties, ±0,
// infinities and NaN.
std::vector<DoubleGrid> WideTestGrids()
{
    std::mt19937 rng(5150);
    std::vector<DoubleGrid> grids = TestGrids();
    for (const Shape& s : std::vector<Shape>{{37, 23}, {1, 61}, {58, 1}, {20, 45}, {3, 40}, {2, 33}}) {
        grids.push_back(RandomGrid(s.rows, s.cols, rng, false));
        grids.push_back(RandomGrid(s.rows, s.cols, rng, true));
    }
    return grids;
}

// Seven threads are more than the rows of several shapes, such as 6 x 11 or 1 x 61, so the split
// of the work also meets fewer rows than threads.
constexpr int kThreadCounts[] = {1, 2, 7};

TEST(MorphologyThreads, EveryThreadCountGivesTheBitsOfOne)
{
    for (const DoubleGrid& g : WideTestGrids()) {
        for (const int threads : kThreadCounts) {
            const std::string what = " threads=" + std::to_string(threads);
            ExpectSameAsReference(
                "ErodeSquare" + what, g,
                [threads](DoubleGrid& x) { ErodeSquare(x, grid::OnThreads(threads)); },
                [](DoubleGrid& x) { reference::ErodeSquare(x); });
            ExpectSameAsReference(
                "DilateCross" + what, g,
                [threads](DoubleGrid& x) { DilateCross(x, grid::OnThreads(threads)); },
                [](DoubleGrid& x) { reference::DilateCross(x); });
            ExpectSameAsReference(
                "ErodeCross" + what, g, [threads](DoubleGrid& x) { ErodeCross(x, grid::OnThreads(threads)); },
                [](DoubleGrid& x) { reference::ErodeCross(x); });
            for (const int t : {2, 5}) {
                ExpectSameAsReference(
                    "DilateSquareTimes t=" + std::to_string(t) + what, g,
                    [t, threads](DoubleGrid& x) { DilateSquareTimes(x, t, grid::OnThreads(threads)); },
                    [t](DoubleGrid& x) { reference::DilateSquareTimes(x, t); });
                ExpectSameAsReference(
                    "OpenSquare t=" + std::to_string(t) + what, g,
                    [t, threads](DoubleGrid& x) { OpenSquare(x, t, grid::OnThreads(threads)); },
                    [t](DoubleGrid& x) { reference::OpenSquare(x, t); });
            }
            for (const int s : {1, 4, 100}) {
                ExpectSameAsReference(
                    "BoxMean s=" + std::to_string(s) + what, g,
                    [s, threads](DoubleGrid& x) { BoxMean(x, s, grid::OnThreads(threads)); },
                    [s](DoubleGrid& x) { reference::BoxMean(x, s); });
            }
        }
    }
}

// The fused sweep of two elementary steps against the reference's steps one after the other, for every
// pair of the square and the cross, both operators, on grids with ties, signed zeros, infinities and NaN.
TEST(MorphologyFastPaths, TwoStepsInOneSweepEqualTheStepsInTurn)
{
    struct Pair {
        const char* name;
        bool firstCross;
        bool secondCross;
    };
    const Pair pairs[] = {{"square, square", false, false},
                          {"square, cross", false, true},
                          {"cross, square", true, false},
                          {"cross, cross", true, true}};
    const auto stepOf = [](bool erode, bool cross) {
        return [erode, cross](DoubleGrid& x) {
            if (erode) {
                cross ? reference::ErodeCross(x) : reference::ErodeSquare(x);
            } else {
                cross ? reference::DilateCross(x) : reference::DilateSquare(x);
            }
        };
    };
    for (const DoubleGrid& g : WideTestGrids()) {
        for (const Pair& pair : pairs) {
            for (const bool erode : {true, false}) {
                for (const int threads : kThreadCounts) {
                    const std::string what = std::string(erode ? "erode " : "dilate ") + pair.name +
                                             " threads=" + std::to_string(threads);
                    ExpectSameAsReference(
                        what, g,
                        [&](DoubleGrid& x) {
                            if (erode) {
                                ErodeTwoSteps(x, pair.firstCross, pair.secondCross, grid::OnThreads(threads));
                            } else {
                                DilateTwoSteps(x, pair.firstCross, pair.secondCross,
                                               grid::OnThreads(threads));
                            }
                        },
                        [&](DoubleGrid& x) {
                            stepOf(erode, pair.firstCross)(x);
                            stepOf(erode, pair.secondCross)(x);
                        });
                }
            }
        }
    }
}

void ExpectSameUpToZeroSign(const std::string& what, const DoubleGrid& input, const Operator& fast,
                            const Operator& reference)
{
    DoubleGrid a = input;
    DoubleGrid b = input;
    fast(a);
    reference(b);
    EXPECT_TRUE(SameUpToZeroSign(a, b)) << what << " on\n"
                                        << Picture(input) << "fast:\n"
                                        << Picture(a) << "reference:\n"
                                        << Picture(b);
}

TEST(MorphologyWindows, SquareWindowsEqualTheSteps)
{
    for (const DoubleGrid& g : WideTestGrids()) {
        const int beyond = std::max(g.rows(), g.cols()) + 2;
        for (int t = -1; t <= beyond; t += (t < 8 ? 1 : 7)) {
            for (const int threads : kThreadCounts) {
                const std::string what = " t=" + std::to_string(t) + " threads=" + std::to_string(threads);
                ExpectSameUpToZeroSign(
                    "ErodeSquareWindow" + what, g,
                    [t, threads](DoubleGrid& x) { ErodeSquareWindow(x, t, grid::OnThreads(threads)); },
                    [t](DoubleGrid& x) { reference::ErodeSquareTimes(x, t); });
                ExpectSameUpToZeroSign(
                    "DilateSquareWindow" + what, g,
                    [t, threads](DoubleGrid& x) { DilateSquareWindow(x, t, grid::OnThreads(threads)); },
                    [t](DoubleGrid& x) { reference::DilateSquareTimes(x, t); });
            }
        }
    }
}

TEST(MorphologyWindows, OctagonEqualsCrossesThenSquares)
{
    for (const DoubleGrid& g : WideTestGrids()) {
        for (int m = 0; m <= 9; ++m) {
            for (int n = 0; n <= 7; ++n) {
                for (const int threads : kThreadCounts) {
                    // Every thread count on a third of the elements keeps the test quick.
                    if (threads > 1 && (m + n) % 3 != 0) {
                        continue;
                    }
                    const std::string what = "DilateOctagon m=" + std::to_string(m) +
                                             " n=" + std::to_string(n) +
                                             " threads=" + std::to_string(threads);
                    ExpectSameUpToZeroSign(
                        what, g,
                        [m, n, threads](DoubleGrid& x) {
                            DilateOctagon(x, m, n, nullptr, grid::OnThreads(threads));
                        },
                        [m, n](DoubleGrid& x) {
                            for (int k = 0; k < m; ++k) {
                                reference::DilateCross(x);
                            }
                            reference::DilateSquareTimes(x, n);
                        });
                }
            }
        }
    }
}

// On one thread the octagon's paired passes follow each other band by band of 2k + 1 rows; grids many
// bands tall (and wide, for the transposed reach) with values that seldom tie, so that a band that read a
// row too early or too late would show.
TEST(MorphologyWindows, OctagonOverManyBandsEqualsCrossesThenSquares)
{
    std::mt19937 rng(4711);
    std::uniform_real_distribution<double> height(-50.0, 50.0);
    for (const Shape& s : std::vector<Shape>{{400, 31}, {31, 400}, {257, 64}}) {
        DoubleGrid g(s.rows, s.cols);
        for (double& v : g) {
            v = height(rng);
        }
        for (const auto& [m, n] :
             std::vector<std::pair<int, int>>{{2, 0}, {3, 2}, {4, 1}, {6, 0}, {9, 3}, {13, 2}}) {
            ExpectSameUpToZeroSign(
                "DilateOctagon " + std::to_string(s.rows) + " x " + std::to_string(s.cols) +
                    " m=" + std::to_string(m) + " n=" + std::to_string(n),
                g, [m, n](DoubleGrid& x) { DilateOctagon(x, m, n, nullptr, grid::OnThreads(1)); },
                [m, n](DoubleGrid& x) {
                    for (int k = 0; k < m; ++k) {
                        reference::DilateCross(x);
                    }
                    reference::DilateSquareTimes(x, n);
                });
        }
    }
}

// Grids of several tiles in both directions at every element size below (a tile is at most about 256
// cells across, and at least three times the element's reach), with ties, +-0 and infinities; in the
// second of each shape a NaN in the first and the last cell makes those tiles step while the others run.
std::vector<DoubleGrid> TiledTestGrids()
{
    std::mt19937 rng(8086);
    std::vector<DoubleGrid> grids;
    for (const Shape& s : std::vector<Shape>{{300, 530}, {1, 900}, {700, 2}}) {
        grids.push_back(RandomGrid(s.rows, s.cols, rng, false));
        DoubleGrid special = RandomGrid(s.rows, s.cols, rng, true);
        // The last NaN is addressed through size() - 1, which is the far corner of the grid.
        // RandomGrid may have put a further NaN in the middle, so an inner tile can meet one too.
        special.data()[0] = std::numeric_limits<double>::quiet_NaN();
        special.data()[special.size() - 1] = std::numeric_limits<double>::quiet_NaN();
        grids.push_back(special);
    }
    return grids;
}

// What a tiled operator hands over, put together into a grid; every cell must come exactly once.
DoubleGrid Assemble(const DoubleGrid& g, const std::function<void(const TileCells&)>& run)
{
    // The zeros are only a filler. A cell that is never handed over would keep 0.0, which is also
    // a valid height, so seen and not out tells whether it came.
    DoubleGrid out(g.rows(), g.cols(), 0.0);
    grid::IntGrid seen(g.rows(), g.cols(), 0);
    run([&](std::size_t first, std::size_t count, const double* values) {
        // Runs are addressed by their row-major index: in a grid of 530 columns, first = 531 is
        // row 1, column 1. A run that ends outside the grid fails here and leaves only the lambda,
        // so its cells are not written and then also show up in seen as missing.
        ASSERT_LE(first + count, g.size());
        for (std::size_t k = 0; k < count; ++k) {
            out.data()[first + k] = values[k];
            ++seen.data()[first + k];
        }
    });
    // A count of 0 means a gap between tiles and a count of 2 an overlap. Comparing the whole grid
    // with ones finds both.
    EXPECT_EQ(seen, grid::IntGrid(g.rows(), g.cols(), 1)) << "a cell handed over twice or never";
    return out;
}

// DilateOctagonPairTiles of g, its three results put together into grids.
struct PairResults {
    DoubleGrid first;
    DoubleGrid eroded;
    DoubleGrid second;
};
PairResults AssemblePair(const DoubleGrid& g, bool erodeCross, const OctagonSteps& first,
                         const OctagonSteps& second, int threads, TileScratch& scratch)
{
    PairResults out{DoubleGrid(g.rows(), g.cols(), 0.0), DoubleGrid(g.rows(), g.cols(), 0.0), DoubleGrid()};
    out.second = Assemble(g, [&](const TileCells& sink) {
        DilateOctagonPairTiles(
            g, erodeCross, first, second, scratch,
            [&](std::size_t at, std::size_t count, const double* open1, const double* next,
                const double* open2) {
                std::copy(open1, open1 + count, out.first.data() + at);
                std::copy(next, next + count, out.eroded.data() + at);
                sink(at, count, open2);
            },
            grid::OnThreads(threads));
    });
    return out;
}

// Stepped tiles give the steps' very bits; running ones may differ in the sign of a tied zero.
void ExpectTilesGive(const std::string& what, bool stepped, const DoubleGrid& got, const DoubleGrid& expected)
{
    // Even the looser comparison demands equal bits in every cell that is not zero in both grids,
    // so NaNs must spread exactly as they do in the steps.
    EXPECT_TRUE(stepped ? SameBits(got, expected) : SameUpToZeroSign(got, expected)) << what;
}

TEST(MorphologyTiles, OctagonTilesEqualCrossesThenSquares)
{
    // One scratch for every call, as the profile keeps it across its steps and shapes change.
    TileScratch scratch;
    for (const DoubleGrid& g : TiledTestGrids()) {
        for (const auto& [m, n] :
             std::vector<std::pair<int, int>>{{1, 0}, {0, 1}, {2, 1}, {4, 3}, {9, 7}, {20, 20}}) {
            DoubleGrid expected = g;
            for (int k = 0; k < m; ++k) {
                reference::DilateCross(expected);
            }
            reference::DilateSquareTimes(expected, n);
            for (const bool stepped : {false, true}) {
                for (const int threads : kThreadCounts) {
                    const std::string what = std::to_string(g.rows()) + " x " + std::to_string(g.cols()) +
                                             " m=" + std::to_string(m) + " n=" + std::to_string(n) +
                                             " stepped=" + std::to_string(stepped) +
                                             " threads=" + std::to_string(threads);
                    const DoubleGrid got = Assemble(g, [&](const TileCells& sink) {
                        DilateOctagonTiles(g, m, n, stepped, scratch, sink, grid::OnThreads(threads));
                    });
                    ExpectTilesGive(what, stepped, got, expected);
                }
            }
        }
    }
}

// The pair of openings of two successive profile steps: the erosion made inside each tile and both
// dilations must equal the steps on the whole grid, with either erosion and every mix of methods.
TEST(MorphologyTiles, OctagonPairTilesEqualTheStepsOfBothOpenings)
{
    TileScratch scratch;
    for (const DoubleGrid& g : TiledTestGrids()) {
        for (const bool erodeCross : {true, false}) {
            // g plays the part of the plane that the first opening has already eroded. One more
            // erosion of g gives the plane of the second opening, so the three expected grids are
            // g dilated by first, g eroded, and that eroded grid dilated by second.
            DoubleGrid eroded = g;
            if (erodeCross) {
                reference::ErodeCross(eroded);
            } else {
                reference::ErodeSquare(eroded);
            }
            for (const auto& [first, second] :
                 std::vector<std::pair<OctagonSteps, OctagonSteps>>{{{1, 0, true}, {1, 1, true}},
                                                                    {{3, 2, true}, {3, 3, false}},
                                                                    {{4, 4, false}, {5, 4, false}},
                                                                    {{20, 19, false}, {20, 20, true}},
                                                                    // Squares only, stepped, and the first
                                                                    // opening left in either plane.
                                                                    {{0, 2, true}, {3, 0, false}},
                                                                    {{3, 0, false}, {0, 3, true}},
                                                                    {{3, 1, false}, {3, 0, false}}}) {
                // Applies the reference steps in the order crosses, then squares. The stepped flag
                // is ignored here, because it selects a method and must not change the heights.
                const auto dilated = [](const DoubleGrid& from, const OctagonSteps& steps) {
                    DoubleGrid out = from;
                    for (int k = 0; k < steps.crossSteps; ++k) {
                        reference::DilateCross(out);
                    }
                    reference::DilateSquareTimes(out, steps.squareSteps);
                    return out;
                };
                const DoubleGrid expected1 = dilated(g, first);
                const DoubleGrid expected2 = dilated(eroded, second);
                for (const int threads : kThreadCounts) {
                    const std::string what =
                        std::to_string(g.rows()) + " x " + std::to_string(g.cols()) +
                        " cross=" + std::to_string(erodeCross) + " m1=" + std::to_string(first.crossSteps) +
                        " m2=" + std::to_string(second.crossSteps) + " threads=" + std::to_string(threads);
                    const PairResults got = AssemblePair(g, erodeCross, first, second, threads, scratch);
                    // The eroded plane gets no allowance for zero signs, whichever methods the two
                    // dilations use.
                    EXPECT_TRUE(SameBits(got.eroded, eroded)) << what;
                    ExpectTilesGive(what + " first", first.stepped, got.first, expected1);
                    ExpectTilesGive(what + " second", second.stepped, got.second, expected2);
                }
            }
        }
    }
}

TEST(MorphologyTiles, SquareOpeningTilesEqualTheSteps)
{
    TileScratch scratch;
    for (const DoubleGrid& g : TiledTestGrids()) {
        for (const int t : {0, 1, 3, 12, 40}) {
            DoubleGrid expected = g;
            reference::OpenSquare(expected, t);
            for (const bool stepped : {false, true}) {
                for (const int threads : kThreadCounts) {
                    const std::string what = std::to_string(g.rows()) + " x " + std::to_string(g.cols()) +
                                             " t=" + std::to_string(t) +
                                             " stepped=" + std::to_string(stepped) +
                                             " threads=" + std::to_string(threads);
                    const DoubleGrid got = Assemble(g, [&](const TileCells& sink) {
                        OpenSquareWindowTiles(g, t, stepped, scratch, sink, grid::OnThreads(threads));
                    });
                    ExpectTilesGive(what, stepped, got, expected);
                }
            }
        }
    }
}

// The octagon of m crosses then n squares read off its definition: the maximum over the grid cells with
// |dr| <= m + n, |dc| <= m + n and |dr| + |dc| <= m + 2n. For grids without NaN.
DoubleGrid OctagonByDefinition(const DoubleGrid& g, int m, int n)
{
    // A cross step moves one cell along a row or a column, and a square step moves up to one in
    // both, adding up to 2 to the sum. Hence m + n is the reach in each direction and m + 2n the
    // bound on the sum. With m = n = 1 these are 2 and 3, the 21-cell octagon.
    const int pad = m + n;
    DoubleGrid out(g.rows(), g.cols());
    for (int r = 0; r < g.rows(); ++r) {
        for (int c = 0; c < g.cols(); ++c) {
            // Minus infinity is the neutral start of a maximum. It never survives by default,
            // since the cell itself has offset (0, 0) and always belongs to the window.
            double v = -std::numeric_limits<double>::infinity();
            for (int i = std::max(r - pad, 0); i <= std::min(r + pad, g.rows() - 1); ++i) {
                for (int j = std::max(c - pad, 0); j <= std::min(c + pad, g.cols() - 1); ++j) {
                    if (std::abs(i - r) + std::abs(j - c) <= m + 2 * n) {
                        // std::max keeps v when the comparison is false. A NaN would therefore be
                        // skipped, where the steps let it spread by their own rules, and of two
                        // tied zeros the one scanned first stays.
                        v = std::max(v, g[i][j]);
                    }
                }
            }
            out[r][c] = v;
        }
    }
    return out;
}

// Makes the expected octagon by reference steps alone. It works on a copy, so the same input can
// serve for the erosion and for several step counts.
DoubleGrid Octagon(const DoubleGrid& g, const OctagonSteps& steps)
{
    DoubleGrid out = g;
    for (int k = 0; k < steps.crossSteps; ++k) {
        reference::DilateCross(out);
    }
    reference::DilateSquareTimes(out, steps.squareSteps);
    return out;
}

// Grids of one to three lines either way round, where the element reaches across the narrow side and the
// octagon runs as windows along the lines, one per line offset: the tiles, alone and in the profile's
// pairs, equal the steps for elements from one step to beyond the grid's length, and so does the octagon's
// definition that the windows rest on. Ties, +-0 and infinities everywhere; a NaN in the first cell makes
// its tiles step while the others run.
TEST(MorphologyTiles, NarrowGridsEqualTheSteps)
{
    struct NarrowCase {
        int m;
        int n;
    };
    const NarrowCase cases[] = {{1, 0}, {0, 1}, {1, 1}, {2, 1}, {2, 7}, {7, 2}, {60, 59}, {400, 400}};
    std::mt19937 rng(4711);
    TileScratch scratch;
    for (const Shape& s :
         std::vector<Shape>{{700, 1}, {700, 2}, {700, 3}, {1, 700}, {2, 700}, {3, 700}, {5, 2}}) {
        DoubleGrid special = RandomGrid(s.rows, s.cols, rng, true);
        for (double& v : special) {
            v = std::isnan(v) ? 0.5 : v;
        }
        DoubleGrid withNaN = special;
        withNaN.data()[0] = std::numeric_limits<double>::quiet_NaN();
        for (const DoubleGrid& g : {RandomGrid(s.rows, s.cols, rng, false), special, withNaN}) {
            const bool nan = std::isnan(g.data()[0]);
            for (const NarrowCase& c : cases) {
                const OctagonSteps first{c.m, c.n, false};
                const OctagonSteps second{c.m, c.n + 1, false};
                const bool erodeCross = (c.m + c.n) % 2 == 0;
                DoubleGrid eroded = g;
                if (erodeCross) {
                    reference::ErodeCross(eroded);
                } else {
                    reference::ErodeSquare(eroded);
                }
                const DoubleGrid expected1 = Octagon(g, first);
                const DoubleGrid expected2 = Octagon(eroded, second);
                const std::string shape = std::to_string(s.rows) + " x " + std::to_string(s.cols) +
                                          (nan ? " NaN" : "") + " m=" + std::to_string(c.m) +
                                          " n=" + std::to_string(c.n);
                if (!nan) {
                    EXPECT_TRUE(SameUpToZeroSign(OctagonByDefinition(g, c.m, c.n), expected1)) << shape;
                }
                for (const int threads : kThreadCounts) {
                    const std::string what = shape + " threads=" + std::to_string(threads);
                    ExpectTilesGive(what, false,
                                    Assemble(g,
                                             [&](const TileCells& sink) {
                                                 DilateOctagonTiles(g, c.m, c.n, false, scratch, sink,
                                                                    grid::OnThreads(threads));
                                             }),
                                    expected1);
                    const PairResults got = AssemblePair(g, erodeCross, first, second, threads, scratch);
                    EXPECT_TRUE(SameBits(got.eroded, eroded)) << what;
                    ExpectTilesGive(what + " pair first", false, got.first, expected1);
                    ExpectTilesGive(what + " pair second", false, got.second, expected2);
                }
            }
        }
    }
}

TEST(MorphologyFastPaths, EmptyGridIsLeftEmpty)
{
    DoubleGrid g;
    ErodeSquare(g);
    DilateCross(g);
    OpenSquare(g, 4);
    BoxMean(g, 3);
    ErodeSquareWindow(g, 2);
    DilateOctagon(g, 3, 2, nullptr, grid::OnThreads(7));
    EXPECT_TRUE(g.empty());
    TileScratch scratch;
    const TileCells none = [](std::size_t, std::size_t, const double*) {
        ADD_FAILURE() << "a cell of an empty grid";
    };
    DilateOctagonTiles(g, 3, 2, false, scratch, none, grid::OnThreads(7));
    OpenSquareWindowTiles(g, 4, false, scratch, none, grid::OnThreads(7));
    DilateOctagonPairTiles(
        g, true, {1, 0, false}, {1, 1, false}, scratch,
        [](std::size_t, std::size_t, const double*, const double*, const double*) {
            ADD_FAILURE() << "a cell of an empty grid";
        },
        grid::OnThreads(7));
}

} // namespace
} // namespace plenmark::filter
