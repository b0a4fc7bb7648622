#include "filter/Morphology.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "filter/RepeatedAddition.h"
#include "grid/ParallelFor.h"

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

// ColumnPass of a cross step, which also keeps the old values of io in `old` for the next row's pass (in
// the same sweep rather than a copy before it). old must not overlap the other rows.
template <typename Op>
void CrossColumnPass(const double* above, const double* centre, const double* below, double* io, double* old,
                     int cols)
{
    if (above && below) {
        for (int c = 0; c < cols; ++c) {
            const double v = Op::Apply(Op::Apply(above[c], centre[c]), below[c]);
            old[c] = io[c];
            io[c] = v;
        }
    } else if (above) {
        for (int c = 0; c < cols; ++c) {
            const double v = Op::Apply(above[c], centre[c]);
            old[c] = io[c];
            io[c] = v;
        }
    } else if (below) {
        for (int c = 0; c < cols; ++c) {
            const double v = Op::Apply(centre[c], below[c]);
            old[c] = io[c];
            io[c] = v;
        }
    } else {
        for (int c = 0; c < cols; ++c) {
            old[c] = io[c];
            io[c] = centre[c];
        }
    }
}

// Row buffers of one elementary step. The column pass of row r needs the row passes of rows r - 1 ...
// r + 1 only, so three rows of row-pass results stand in for the scratch grid: each step reads and
// writes the grid once, and the buffers stay in cache.
class StepBuffers {
public:
    explicit StepBuffers(int cols) : m_cols(cols) {}
    // Taken on first use: the steps of a single column or of a few rows need none.
    double* Row(int k)
    {
        if (m_store.empty()) {
            m_store.resize(static_cast<std::size_t>(m_cols) * 3);
        }
        return m_store.data() + static_cast<std::size_t>(k) * m_cols;
    }

private:
    int m_cols;
    std::vector<double> m_store;
};

// Row bands of one elementary step: band b covers rows Begin(b) ... Begin(b + 1) - 1. A band needs
// the row just above and just below it as they were before the step; they are taken, for every band,
// before any band writes, so that the bands can then run at the same time.
class StepBands {
public:
    StepBands(int rows, int cols, int threads)
        : m_rows(rows), m_cols(cols),
          m_count(static_cast<std::size_t>(std::clamp(threads, 1, std::max(rows, 1)))),
          m_halo(m_count > 1 ? static_cast<std::size_t>(cols) * 2 * m_count : 0)
    {
    }
    std::size_t Count() const { return m_count; }
    int Begin(std::size_t band) const
    {
        return static_cast<int>(grid::PartitionBegin(static_cast<std::size_t>(m_rows), m_count, band));
    }
    // Row before the step above band (its first row - 1) and below it (its last row + 1), or nullptr
    // at the grid's edge.
    double* Above(std::size_t band) { return Begin(band) > 0 ? Halo(band, 0) : nullptr; }
    double* Below(std::size_t band) { return Begin(band + 1) < m_rows ? Halo(band, 1) : nullptr; }

private:
    double* Halo(std::size_t band, int side)
    {
        return m_halo.data() + (band * 2 + static_cast<std::size_t>(side)) * static_cast<std::size_t>(m_cols);
    }
    int m_rows;
    int m_cols;
    std::size_t m_count;
    std::vector<double> m_halo;
};

// A single column's row pass is its own value, so there the square and the cross step are the same: each
// cell becomes the column pass op(op(above, centre), below) of the plain step, in that order. These run it
// down the column without a call per row.
//
// Rows [r0, r1) of a grid of one column in place; above and below are the values of rows r0 - 1 and r1
// before the step, or nullptr at the edge. Returns whether any cell changed its bits.
template <typename Op, typename G>
bool ColumnBand(G& g, int r0, int r1, const double* above, const double* below)
{
    double* const v = g[r0];
    const int n = r1 - r0;
    std::uint64_t changed = 0;
    const auto put = [&](int i, double value) {
        changed |= Bits(value) ^ Bits(v[i]);
        v[i] = value;
    };
    double before = above ? *above : 0.0; // the cell above, as it was before the step
    int i = 0;
    if (!above) {
        before = v[0];
        put(0, n > 1 ? Op::Apply(v[0], v[1]) : (below ? Op::Apply(v[0], *below) : v[0]));
        i = 1;
    }
    for (; i + 1 < n; ++i) {
        const double centre = v[i];
        put(i, Op::Apply(Op::Apply(before, centre), v[i + 1]));
        before = centre;
    }
    if (i < n) {
        put(i, below ? Op::Apply(Op::Apply(before, v[i]), *below) : Op::Apply(before, v[i]));
    }
    return changed != 0;
}

// n cells of one column spaced by stride into out (consecutive), the column's ends taken as the grid's.
template <typename Op> void ColumnStepInto(const double* in, std::ptrdiff_t stride, int n, double* out)
{
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    out[0] = Op::Apply(in[0], in[stride]);
    for (int i = 1; i + 1 < n; ++i) {
        out[i] = Op::Apply(Op::Apply(in[(i - 1) * stride], in[i * stride]), in[(i + 1) * stride]);
    }
    out[n - 1] = Op::Apply(in[(n - 2) * stride], in[(n - 1) * stride]);
}

// A grid of at most kFewRows rows, and more columns, steps column by column: the same values in the same
// order as the row bands, keeping only the values of one column before the step where the bands keep rows
// of buffers as long as the grid's, which for a few long rows cost more than the step itself.
constexpr int kFewRows = 4;

bool HasFewRows(int rows, int cols) { return rows <= kFewRows && rows < cols; }

// FewRowsSpan for a fixed number of rows and kind of step, so that the loops over the rows unroll.
template <typename Op, int Rows, bool Cross>
bool FewRowsSpanOf(const double* const* in, double* const* out, int cols, int c0, int c1, const double* left,
                   const double* right)
{
    double before[Rows]; // column c - 1 before the step
    double here[Rows];   // column c before the step
    double pass[Rows];   // the row pass of column c
    for (int r = 0; r < Rows; ++r) {
        before[r] = c0 > 0 ? left[r] : 0.0;
    }
    std::uint64_t changed = 0;
    for (int c = c0; c < c1; ++c) {
        const bool hasLeft = c > 0;
        const bool hasRight = c + 1 < cols;
        const bool inside = c + 1 < c1;
        for (int r = 0; r < Rows; ++r) {
            here[r] = in[r][c];
            const double next = !hasRight ? 0.0 : (inside ? in[r][c + 1] : right[r]);
            if (hasLeft) {
                pass[r] =
                    hasRight ? Op::Apply(Op::Apply(before[r], here[r]), next) : Op::Apply(before[r], here[r]);
            } else {
                pass[r] = hasRight ? Op::Apply(here[r], next) : here[r];
            }
        }
        // The square's column pass combines row passes; the cross's, the row pass with the cells above and
        // below as they were.
        const double* const vertical = Cross ? here : pass;
        for (int r = 0; r < Rows; ++r) {
            double v = pass[r];
            if (r > 0 && r + 1 < Rows) {
                v = Op::Apply(Op::Apply(vertical[r - 1], v), vertical[r + 1]);
            } else if (r > 0) {
                v = Op::Apply(vertical[r - 1], v);
            } else if (r + 1 < Rows) {
                v = Op::Apply(v, vertical[r + 1]);
            }
            changed |= Bits(v) ^ Bits(here[r]);
            out[r][c] = v;
        }
        for (int r = 0; r < Rows; ++r) {
            before[r] = here[r];
        }
    }
    return changed != 0;
}

// Columns c0 ... c1 - 1 of one elementary step of the rows x cols cells in[r][c] into out[r][c]; out may be
// in. left and right hold column c0 - 1 and c1 as they were before the step where c0 > 0 and c1 < cols,
// since with out = in another band may have written them. Returns whether any cell changed its bits.
template <typename Op>
bool FewRowsSpan(const double* const* in, double* const* out, int rows, int cols, int c0, int c1,
                 const double* left, const double* right, bool cross)
{
    const auto of = [&]<int Rows>() {
        return cross ? FewRowsSpanOf<Op, Rows, true>(in, out, cols, c0, c1, left, right)
                     : FewRowsSpanOf<Op, Rows, false>(in, out, cols, c0, c1, left, right);
    };
    static_assert(kFewRows == 4);
    switch (rows) {
    case 1:
        return of.template operator()<1>();
    case 2:
        return of.template operator()<2>();
    case 3:
        return of.template operator()<3>();
    default:
        return of.template operator()<4>();
    }
}

// One elementary step of g (HasFewRows) in place, in column bands; returns whether any cell changed its
// bits.
template <typename Op, typename G> bool FewRowsStep(G& g, bool cross, int threads)
{
    const int rows = g.rows();
    const int cols = g.cols();
    const std::size_t count = static_cast<std::size_t>(std::clamp(threads, 1, cols));
    const auto begin = [&](std::size_t band) {
        return static_cast<int>(grid::PartitionBegin(static_cast<std::size_t>(cols), count, band));
    };
    double* rowsOf[kFewRows];
    for (int r = 0; r < rows; ++r) {
        rowsOf[r] = g[r];
    }
    // Every band's neighbour columns before any band writes.
    std::vector<double> halo(count * 2 * static_cast<std::size_t>(rows));
    const auto side = [&](std::size_t band, int which) { return halo.data() + (band * 2 + which) * rows; };
    for (std::size_t b = 0; b < count; ++b) {
        for (int r = 0; r < rows; ++r) {
            side(b, 0)[r] = begin(b) > 0 ? g[r][begin(b) - 1] : 0.0;
            side(b, 1)[r] = begin(b + 1) < cols ? g[r][begin(b + 1)] : 0.0;
        }
    }
    std::vector<char> changed(count, 0);
    grid::ParallelFor(static_cast<int>(count), count, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t b = b0; b < b1; ++b) {
            changed[b] = FewRowsSpan<Op>(rowsOf, rowsOf, rows, cols, begin(b), begin(b + 1), side(b, 0),
                                         side(b, 1), cross);
        }
    });
    return std::find(changed.begin(), changed.end(), 1) != changed.end();
}

// Rows [r0, r1) of one square step in place; above and below are the row passes of rows r0 - 1 and
// r1 before the step, or nullptr at the edge. Returns whether any cell changed its bits.
template <typename Op, typename G>
bool SquareBand(G& g, int r0, int r1, const double* above, const double* below, StepBuffers& buffers)
{
    const int cols = g.cols();
    if (cols == 1) {
        return ColumnBand<Op>(g, r0, r1, above, below);
    }
    double* prev = buffers.Row(0);
    double* cur = buffers.Row(1);
    double* next = buffers.Row(2);
    if (above) {
        std::copy(above, above + cols, prev);
    }
    RowPass<Op>(g[r0], cur, cols);
    if (r0 + 1 < r1) {
        RowPass<Op>(g[r0 + 1], next, cols);
    } else if (below) {
        std::copy(below, below + cols, next);
    }
    bool changed = false;
    for (int r = r0; r < r1; ++r) {
        // Row r + 1 is still unchanged here: rows are written only after their successor's row pass.
        const bool hasAbove = r > r0 || above;
        const bool hasBelow = r + 1 < r1 || below;
        changed |= ColumnPass<Op>(hasAbove ? prev : nullptr, cur, hasBelow ? next : nullptr, g[r], cols);
        double* const spare = prev;
        prev = cur;
        cur = next;
        next = spare;
        if (r + 2 < r1) {
            RowPass<Op>(g[r + 2], next, cols);
        } else if (r + 2 == r1 && below) {
            std::copy(below, below + cols, next);
        }
    }
    return changed;
}

// One square step of g in place in row bands; returns whether any cell changed its bits.
template <typename Op, typename G> bool SquareStep(G& g, StepBands& bands, std::vector<StepBuffers>& buffers)
{
    const int cols = g.cols();
    const std::size_t count = bands.Count();
    grid::ParallelFor(static_cast<int>(count), count, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t b = b0; b < b1; ++b) {
            if (double* above = bands.Above(b)) {
                RowPass<Op>(g[bands.Begin(b) - 1], above, cols);
            }
            if (double* below = bands.Below(b)) {
                RowPass<Op>(g[bands.Begin(b + 1)], below, cols);
            }
        }
    });
    std::vector<char> changed(count, 0);
    grid::ParallelFor(static_cast<int>(count), count, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t b = b0; b < b1; ++b) {
            changed[b] = SquareBand<Op, G>(g, bands.Begin(b), bands.Begin(b + 1), bands.Above(b),
                                           bands.Below(b), buffers[b]);
        }
    });
    return std::find(changed.begin(), changed.end(), 1) != changed.end();
}

// Rows [r0, r1) of one cross step in place: the vertical neighbours are the values before the step,
// so the old value of each row is kept until the next row has used it. above and below are rows
// r0 - 1 and r1 before the step, or nullptr at the edge.
template <typename Op, typename G>
void CrossBand(G& g, int r0, int r1, const double* above, const double* below, StepBuffers& buffers)
{
    const int cols = g.cols();
    if (cols == 1) {
        ColumnBand<Op>(g, r0, r1, above, below);
        return;
    }
    double* horizontal = buffers.Row(0);
    double* oldAbove = buffers.Row(1);
    double* oldHere = buffers.Row(2);
    if (above) {
        std::copy(above, above + cols, oldAbove);
    }
    for (int r = r0; r < r1; ++r) {
        RowPass<Op>(g[r], horizontal, cols);
        const double* up = r > r0 || above ? oldAbove : nullptr;
        const double* down = r + 1 < r1 ? g[r + 1] : below;
        CrossColumnPass<Op>(up, horizontal, down, g[r], oldHere, cols);
        std::swap(oldAbove, oldHere);
    }
}

template <typename Op, typename G> void CrossStep(G& g, int threads)
{
    if (g.empty()) {
        return;
    }
    if (HasFewRows(g.rows(), g.cols())) {
        FewRowsStep<Op>(g, true, threads);
        return;
    }
    const int cols = g.cols();
    StepBands bands(g.rows(), cols, threads);
    const std::size_t count = bands.Count();
    grid::ParallelFor(static_cast<int>(count), count, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t b = b0; b < b1; ++b) {
            if (double* above = bands.Above(b)) {
                std::copy(g[bands.Begin(b) - 1], g[bands.Begin(b) - 1] + cols, above);
            }
            if (double* below = bands.Below(b)) {
                std::copy(g[bands.Begin(b + 1)], g[bands.Begin(b + 1)] + cols, below);
            }
        }
    });
    grid::ParallelFor(static_cast<int>(count), count, [&](std::size_t b0, std::size_t b1) {
        StepBuffers buffers(cols);
        for (std::size_t b = b0; b < b1; ++b) {
            CrossBand<Op, G>(g, bands.Begin(b), bands.Begin(b + 1), bands.Above(b), bands.Below(b), buffers);
        }
    });
}

// t square steps; stops after the first step that changes no bit, since every later step would
// reproduce the same grid.
template <typename Op, typename G> void SquareTimes(G& g, int t, int threads)
{
    if (t <= 0 || g.empty()) {
        return;
    }
    if (HasFewRows(g.rows(), g.cols())) {
        for (int k = 0; k < t; ++k) {
            if (!FewRowsStep<Op>(g, false, threads)) {
                return;
            }
        }
        return;
    }
    StepBands bands(g.rows(), g.cols(), threads);
    std::vector<StepBuffers> buffers(bands.Count(), StepBuffers(g.cols()));
    for (int k = 0; k < t; ++k) {
        if (!SquareStep<Op, G>(g, bands, buffers)) {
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

// WindowStart for the columns c0 ... c1 - 1 of h at once, into sum[c0 ... c1 - 1].
void ColumnWindowStart(const DoubleGrid& h, int s, int c0, int c1, double* sum)
{
    const int rows = h.rows();
    // Short repeats are cheapest as plain additions across the row; long ones are skipped exactly.
    constexpr int kPlainRepeats = 64;
    const int inside = std::min(s, rows - 1);
    const long long beyond = static_cast<long long>(s) - inside;
    if (s < kPlainRepeats) {
        std::fill(sum + c0, sum + c1, 0.0);
        for (int k = 0; k <= s; ++k) {
            for (int c = c0; c < c1; ++c) {
                sum[c] += h[0][c];
            }
        }
    } else {
        for (int c = c0; c < c1; ++c) {
            sum[c] = AddRepeatedly(0.0, h[0][c], static_cast<std::int64_t>(s) + 1);
        }
    }
    for (int d = 1; d <= inside; ++d) {
        const double* in = h[d];
        for (int c = c0; c < c1; ++c) {
            sum[c] += in[c];
        }
    }
    const double* last = h[rows - 1];
    if (beyond <= kPlainRepeats) {
        for (long long k = 0; k < beyond; ++k) {
            for (int c = c0; c < c1; ++c) {
                sum[c] += last[c];
            }
        }
    } else {
        for (int c = c0; c < c1; ++c) {
            sum[c] = AddRepeatedly(sum[c], last[c], beyond);
        }
    }
}

bool HasNaN(const double* values, std::size_t count, int threads)
{
    const std::size_t parts =
        std::min(static_cast<std::size_t>(std::max(threads, 1)), std::max<std::size_t>(count, 1));
    std::vector<char> found(parts, 0);
    grid::ParallelFor(static_cast<int>(parts), parts, [&](std::size_t p0, std::size_t p1) {
        for (std::size_t part = p0; part < p1; ++part) {
            bool nan = false;
            const std::size_t end = grid::PartitionBegin(count, parts, part + 1);
            for (std::size_t i = grid::PartitionBegin(count, parts, part); i < end; ++i) {
                nan |= std::isnan(values[i]);
            }
            found[part] = nan;
        }
    });
    return std::find(found.begin(), found.end(), 1) != found.end();
}

// Applies op along one line of n values (consecutive in memory) in blocks of `block` values aligned at
// index 0: prefix[i] over the block's start ... i, suffix[i] over i ... the block's end (or n - 1).
// Each block's prefix and suffix is a chain of dependent steps; the chains of all blocks advance together,
// one step of each in turn, so that they overlap instead of each waiting on its own last result. Every
// value is still made by the same steps in the same order.
template <typename Op> void BlockExtrema(const double* in, double* prefix, double* suffix, int n, int block)
{
    const int whole = n / block;
    const int wholeEnd = whole * block;
    const int tail = n - wholeEnd; // the values of the last, shorter block, if any
    for (int begin = 0; begin < n; begin += block) {
        const int end = std::min(begin + block, n);
        prefix[begin] = in[begin];
        suffix[end - 1] = in[end - 1];
    }
    const int steps = std::min(block, n);
    for (int j = 1; j < steps; ++j) {
        for (int begin = 0; begin < wholeEnd; begin += block) {
            prefix[begin + j] = Op::Apply(prefix[begin + j - 1], in[begin + j]);
            const int i = begin + block - 1 - j;
            suffix[i] = Op::Apply(suffix[i + 1], in[i]);
        }
        if (j < tail) {
            prefix[wholeEnd + j] = Op::Apply(prefix[wholeEnd + j - 1], in[wholeEnd + j]);
            const int i = n - 1 - j;
            suffix[i] = Op::Apply(suffix[i + 1], in[i]);
        }
    }
}

// op over the window lo ... hi of a line (its length at most one block, so at most two blocks) from the
// block extrema: a window inside one block starts at the block's start or ends at its end or the line's.
template <typename Op>
double ClippedWindow(const double* prefix, const double* suffix, int lo, int hi, int block)
{
    if (lo / block != hi / block) {
        return Op::Apply(suffix[lo], prefix[hi]);
    }
    return lo % block == 0 ? prefix[hi] : suffix[lo];
}

// A plane of rows x cols values in a caller's buffer (row stride cols), and a rectangle of it.
struct Plane {
    double* data;
    int rowCount;
    int colCount;
    int rows() const { return rowCount; }
    int cols() const { return colCount; }
    double* Row(int r) const { return data + static_cast<std::ptrdiff_t>(r) * colCount; }
    // The grid's accessors, so that the elementary steps run on a plane too.
    double* operator[](int r) const { return Row(r); }
    bool empty() const { return rowCount == 0; }
};
struct Rect {
    int r0, r1, c0, c1; // rows r0 ... r1 - 1, columns c0 ... c1 - 1
};

// Sliding extremum along one line of n values: out[i - from] = op over in[i - k ... i + k], values
// outside the line ignored, for i = from ... to - 1; out may be in + from. prefix and suffix hold n
// values each. The running method of van Herk and Gil-Werman: prefix and suffix extrema over blocks of
// 2k + 1 values, so the cost does not grow with k. Exact for values without NaN (any order of min or max
// gives the same value).
template <typename Op>
void SlideAlong(const double* in, int n, int k, int from, int to, double* out, double* prefix, double* suffix)
{
    const int block = 2 * k + 1;
    BlockExtrema<Op>(in, prefix, suffix, n, block);
    // Whole windows span two blocks, or are one block and then both terms are its extremum.
    const int inner0 = std::max(from, k);
    const int inner1 = std::max(inner0, std::min(to, n - k));
    for (int c = inner0; c < inner1; ++c) {
        out[c - from] = Op::Apply(suffix[c - k], prefix[c + k]);
    }
    // The clipped windows at either end only.
    const auto clipped = [&](int lo, int hi) {
        for (int c = lo; c < hi; ++c) {
            out[c - from] =
                ClippedWindow<Op>(prefix, suffix, std::max(c - k, 0), std::min(c + k, n - 1), block);
        }
    };
    clipped(from, std::min(inner0, to));
    clipped(std::max(inner1, from), to);
}

// SlideAlong on each row of `region`: out[r][c] = op over in[r][c - k ... c + k], columns outside the plane
// ignored; may run in place.
template <typename Op>
void RowWindow(const Plane& in, const Plane& out, int k, const Rect& region, int threads)
{
    const int cols = in.cols();
    const int rowCount = region.r1 - region.r0;
    grid::ParallelFor(threads, static_cast<std::size_t>(rowCount), [&](std::size_t b, std::size_t e) {
        std::vector<double> prefix(static_cast<std::size_t>(cols));
        std::vector<double> suffix(static_cast<std::size_t>(cols));
        for (int r = region.r0 + static_cast<int>(b); r < region.r0 + static_cast<int>(e); ++r) {
            SlideAlong<Op>(in.Row(r), cols, k, region.c0, region.c1, out.Row(r) + region.c0, prefix.data(),
                           suffix.data());
        }
    });
}

// Sliding extremum along the lines of direction (1 row, shift columns), shift -1, 0 or +1:
// out[r][c] = op over in[r + t][c + t * shift] for |t| <= k, for the cells of `region`. out must not
// be in. For shift 0 rows outside the plane are ignored; for a diagonal every window of the region must
// lie inside the plane. Blocks of 2k + 1 rows, aligned at row 0, are independent: the prefix extrema
// (into `prefix`) and the suffix extrema (two row buffers, combined with the prefixes as they are made)
// run block by block in parallel. On one thread each block's suffixes follow the prefixes of the next
// block at once, while both are still in the cache, rather than after every prefix of the plane.
template <typename Op>
void LineWindow(const Plane& in, const Plane& out, const Plane& prefix, int k, int shift, const Rect& region,
                int threads)
{
    const int rows = in.rows();
    const int cols = in.cols();
    const int block = 2 * k + 1;
    // Columns whose prefixes or suffixes a window of the region reaches, through its whole block.
    const int reach = k * std::abs(shift);
    const int c0 = std::max(region.c0 - reach, 0);
    const int c1 = std::min(region.c1 + reach, cols);

    // Prefixes of the blocks holding rows region.r0 + k ... region.r1 - 1 + k.
    const int firstPrefix = std::min(region.r0 + k, rows - 1) / block;
    const int lastPrefix = std::min(region.r1 - 1 + k, rows - 1) / block;
    const auto prefixBlock = [&](int blk) {
        const int begin = blk * block;
        const int end = std::min(begin + block, rows);
        for (int r = begin; r < end; ++r) {
            const double* src = in.Row(r);
            double* dst = prefix.Row(r);
            if (r == begin) {
                std::copy(src + c0, src + c1, dst + c0);
                continue;
            }
            // A line that enters the columns here starts afresh.
            const double* above = prefix.Row(r - 1);
            const int from = shift > 0 ? c0 + 1 : c0;
            const int to = shift < 0 ? c1 - 1 : c1;
            if (from > c0) {
                dst[c0] = src[c0];
            }
            for (int c = from; c < to; ++c) {
                dst[c] = Op::Apply(above[c - shift], src[c]);
            }
            if (to < c1) {
                dst[c1 - 1] = src[c1 - 1];
            }
        }
    };

    // Suffixes of the blocks holding rows region.r0 - k ... region.r1 - 1 - k, each combined at once with
    // the prefix k rows further on, which lies in the same block or the next: out[x + k] = op(suffix[x],
    // prefix[x + 2k]). store holds two rows.
    const int lowest = region.r0 - k;
    const int firstSuffix = std::max(lowest, 0) / block;
    const int lastSuffix = std::max(region.r1 - 1 - k, 0) / block;
    const auto suffixBlock = [&](int blk, double* store) {
        double* suffix = store;
        double* below = store + cols;
        const int begin = blk * block;
        const int end = std::min(begin + block, rows);
        for (int x = end - 1; x >= begin; --x) {
            const double* src = in.Row(x);
            if (x == end - 1) {
                std::copy(src + c0, src + c1, suffix + c0);
            } else {
                const int from = shift < 0 ? c0 + 1 : c0;
                const int to = shift > 0 ? c1 - 1 : c1;
                if (from > c0) {
                    suffix[c0] = src[c0];
                }
                for (int c = from; c < to; ++c) {
                    suffix[c] = Op::Apply(below[c + shift], src[c]);
                }
                if (to < c1) {
                    suffix[c1 - 1] = src[c1 - 1];
                }
            }
            const int r = x + k;
            if (r >= region.r0 && r < region.r1) {
                double* dst = out.Row(r);
                const int ahead = x + 2 * k;
                if (ahead < rows) {
                    const double* pre = prefix.Row(ahead);
                    for (int c = region.c0; c < region.c1; ++c) {
                        dst[c] = Op::Apply(suffix[c - k * shift], pre[c + k * shift]);
                    }
                } else {
                    // shift 0 only: past the last row the window is clipped there.
                    const double* pre = prefix.Row(rows - 1);
                    const bool sameBlock = x / block == (rows - 1) / block;
                    for (int c = region.c0; c < region.c1; ++c) {
                        dst[c] =
                            !sameBlock ? Op::Apply(suffix[c], pre[c]) : (x % block == 0 ? pre[c] : suffix[c]);
                    }
                }
            }
            std::swap(suffix, below);
        }
    };

    if (threads <= 1) {
        std::vector<double> store(static_cast<std::size_t>(cols) * 2);
        int nextPrefix = firstPrefix;
        for (int blk = firstSuffix; blk <= lastSuffix; ++blk) {
            for (; nextPrefix <= std::min(blk + 1, lastPrefix); ++nextPrefix) {
                prefixBlock(nextPrefix);
            }
            suffixBlock(blk, store.data());
        }
        for (; nextPrefix <= lastPrefix; ++nextPrefix) {
            prefixBlock(nextPrefix);
        }
    } else {
        grid::ParallelFor(threads, static_cast<std::size_t>(lastPrefix - firstPrefix + 1),
                          [&](std::size_t b, std::size_t e) {
                              for (int blk = firstPrefix + static_cast<int>(b);
                                   blk < firstPrefix + static_cast<int>(e); ++blk) {
                                  prefixBlock(blk);
                              }
                          });
        grid::ParallelFor(threads, static_cast<std::size_t>(lastSuffix - firstSuffix + 1),
                          [&](std::size_t b, std::size_t e) {
                              std::vector<double> store(static_cast<std::size_t>(cols) * 2);
                              for (int blk = firstSuffix + static_cast<int>(b);
                                   blk < firstSuffix + static_cast<int>(e); ++blk) {
                                  suffixBlock(blk, store.data());
                              }
                          });
    }
    // shift 0 only: rows whose window starts above row 0 take the prefix of row r + k (clipped at the end).
    for (int r = region.r0; r < std::min(region.r1, region.r0 + std::max(0, -lowest)); ++r) {
        const double* pre = prefix.Row(std::min(r + k, rows - 1));
        std::copy(pre + region.c0, pre + region.c1, out.Row(r) + region.c0);
    }
}

} // namespace

void ErodeSquare(DoubleGrid& g, int threads) { SquareTimes<MinOp>(g, 1, threads); }
void DilateSquare(DoubleGrid& g, int threads) { SquareTimes<MaxOp>(g, 1, threads); }
void ErodeCross(DoubleGrid& g, int threads) { CrossStep<MinOp>(g, threads); }
void DilateCross(DoubleGrid& g, int threads) { CrossStep<MaxOp>(g, threads); }
void ErodeSquareTimes(DoubleGrid& g, int t, int threads) { SquareTimes<MinOp>(g, t, threads); }
void DilateSquareTimes(DoubleGrid& g, int t, int threads) { SquareTimes<MaxOp>(g, t, threads); }

void OpenSquare(DoubleGrid& g, int t, int threads)
{
    ErodeSquareTimes(g, t, threads);
    DilateSquareTimes(g, t, threads);
}

void BoxMean(DoubleGrid& g, int s, int threads)
{
    if (s <= 0 || g.empty()) {
        return;
    }
    const int rows = g.rows();
    const int cols = g.cols();

    // Row pass in place: one running sum per row, in the row's order, from a copy of the row.
    grid::ParallelFor(threads, static_cast<std::size_t>(rows), [&](std::size_t begin, std::size_t end) {
        std::vector<double> copy(static_cast<std::size_t>(cols));
        const double* in = copy.data();
        for (int r = static_cast<int>(begin); r < static_cast<int>(end); ++r) {
            double* out = g[r];
            std::copy(out, out + cols, copy.begin());
            double sum = WindowStart(in, 1, cols, s);
            out[0] = sum;
            for (int i = 0; i + 1 < cols; ++i) {
                sum -= in[std::max(i - s, 0)];
                sum += in[std::min<long long>(static_cast<long long>(i) + 1 + s, cols - 1)];
                out[i + 1] = sum;
            }
        }
    });

    // Column pass in place: the columns of a band advance together, row by row, each with its own running
    // sum in the same order as a walk down that column. A row's row sums are needed until the window has
    // left it, s rows after it is written, so they wait in a ring of s + 1 rows instead of a second grid.
    // The divisor is in double: (2s + 1)^2 overflows an int for s above 23170.
    const double w = 2.0 * s + 1.0;
    const double divisor = w * w;
    const int ringRows = static_cast<int>(std::min<long long>(static_cast<long long>(s) + 1, rows));
    std::vector<double> ring(static_cast<std::size_t>(ringRows) * static_cast<std::size_t>(cols));
    const auto ringRow = [&](int r) {
        return ring.data() + static_cast<std::size_t>(r % ringRows) * static_cast<std::size_t>(cols);
    };
    std::vector<double> columnSums(static_cast<std::size_t>(cols));
    double* const sum = columnSums.data();
    grid::ParallelFor(threads, static_cast<std::size_t>(cols), [&](std::size_t begin, std::size_t end) {
        const int c0 = static_cast<int>(begin);
        const int c1 = static_cast<int>(end);
        ColumnWindowStart(g, s, c0, c1, sum);
        for (int r = 0; r < rows; ++r) {
            double* out = g[r];
            std::copy(out + c0, out + c1, ringRow(r) + c0);
            for (int c = c0; c < c1; ++c) {
                out[c] = sum[c] / divisor;
            }
            if (r + 1 < rows) {
                // The leaving row is written already (its sums are in the ring), the entering one not yet.
                const double* leaving = ringRow(std::max(r - s, 0));
                const double* entering =
                    g[static_cast<int>(std::min<long long>(static_cast<long long>(r) + 1 + s, rows - 1))];
                for (int c = c0; c < c1; ++c) {
                    sum[c] -= leaving[c];
                    sum[c] += entering[c];
                }
            }
        }
    });
}

namespace {

// The (2t + 1)^2 square window clipped to the grid, as one row and one column sweep of the running
// method.
template <typename Op> void SquareWindow(DoubleGrid& g, int t, int threads)
{
    if (t <= 0 || g.empty()) {
        return;
    }
    if (HasNaN(g.data(), g.size(), threads)) {
        SquareTimes<Op>(g, t, threads);
        return;
    }
    const int rows = g.rows();
    const int cols = g.cols();
    const Plane plane{g.data(), rows, cols};
    const Rect all{0, rows, 0, cols};
    RowWindow<Op>(plane, plane, t, all, threads);
    std::vector<double> prefix(g.size());
    std::vector<double> out(g.size());
    LineWindow<Op>(plane, Plane{out.data(), rows, cols}, Plane{prefix.data(), rows, cols}, t, 0, all,
                   threads);
    std::copy(out.begin(), out.end(), g.begin());
}

} // namespace

void ErodeSquareWindow(DoubleGrid& g, int t, int threads) { SquareWindow<MinOp>(g, t, threads); }
void DilateSquareWindow(DoubleGrid& g, int t, int threads) { SquareWindow<MaxOp>(g, t, threads); }

namespace {

constexpr double kNothing = -std::numeric_limits<double>::infinity();

// A rectangle of a plane as a grid of its own, for the elementary steps: they clip at its edges.
struct PlaneArea {
    const Plane& plane;
    Rect area;
    int rows() const { return area.r1 - area.r0; }
    int cols() const { return area.c1 - area.c0; }
    double* operator[](int r) const { return plane.Row(area.r0 + r) + area.c0; }
    bool empty() const { return rows() == 0; }
};

// The octagon dilation by running extrema on a plane that holds the operand in the rectangle `core` and,
// around it, further values of the operand up to m + n cells from it or -inf beyond the operand's grid, to
// at least m cells on every side. The element is the (2n + 1)^2 square as a row and a column sweep, then a
// diamond of radius m (one or two crosses, then the two diagonal lines of k cells either side, which
// together reach the cells of one parity). The square comes first since its sweeps cost the same on a
// wide area, while every step of the diamond then covers only the cells within m of the operand. Beyond
// the grid's edge the square's sweeps need no -inf cells: they clip at the plane's edge, and a cell of the
// octagon within the grid is reached from every other through a square's cell within the grid too (the
// diamond's part of the way can be cut back to the rectangle between them). Only the operand's cells are
// right on return; current then holds them, other and prefix are scratch of the same shape.
void OctagonOnPlane(Plane& current, Plane& other, const Plane& prefix, int m, int n, const Rect& core,
                    int threads)
{
    const auto around = [&](int reach) {
        return Rect{core.r0 - reach, core.r1 + reach, core.c0 - reach, core.c1 + reach};
    };
    if (n > 0) {
        // The column sweep of the cells within m reads the row sweep of every row.
        RowWindow<MaxOp>(current, current, n, Rect{0, current.rows(), core.c0 - m, core.c1 + m}, threads);
        LineWindow<MaxOp>(current, other, prefix, n, 0, around(m), threads);
        std::swap(current, other);
    }
    const int crosses = m == 0 ? 0 : (m % 2 == 1 ? 1 : 2);
    PlaneArea within{current, around(m)};
    for (int k = 0; k < crosses; ++k) {
        CrossStep<MaxOp>(within, threads);
    }
    const int k = (m - crosses) / 2;
    if (k > 0) {
        LineWindow<MaxOp>(current, other, prefix, k, 1, around(k), threads);
        std::swap(current, other);
        LineWindow<MaxOp>(current, other, prefix, k, -1, around(0), threads);
        std::swap(current, other);
    }
}

} // namespace

void DilateOctagon(DoubleGrid& g, int crossSteps, int squareSteps, int threads, OctagonScratch* scratch)
{
    const int m = std::max(crossSteps, 0);
    const int n = std::max(squareSteps, 0);
    if (g.empty() || m + n == 0) {
        return;
    }
    if (HasNaN(g.data(), g.size(), threads)) {
        for (int k = 0; k < m; ++k) {
            DilateCross(g, threads);
        }
        DilateSquareTimes(g, n, threads);
        return;
    }
    // The steps clip at the grid's edge, which is the maximum over the element's cells inside the grid:
    // on a plane padded with -inf as far as the diamond reaches, nothing outside the grid counts.
    const int rows = g.rows();
    const int cols = g.cols();
    const int pad = m;
    const int planeRows = rows + 2 * pad;
    const int planeCols = cols + 2 * pad;
    const std::size_t planeSize = static_cast<std::size_t>(planeRows) * static_cast<std::size_t>(planeCols);
    OctagonScratch ownScratch;
    OctagonScratch& store = scratch ? *scratch : ownScratch;
    for (std::vector<double>* plane : {&store.work, &store.other, &store.prefix}) {
        if (plane->size() < planeSize) {
            plane->resize(planeSize);
        }
    }
    Plane current{store.work.data(), planeRows, planeCols};
    Plane other{store.other.data(), planeRows, planeCols};
    const Plane prefix{store.prefix.data(), planeRows, planeCols};
    grid::ParallelFor(threads, static_cast<std::size_t>(planeRows), [&](std::size_t begin, std::size_t end) {
        for (int r = static_cast<int>(begin); r < static_cast<int>(end); ++r) {
            double* row = current.Row(r);
            if (r < pad || r >= pad + rows) {
                std::fill(row, row + planeCols, kNothing);
                continue;
            }
            std::fill(row, row + pad, kNothing);
            std::copy(g[r - pad], g[r - pad] + cols, row + pad);
            std::fill(row + pad + cols, row + planeCols, kNothing);
        }
    });
    OctagonOnPlane(current, other, prefix, m, n, Rect{pad, pad + rows, pad, pad + cols}, threads);
    grid::ParallelFor(threads, static_cast<std::size_t>(rows), [&](std::size_t begin, std::size_t end) {
        for (int r = static_cast<int>(begin); r < static_cast<int>(end); ++r) {
            const double* src = current.Row(r + pad) + pad;
            std::copy(src, src + cols, g[r]);
        }
    });
}

namespace {

// A plane of the tile's working values keeps at most about this many cells, so that a thread's three
// planes stay in its share of the cache; a tile is never narrower than kTileMinSide cells or, for a
// wide element, than kTileReachFactor times its reach, beyond which its border would cost more than
// the tile. Where the threads still get kTilesPerThread tiles each, a wide element's tiles grow up to
// kTileWideReachFactor times its reach: their planes leave the cache anyway, and the border's share
// of the work falls (from 1.96 times the core's cells at 5 times the reach to 1.65 at 7). The five
// planes of all threads together stay within kWidePlaneBytes, which on many threads keeps the tiles
// near 5 times the reach.
constexpr long long kTilePlaneCells = 64 * 1024;
constexpr int kTileMinSide = 64;
constexpr int kTileReachFactor = 3;
constexpr int kTileWideReachFactor = 7;
constexpr double kTilesPerThread = 4.0;
constexpr double kWidePlaneBytes = 48.0 * 1024 * 1024;

// The grid cut into tiles of nearly equal size, row-major; tile t covers rows RowBegin(t / across) ...
// and columns ColBegin(t % across) ..., and needs the cells within `reach` of it. The cut changes no
// result, only how the work is shared.
class Tiling {
public:
    // growWide: tiles may grow beyond kTileReachFactor times the reach, for passes repeated many times.
    Tiling(int rows, int cols, int reach, int threads, bool growWide = true)
    {
        const long long side0 =
            static_cast<long long>(std::sqrt(static_cast<double>(kTilePlaneCells))) - 2LL * reach;
        const auto shared = static_cast<long long>(
            std::sqrt(static_cast<double>(rows) * cols / (kTilesPerThread * std::max(threads, 1))));
        // Cells of each of a thread's five planes within the budget of wide tiles.
        const double budget = kWidePlaneBytes / (5.0 * sizeof(double) * std::max(threads, 1));
        const long long wide = growWide
                                   ? std::min({static_cast<long long>(kTileWideReachFactor) * reach, shared,
                                               static_cast<long long>(std::sqrt(budget)) - 2LL * reach})
                                   : 0;
        const long long side = std::max<long long>(
            {side0, kTileMinSide, static_cast<long long>(kTileReachFactor) * reach, wide});
        // A grid narrower than such a tile is cut along its length only. Its tiles grow to the plane's cells
        // over the grid's width and both borders, or with growWide up to kTileWideReachFactor times the
        // reach within the budget, as far as every thread still gets kTilesPerThread of them.
        const auto along = [&](long long length, long long width) {
            const long long cache = kTilePlaneCells / (width + 2LL * reach) - 2LL * reach;
            const auto share = static_cast<long long>(static_cast<double>(length) /
                                                      (kTilesPerThread * std::max(threads, 1)));
            const long long longest =
                growWide
                    ? std::min(static_cast<long long>(kTileWideReachFactor) * reach,
                               static_cast<long long>(budget / static_cast<double>(width + 2LL * reach)) -
                                   2LL * reach)
                    : 0;
            return std::max(side, std::min(std::max(cache, longest), share));
        };
        const long long down = cols < side ? along(rows, cols) : side;
        const long long across = rows < side ? along(cols, rows) : side;
        m_rows = rows;
        m_cols = cols;
        m_down = static_cast<int>(std::max<long long>(1, (rows + down - 1) / down));
        m_across = static_cast<int>(std::max<long long>(1, (cols + across - 1) / across));
    }
    std::size_t Count() const
    {
        return static_cast<std::size_t>(m_down) * static_cast<std::size_t>(m_across);
    }
    Rect Core(std::size_t tile) const
    {
        const std::size_t down = tile / static_cast<std::size_t>(m_across);
        const std::size_t across = tile % static_cast<std::size_t>(m_across);
        return Rect{Begin(m_rows, m_down, down), Begin(m_rows, m_down, down + 1),
                    Begin(m_cols, m_across, across), Begin(m_cols, m_across, across + 1)};
    }
    // Rows and columns of the largest core.
    int MaxRows() const { return Begin(m_rows, m_down, 1); }
    int MaxCols() const { return Begin(m_cols, m_across, 1); }

private:
    static int Begin(int n, int parts, std::size_t part)
    {
        return static_cast<int>(
            grid::PartitionBegin(static_cast<std::size_t>(n), static_cast<std::size_t>(parts), part));
    }
    int m_rows = 0;
    int m_cols = 0;
    int m_down = 1;
    int m_across = 1;
};

// The rectangle `core` widened by reach on every side and clipped to the grid.
Rect Widened(const Rect& core, int reach, int rows, int cols)
{
    const auto lo = [reach](int v) {
        return static_cast<int>(std::max<long long>(static_cast<long long>(v) - reach, 0));
    };
    const auto hi = [reach](int v, int n) {
        return static_cast<int>(std::min<long long>(static_cast<long long>(v) + reach, n));
    };
    return Rect{lo(core.r0), hi(core.r1, rows), lo(core.c0), hi(core.c1, cols)};
}

// Copies n values; returns non-zero when one of them is NaN.
int CopyRow(const double* src, double* dst, int n)
{
    int nan = 0;
    for (int c = 0; c < n; ++c) {
        const double v = src[c];
        dst[c] = v;
        nan |= v != v;
    }
    return nan;
}

// Copies the rectangle r of g into a plane of its size; returns whether any copied cell is NaN.
Plane CopyRect(const DoubleGrid& g, const Rect& r, std::vector<double>& store, bool& nan)
{
    const int planeRows = r.r1 - r.r0;
    const int planeCols = r.c1 - r.c0;
    const std::size_t size = static_cast<std::size_t>(planeRows) * static_cast<std::size_t>(planeCols);
    if (store.size() < size) {
        store.resize(size);
    }
    const Plane plane{store.data(), planeRows, planeCols};
    int found = 0;
    for (int row = 0; row < planeRows; ++row) {
        found |= CopyRow(g[r.r0 + row] + r.c0, plane.Row(row), planeCols);
    }
    nan = found != 0;
    return plane;
}

// Calls hand(r, first, count) for the cells of `core` of a grid of cols columns in runs in row-major order,
// first the grid offset of cell (r, core.c0): one run per row, or a single one where the core spans whole
// rows and contiguous is true (every plane handed over holds the core's rows one after the other).
template <typename F> void ForEachRun(const Rect& core, int cols, bool contiguous, F&& hand)
{
    const auto width = static_cast<std::size_t>(core.c1 - core.c0);
    const auto offset = [&](int r) {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
               static_cast<std::size_t>(core.c0);
    };
    if (contiguous && core.c0 == 0 && core.c1 == cols) {
        hand(core.r0, offset(core.r0), width * static_cast<std::size_t>(core.r1 - core.r0));
        return;
    }
    for (int r = core.r0; r < core.r1; ++r) {
        hand(r, offset(r), width);
    }
}

// Hands the cells of `core` of a grid of cols columns over to sink from a plane whose cell (0, 0) is the
// grid's (r0, c0).
void HandOver(const Plane& plane, int r0, int c0, const Rect& core, int cols, const TileCells& sink)
{
    ForEachRun(core, cols, plane.cols() == core.c1 - core.c0,
               [&](int r, std::size_t first, std::size_t count) {
                   sink(first, count, plane.Row(r - r0) + (core.c0 - c0));
               });
}

// Runs work(part, tile) for every tile on min(threads, tiles) threads, each over a fixed run of tiles
// with the part's own planes.
template <typename F> void ForEachTile(const Tiling& tiling, int threads, TileScratch& scratch, F&& work)
{
    const std::size_t count = tiling.Count();
    const std::size_t parts = std::min(static_cast<std::size_t>(std::max(threads, 1)), count);
    if (scratch.planes.size() < parts) {
        scratch.planes.resize(parts);
    }
    grid::ParallelFor(static_cast<int>(parts), parts, [&](std::size_t p0, std::size_t p1) {
        for (std::size_t part = p0; part < p1; ++part) {
            const std::size_t end = grid::PartitionBegin(count, parts, part + 1);
            for (std::size_t tile = grid::PartitionBegin(count, parts, part); tile < end; ++tile) {
                work(scratch.planes[part], tiling.Core(tile));
            }
        }
    });
}

} // namespace

namespace {

// Read-only cells of a grid or of a plane that holds part of one: grid cell (r, c) is
// data[(r - r0) * stride + (c - c0)].
struct Source {
    const double* data;
    std::ptrdiff_t stride;
    int r0;
    int c0;
    const double* At(int r, int c) const { return data + (r - r0) * stride + (c - c0); }
};

Source WholeGrid(const DoubleGrid& g) { return Source{g.data(), g.cols(), 0, 0}; }

// One elementary step (the cross when cross, else the square) of the cells of `area` of src into out, a
// plane of the area's size, with the area's edges taken as the grid's: the values of the step on a copy of
// the area, with no copy made.
template <typename Op>
void StepInto(const Source& src, const Rect& area, bool cross, const Plane& out, StepBuffers& buffers)
{
    const int planeRows = area.r1 - area.r0;
    const int planeCols = area.c1 - area.c0;
    const auto in = [&](int row) { return src.At(area.r0 + row, area.c0); };
    if (planeCols == 1) {
        ColumnStepInto<Op>(in(0), src.stride, planeRows, out.Row(0));
        return;
    }
    if (HasFewRows(planeRows, planeCols)) {
        const double* from[kFewRows];
        double* to[kFewRows];
        for (int row = 0; row < planeRows; ++row) {
            from[row] = in(row);
            to[row] = out.Row(row);
        }
        FewRowsSpan<Op>(from, to, planeRows, planeCols, 0, planeCols, nullptr, nullptr, cross);
        return;
    }
    if (cross) {
        double* horizontal = buffers.Row(0);
        for (int row = 0; row < planeRows; ++row) {
            RowPass<Op>(in(row), horizontal, planeCols);
            ColumnPass<Op>(row > 0 ? in(row - 1) : nullptr, horizontal,
                           row + 1 < planeRows ? in(row + 1) : nullptr, out.Row(row), planeCols);
        }
        return;
    }
    double* prev = buffers.Row(0);
    double* cur = buffers.Row(1);
    double* next = buffers.Row(2);
    RowPass<Op>(in(0), cur, planeCols);
    for (int row = 0; row < planeRows; ++row) {
        if (row + 1 < planeRows) {
            RowPass<Op>(in(row + 1), next, planeCols);
        }
        ColumnPass<Op>(row > 0 ? prev : nullptr, cur, row + 1 < planeRows ? next : nullptr, out.Row(row),
                       planeCols);
        double* const spare = prev;
        prev = cur;
        cur = next;
        next = spare;
    }
}

// The octagon of m crosses and n squares clipped to a rectangle grid is the maximum over the grid cells
// with |dr| <= m + n, |dc| <= m + n and |dr| + |dc| <= m + 2n: for lines d <= m + n apart across the grid, a
// window of radius min(m + n, m + 2n - d) along them. Where the grid is narrow across these lines, that costs
// the cells times the lines, and no plane padded by the reach on every side is needed.
//
// The lines of the rectangle `area` of a grid: its columns when it has no more columns than rows, else its
// rows. Line l, position p is the area's cell (p, l) or (l, p).
struct AreaLines {
    bool columns;
    int count;  // lines
    int length; // cells along a line
};

AreaLines LinesOf(const Rect& area)
{
    const int rows = area.r1 - area.r0;
    const int cols = area.c1 - area.c0;
    return cols <= rows ? AreaLines{true, cols, rows} : AreaLines{false, rows, cols};
}

// About how many cells the padded plane's passes touch per plane cell (the crosses, both diagonals, the
// row and the column sweep, the fill). The narrow form touches one per line cell for the copy, three per
// line cell and window (the block extrema and their combination) and two per core cell and line taken.
constexpr double kPaddedPasses = 12.0;

// Whether the dilation of `core`, whose cells within the reach are `reach`, costs less along the lines
// than on the padded plane.
bool NarrowIsCheaper(const Rect& core, const Rect& reach, int m, int n)
{
    const int pad = m + n;
    const AreaLines lines = LinesOf(reach);
    // Lines d = 0 ... n apart share the window of radius m + n; each further line has its own.
    const double spans = std::min(lines.count - 1, pad) + 1;
    const double radii = 1 + std::max(0.0, spans - 1 - n);
    const double coreCells = static_cast<double>(core.r1 - core.r0) * (core.c1 - core.c0);
    const double narrow =
        static_cast<double>(lines.count) * lines.length * (1.0 + 3.0 * radii) + 2.0 * coreCells * spans;
    const double padded = kPaddedPasses * (static_cast<double>(core.r1 - core.r0) + 2.0 * pad) *
                          (core.c1 - core.c0 + 2.0 * pad);
    return narrow < padded;
}

// DilateOctagon of the cells of `core` along the lines of `reach` (the core and every grid cell within
// m + n of it, clipped to the grid), from src. work[2] receives the lines, work[1] the windows, work[0]
// the result (where the stepped tile leaves it too): a plane of the core's size in grid order. Returns
// false, with nothing done, when a cell of reach is NaN.
template <typename Done>
bool NarrowOctagon(const Source& src, const Rect& reach, const Rect& core, int m, int n,
                   std::vector<double>* const (&work)[3], Done&& done)
{
    const int pad = m + n;
    const AreaLines lines = LinesOf(reach);
    const int count = lines.count;
    const int length = lines.length;
    // The core's lines and positions in the lines' terms.
    const int l0 = lines.columns ? core.c0 - reach.c0 : core.r0 - reach.r0;
    const int l1 = lines.columns ? core.c1 - reach.c0 : core.r1 - reach.r0;
    const int p0 = lines.columns ? core.r0 - reach.r0 : core.c0 - reach.c0;
    const int p1 = lines.columns ? core.r1 - reach.r0 : core.c1 - reach.c0;
    const int positions = p1 - p0;
    const auto grow = [](std::vector<double>* store, std::size_t size) {
        if (store->size() < size) {
            store->resize(size);
        }
        return store->data();
    };
    double* const in = grow(work[2], static_cast<std::size_t>(count) * static_cast<std::size_t>(length));
    int nan = 0;
    if (lines.columns) {
        const double* const first = src.At(reach.r0, reach.c0);
        for (int l = 0; l < count; ++l) {
            double* const line = in + static_cast<std::size_t>(l) * length;
            // A grid of one column, whose cells are consecutive.
            if (src.stride == 1) {
                nan |= CopyRow(first, line, length);
                continue;
            }
            for (int p = 0; p < length; ++p) {
                const double v = first[p * src.stride + l];
                line[p] = v;
                nan |= v != v;
            }
        }
    } else {
        for (int l = 0; l < count; ++l) {
            nan |= CopyRow(src.At(reach.r0 + l, reach.c0), in + static_cast<std::size_t>(l) * length, length);
        }
    }
    if (nan != 0) {
        return false;
    }
    // The result in grid order: line l, position p at (l - l0) * positions + (p - p0) for rows, at
    // (p - p0) * coreCount + (l - l0) for columns.
    const int coreCount = l1 - l0;
    double* const result =
        grow(work[0], static_cast<std::size_t>(coreCount) * static_cast<std::size_t>(positions));
    const std::ptrdiff_t lineStep = lines.columns ? 1 : positions;
    const std::ptrdiff_t posStep = lines.columns ? coreCount : 1;
    // The block extrema of one line, then the windows of each line at its last radius; a single line's
    // window is the result.
    double* const prefix = grow(work[1], 2 * static_cast<std::size_t>(length) +
                                             (count == 1 ? 0 : static_cast<std::size_t>(count) * positions));
    double* const suffix = prefix + length;
    double* const windows = count == 1 ? result : suffix + length;
    std::vector<int> radiusOf(static_cast<std::size_t>(count), -1);
    const auto window = [&](int l, int radius) {
        double* const out = windows + static_cast<std::size_t>(l) * positions;
        if (radiusOf[static_cast<std::size_t>(l)] != radius) {
            // Only the cells that the core's windows reach; the line's ends stay its ends.
            const int lo = std::max(p0 - radius, 0);
            const int hi = std::min(p1 + radius, length);
            SlideAlong<MaxOp>(in + static_cast<std::size_t>(l) * length + lo, hi - lo, radius, p0 - lo,
                              p1 - lo, out, prefix, suffix);
            radiusOf[static_cast<std::size_t>(l)] = radius;
        }
        return out;
    };
    const int farthest = std::min(count - 1, pad);
    for (int d = 0; d <= farthest; ++d) {
        const int radius = std::min(pad, pad + n - d);
        for (int l = l0; l < l1; ++l) {
            double* const out = result + (l - l0) * lineStep;
            if (d == 0) {
                const double* const w = window(l, radius);
                if (w != out) {
                    for (int p = 0; p < positions; ++p) {
                        out[p * posStep] = w[p];
                    }
                }
                continue;
            }
            for (const int from : {l - d, l + d}) {
                if (from < 0 || from >= count) {
                    continue;
                }
                const double* const w = window(from, radius);
                if (posStep == 1) {
                    for (int p = 0; p < positions; ++p) {
                        out[p] = MaxOp::Apply(out[p], w[p]);
                    }
                } else {
                    for (int p = 0; p < positions; ++p) {
                        out[p * posStep] = MaxOp::Apply(out[p * posStep], w[p]);
                    }
                }
            }
        }
    }
    done(Plane{result, core.r1 - core.r0, core.c1 - core.c0}, core.r0, core.c0);
    return true;
}

// DilateOctagon of a rows x cols grid for the cells of `core`, from src, which must hold every grid cell
// within m + n of the core. Three of `work` are used as planes; done(plane, r0, c0) receives the plane
// holding the result, whose cell (0, 0) is grid cell (r0, c0).
template <typename Done>
void DilateTile(const Source& src, int rows, int cols, const Rect& core, int m, int n, bool stepped,
                std::vector<double>* const (&work)[3], Done&& done)
{
    const int pad = m + n;
    // The tile and every cell within the element's reach of it: clipped to the grid, the elementary steps
    // clip there as on the whole grid, and a cell of the core never sees the tile's other edges.
    const Rect reach = Widened(core, pad, rows, cols);
    const auto step = [&] {
        const int planeRows = reach.r1 - reach.r0;
        const int planeCols = reach.c1 - reach.c0;
        const std::size_t size = static_cast<std::size_t>(planeRows) * static_cast<std::size_t>(planeCols);
        if (work[0]->size() < size) {
            work[0]->resize(size);
        }
        Plane tile{work[0]->data(), planeRows, planeCols};
        if (pad == 0) {
            for (int row = 0; row < planeRows; ++row) {
                const double* from = src.At(reach.r0 + row, reach.c0);
                std::copy(from, from + planeCols, tile.Row(row));
            }
        } else {
            // The first step reads src, so that the tile is not copied first.
            StepBuffers buffers(planeCols);
            StepInto<MaxOp>(src, reach, m > 0, tile, buffers);
        }
        for (int k = 1; k < m; ++k) {
            CrossStep<MaxOp>(tile, 1);
        }
        SquareTimes<MaxOp>(tile, m > 0 ? n : n - 1, 1);
        done(tile, reach.r0, reach.c0);
    };
    if (stepped || pad == 0) {
        step();
        return;
    }
    if (NarrowIsCheaper(core, reach, m, n)) {
        if (!NarrowOctagon(src, reach, core, m, n, work, done)) {
            // NaN makes the extremum depend on the order of comparisons: such a tile is stepped.
            step();
        }
        return;
    }
    // Running extrema: the core on a plane padded by the reach, with the grid's cells there or, as far as
    // the diamond reaches, -inf beyond the grid, as DilateOctagon pads the whole grid.
    const int coreRows = core.r1 - core.r0;
    const int coreCols = core.c1 - core.c0;
    const int top = std::min(pad, core.r0 + m);
    const int left = std::min(pad, core.c0 + m);
    const int planeRows = top + coreRows + std::min(pad, rows - core.r1 + m);
    const int planeCols = left + coreCols + std::min(pad, cols - core.c1 + m);
    const std::size_t planeSize = static_cast<std::size_t>(planeRows) * static_cast<std::size_t>(planeCols);
    for (std::vector<double>* plane : work) {
        if (plane->size() < planeSize) {
            plane->resize(planeSize);
        }
    }
    Plane current{work[0]->data(), planeRows, planeCols};
    Plane other{work[1]->data(), planeRows, planeCols};
    const Plane prefix{work[2]->data(), planeRows, planeCols};
    // Plane cell (0, 0) is grid cell (r0, c0).
    const int r0 = core.r0 - top;
    const int c0 = core.c0 - left;
    const int gridFrom = reach.c0 - c0;
    const int gridTo = gridFrom + (reach.c1 - reach.c0);
    int nan = 0;
    for (int pr = 0; pr < planeRows; ++pr) {
        double* row = current.Row(pr);
        const int r = r0 + pr;
        if (r < reach.r0 || r >= reach.r1) {
            std::fill(row, row + planeCols, kNothing);
            continue;
        }
        std::fill(row, row + gridFrom, kNothing);
        nan |= CopyRow(src.At(r, reach.c0), row + gridFrom, gridTo - gridFrom);
        std::fill(row + gridTo, row + planeCols, kNothing);
    }
    // NaN makes the extremum depend on the order of comparisons: such a tile is stepped.
    if (nan != 0) {
        step();
        return;
    }
    OctagonOnPlane(current, other, prefix, m, n, Rect{top, top + coreRows, left, left + coreCols}, 1);
    done(current, r0, c0);
}

} // namespace

void DilateOctagonTiles(const DoubleGrid& g, int crossSteps, int squareSteps, bool stepped, int threads,
                        TileScratch& scratch, const TileCells& sink)
{
    const int m = std::max(crossSteps, 0);
    const int n = std::max(squareSteps, 0);
    if (g.empty()) {
        return;
    }
    const int rows = g.rows();
    const int cols = g.cols();
    ForEachTile(Tiling(rows, cols, m + n, threads), threads, scratch,
                [&](TileScratch::Planes& planes, const Rect& core) {
                    std::vector<double>* const work[3] = {&planes[0], &planes[1], &planes[2]};
                    DilateTile(WholeGrid(g), rows, cols, core, m, n, stepped, work,
                               [&](const Plane& plane, int r0, int c0) {
                                   HandOver(plane, r0, c0, core, cols, sink);
                               });
                });
}

void DilateOctagonPairTiles(const DoubleGrid& e, bool erodeCross, const OctagonSteps& first,
                            const OctagonSteps& second, int threads, TileScratch& scratch,
                            const TilePairCells& sink)
{
    if (e.empty()) {
        return;
    }
    const int m1 = std::max(first.crossSteps, 0);
    const int n1 = std::max(first.squareSteps, 0);
    const int m2 = std::max(second.crossSteps, 0);
    const int n2 = std::max(second.squareSteps, 0);
    const int rows = e.rows();
    const int cols = e.cols();
    // The second dilation reads the erosion within its reach of the core, and that erosion is right
    // within one cell less than the cells copied (or up to the grid's edge).
    const int reachAll = std::max(m1 + n1, m2 + n2 + 1);
    const Tiling tiling(rows, cols, reachAll, threads);
    ForEachTile(tiling, threads, scratch, [&](TileScratch::Planes& planes, const Rect& core) {
        const Rect reach = Widened(core, reachAll, rows, cols);
        const int planeRows = reach.r1 - reach.r0;
        const int planeCols = reach.c1 - reach.c0;
        const std::size_t size = static_cast<std::size_t>(planeRows) * static_cast<std::size_t>(planeCols);
        if (planes[3].size() < size) {
            planes[3].resize(size);
        }
        // The next erosion of every copied cell; the elementary step clips at the grid's edge as
        // on the whole grid and is wrong only on the copy's other edges, which no core cell's
        // dilation reads.
        const Plane next{planes[3].data(), planeRows, planeCols};
        {
            StepBuffers buffers(planeCols);
            StepInto<MinOp>(WholeGrid(e), reach, erodeCross, next, buffers);
        }
        // The first opening stays in the plane that holds it while the second uses the other
        // planes.
        std::vector<double>* const work1[3] = {&planes[0], &planes[1], &planes[2]};
        Source open1{};
        DilateTile(WholeGrid(e), rows, cols, core, m1, n1, first.stepped, work1,
                   [&](const Plane& plane, int r0, int c0) {
                       open1 = Source{plane.data, plane.cols(), r0, c0};
                   });
        std::vector<double>* const spare = open1.data == planes[0].data() ? &planes[1] : &planes[0];
        std::vector<double>* const work2[3] = {spare, &planes[2], &planes[4]};
        const Source eroded{next.data, planeCols, reach.r0, reach.c0};
        DilateTile(eroded, rows, cols, core, m2, n2, second.stepped, work2,
                   [&](const Plane& plane, int r0, int c0) {
                       const int width = core.c1 - core.c0;
                       const bool contiguous =
                           open1.stride == width && eroded.stride == width && plane.cols() == width;
                       ForEachRun(core, cols, contiguous, [&](int r, std::size_t first, std::size_t count) {
                           sink(first, count, open1.At(r, core.c0), eroded.At(r, core.c0),
                                plane.Row(r - r0) + (core.c0 - c0));
                       });
                   });
    });
}

void OpenSquareWindowTiles(const DoubleGrid& g, int t, bool stepped, int threads, TileScratch& scratch,
                           const TileCells& sink)
{
    if (g.empty()) {
        return;
    }
    const int rows = g.rows();
    const int cols = g.cols();
    const int tt = std::max(t, 0);
    // The erosion reaches t cells, the dilation of its result t more.
    const int reachAll = static_cast<int>(std::min<long long>(2LL * tt, static_cast<long long>(rows) + cols));
    // A single pass of twice the profile's reach, when the filter holds the most: wide tiles would save
    // little time here and cost every thread three planes of nine times the reach squared.
    const Tiling tiling(rows, cols, reachAll, threads, false);
    ForEachTile(tiling, threads, scratch, [&](TileScratch::Planes& planes, const Rect& core) {
        const Rect reach = Widened(core, reachAll, rows, cols);
        bool nan = false;
        Plane tile = CopyRect(g, reach, planes[0], nan);
        if (stepped || nan || tt == 0) {
            SquareTimes<MinOp>(tile, tt, 1);
            SquareTimes<MaxOp>(tile, tt, 1);
            HandOver(tile, reach.r0, reach.c0, core, cols, sink);
            return;
        }
        const std::size_t size =
            static_cast<std::size_t>(tile.rows()) * static_cast<std::size_t>(tile.cols());
        for (int p = 1; p <= 2; ++p) {
            if (planes[p].size() < size) {
                planes[p].resize(size);
            }
        }
        const Plane other{planes[1].data(), tile.rows(), tile.cols()};
        const Plane prefix{planes[2].data(), tile.rows(), tile.cols()};
        // In tile coordinates: the core, and the cells whose erosion the core's dilation reads.
        const Rect inTile{core.r0 - reach.r0, core.r1 - reach.r0, core.c0 - reach.c0, core.c1 - reach.c0};
        const Rect eroded = Widened(inTile, tt, tile.rows(), tile.cols());
        // The column sweep of the erosion reads the row sweep of every row of the tile.
        RowWindow<MinOp>(tile, tile, tt, Rect{0, tile.rows(), eroded.c0, eroded.c1}, 1);
        LineWindow<MinOp>(tile, other, prefix, tt, 0, eroded, 1);
        RowWindow<MaxOp>(other, other, tt, Rect{eroded.r0, eroded.r1, inTile.c0, inTile.c1}, 1);
        LineWindow<MaxOp>(other, tile, prefix, tt, 0, inTile, 1);
        HandOver(tile, reach.r0, reach.c0, core, cols, sink);
    });
}

} // namespace plenmark::filter
