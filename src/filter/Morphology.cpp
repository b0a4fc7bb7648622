#include "filter/Morphology.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter/RepeatedAddition.h"

namespace plenmark::filter {

namespace {

struct MinOp {
    static double Apply(double a, double b) { return std::min(a, b); }
};
struct MaxOp {
    static double Apply(double a, double b) { return std::max(a, b); }
};

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Row pass of one elementary step: out[c] = op(in[c - 1], in[c], in[c + 1]) over the columns inside.
template <typename Op> void RowPass(const double* in, double* out, int cols)
{
    if (cols == 1) {
        out[0] = in[0];
        return;
    }
    out[0] = Op::Apply(in[0], in[1]);
    for (int c = 1; c + 1 < cols; ++c) {
        out[c] = Op::Apply(Op::Apply(in[c - 1], in[c]), in[c + 1]);
    }
    out[cols - 1] = Op::Apply(in[cols - 2], in[cols - 1]);
}

// Column pass of one row: io[c] := op(above[c], centre[c], below[c]), with the rows that lie outside
// the grid passed as nullptr. Returns whether any cell of io changed its bits. io must not overlap the
// other rows (one pointer for the old and the new value keeps the loops vectorisable).
template <typename Op>
bool ColumnPass(const double* above, const double* centre, const double* below, double* io, int cols)
{
    std::uint64_t changed = 0;
    if (above && below) {
        for (int c = 0; c < cols; ++c) {
            const double v = Op::Apply(Op::Apply(above[c], centre[c]), below[c]);
            changed |= Bits(v) ^ Bits(io[c]);
            io[c] = v;
        }
    } else if (above) {
        for (int c = 0; c < cols; ++c) {
            const double v = Op::Apply(above[c], centre[c]);
            changed |= Bits(v) ^ Bits(io[c]);
            io[c] = v;
        }
    } else if (below) {
        for (int c = 0; c < cols; ++c) {
            const double v = Op::Apply(centre[c], below[c]);
            changed |= Bits(v) ^ Bits(io[c]);
            io[c] = v;
        }
    } else {
        for (int c = 0; c < cols; ++c) {
            changed |= Bits(centre[c]) ^ Bits(io[c]);
            io[c] = centre[c];
        }
    }
    return changed != 0;
}

// Row buffers of one elementary step. The column pass of row r needs the row passes of rows r - 1 ...
// r + 1 only, so three rows of row-pass results stand in for the scratch grid: each step reads and
// writes the grid once, and the buffers stay in cache.
class StepBuffers {
public:
    explicit StepBuffers(int cols) : m_cols(cols), m_store(static_cast<std::size_t>(cols) * 3) {}
    double* Row(int k) { return m_store.data() + static_cast<std::size_t>(k) * m_cols; }

private:
    int m_cols;
    std::vector<double> m_store;
};

// One square step of g in place; returns whether any cell changed its bits.
template <typename Op> bool SquareStep(DoubleGrid& g, StepBuffers& buffers)
{
    const int rows = g.rows();
    const int cols = g.cols();
    double* prev = buffers.Row(0);
    double* cur = buffers.Row(1);
    double* next = buffers.Row(2);
    RowPass<Op>(g[0], cur, cols);
    if (rows > 1) {
        RowPass<Op>(g[1], next, cols);
    }
    bool changed = false;
    for (int r = 0; r < rows; ++r) {
        // Row r + 1 is still unchanged here: rows are written only after their successor's row pass.
        changed |= ColumnPass<Op>(r > 0 ? prev : nullptr, cur, r + 1 < rows ? next : nullptr, g[r], cols);
        double* const spare = prev;
        prev = cur;
        cur = next;
        next = spare;
        if (r + 2 < rows) {
            RowPass<Op>(g[r + 2], next, cols);
        }
    }
    return changed;
}

// One cross step of g in place: the vertical neighbours are the values before the step, so the old
// value of each row is kept until the next row has used it.
template <typename Op> void CrossStep(DoubleGrid& g)
{
    if (g.empty()) {
        return;
    }
    const int rows = g.rows();
    const int cols = g.cols();
    StepBuffers buffers(cols);
    double* horizontal = buffers.Row(0);
    double* oldAbove = buffers.Row(1);
    double* oldHere = buffers.Row(2);
    for (int r = 0; r < rows; ++r) {
        RowPass<Op>(g[r], horizontal, cols);
        std::copy(g[r], g[r] + cols, oldHere);
        ColumnPass<Op>(r > 0 ? oldAbove : nullptr, horizontal, r + 1 < rows ? g[r + 1] : nullptr, g[r], cols);
        std::swap(oldAbove, oldHere);
    }
}

// t square steps; stops after the first step that changes no bit, since every later step would
// reproduce the same grid.
template <typename Op> void SquareTimes(DoubleGrid& g, int t)
{
    if (t <= 0 || g.empty()) {
        return;
    }
    StepBuffers buffers(g.cols());
    for (int k = 0; k < t; ++k) {
        if (!SquareStep<Op>(g, buffers)) {
            return;
        }
    }
}

// Sum of the window of position 0 along a line of n values spaced by stride: the values at clamp(-s)
// ... clamp(s) added to 0.0 in that order, that is the first value s + 1 times, the next ones once,
// and the last value again as often as the window reaches beyond the line.
double WindowStart(const double* in, std::ptrdiff_t stride, int n, int s)
{
    double sum = AddRepeatedly(0.0, in[0], static_cast<std::int64_t>(s) + 1);
    const int inside = std::min(s, n - 1);
    for (int d = 1; d <= inside; ++d) {
        sum += in[d * stride];
    }
    return AddRepeatedly(sum, in[(n - 1) * stride], static_cast<std::int64_t>(s) - inside);
}

// WindowStart for every column of h at once, into sum[0 ... cols - 1].
void ColumnWindowStart(const DoubleGrid& h, int s, double* sum)
{
    const int rows = h.rows();
    const int cols = h.cols();
    // Short repeats are cheapest as plain additions across the row; long ones are skipped exactly.
    constexpr int kPlainRepeats = 64;
    const int inside = std::min(s, rows - 1);
    const long long beyond = static_cast<long long>(s) - inside;
    if (s < kPlainRepeats) {
        std::fill(sum, sum + cols, 0.0);
        for (int k = 0; k <= s; ++k) {
            for (int c = 0; c < cols; ++c) {
                sum[c] += h[0][c];
            }
        }
    } else {
        for (int c = 0; c < cols; ++c) {
            sum[c] = AddRepeatedly(0.0, h[0][c], static_cast<std::int64_t>(s) + 1);
        }
    }
    for (int d = 1; d <= inside; ++d) {
        const double* in = h[d];
        for (int c = 0; c < cols; ++c) {
            sum[c] += in[c];
        }
    }
    const double* last = h[rows - 1];
    if (beyond <= kPlainRepeats) {
        for (long long k = 0; k < beyond; ++k) {
            for (int c = 0; c < cols; ++c) {
                sum[c] += last[c];
            }
        }
    } else {
        for (int c = 0; c < cols; ++c) {
            sum[c] = AddRepeatedly(sum[c], last[c], beyond);
        }
    }
}

} // namespace

void ErodeSquare(DoubleGrid& g) { SquareTimes<MinOp>(g, 1); }
void DilateSquare(DoubleGrid& g) { SquareTimes<MaxOp>(g, 1); }
void ErodeCross(DoubleGrid& g) { CrossStep<MinOp>(g); }
void DilateCross(DoubleGrid& g) { CrossStep<MaxOp>(g); }
void ErodeSquareTimes(DoubleGrid& g, int t) { SquareTimes<MinOp>(g, t); }
void DilateSquareTimes(DoubleGrid& g, int t) { SquareTimes<MaxOp>(g, t); }

void OpenSquare(DoubleGrid& g, int t)
{
    ErodeSquareTimes(g, t);
    DilateSquareTimes(g, t);
}

void BoxMean(DoubleGrid& g, int s)
{
    if (s <= 0 || g.empty()) {
        return;
    }
    const int rows = g.rows();
    const int cols = g.cols();
    DoubleGrid h(rows, cols);

    // Row pass: one running sum per row, in the row's order.
    for (int r = 0; r < rows; ++r) {
        const double* in = g[r];
        double* out = h[r];
        double sum = WindowStart(in, 1, cols, s);
        out[0] = sum;
        for (int i = 0; i + 1 < cols; ++i) {
            sum -= in[std::max(i - s, 0)];
            sum += in[std::min<long long>(static_cast<long long>(i) + 1 + s, cols - 1)];
            out[i + 1] = sum;
        }
    }

    // Column pass: all columns advance together, row by row, each with its own running sum in the same
    // order as a walk down that column. The divisor is in double: (2s + 1)^2 overflows an int for
    // s above 23170.
    const double w = 2.0 * s + 1.0;
    const double divisor = w * w;
    std::vector<double> columnSums(static_cast<std::size_t>(cols));
    double* const sum = columnSums.data();
    ColumnWindowStart(h, s, sum);
    for (int r = 0; r < rows; ++r) {
        double* out = g[r];
        for (int c = 0; c < cols; ++c) {
            out[c] = sum[c] / divisor;
        }
        if (r + 1 < rows) {
            const double* leaving = h[std::max(r - s, 0)];
            const double* entering =
                h[static_cast<int>(std::min<long long>(static_cast<long long>(r) + 1 + s, rows - 1))];
            for (int c = 0; c < cols; ++c) {
                sum[c] -= leaving[c];
                sum[c] += entering[c];
            }
        }
    }
}

} // namespace plenmark::filter
