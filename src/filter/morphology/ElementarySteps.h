#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter/morphology/Plane.h"
#include "grid/ParallelFor.h"
#include "grid/WorkOptions.h"

// Private to the morphology library (filter/morphology/): the rest of the program includes
// filter/Morphology.h only.
namespace plenmark::filter::morphology {

// The elementary steps of the square and the cross, on any grid-like G: rows(), cols(), empty() and
// operator[](row) giving a row's cells (a DoubleGrid, a Plane, or a rectangle of one).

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
inline constexpr int kFewRows = 4;

inline bool HasFewRows(int rows, int cols) { return rows <= kFewRows && rows < cols; }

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
template <typename Op, typename G> bool FewRowsStep(G& g, bool cross, const grid::WorkOptions& work)
{
    const int rows = g.rows();
    const int cols = g.cols();
    const std::size_t count = static_cast<std::size_t>(std::clamp(work.threads, 1, cols));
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

template <typename Op, typename G> void CrossStep(G& g, const grid::WorkOptions& work)
{
    if (g.empty()) {
        return;
    }
    if (HasFewRows(g.rows(), g.cols())) {
        FewRowsStep<Op>(g, true, work);
        return;
    }
    const int cols = g.cols();
    StepBands bands(g.rows(), cols, work.threads);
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
template <typename Op, typename G> void SquareTimes(G& g, int t, const grid::WorkOptions& work)
{
    if (t <= 0 || g.empty()) {
        return;
    }
    if (HasFewRows(g.rows(), g.cols())) {
        for (int k = 0; k < t; ++k) {
            if (!FewRowsStep<Op>(g, false, work)) {
                return;
            }
        }
        return;
    }
    StepBands bands(g.rows(), g.cols(), work.threads);
    std::vector<StepBuffers> buffers(bands.Count(), StepBuffers(g.cols()));
    for (int k = 0; k < t; ++k) {
        if (!SquareStep<Op, G>(g, bands, buffers)) {
            return;
        }
    }
}

// Two elementary steps of g in place (each the cross when its flag is set, else the square), on one
// thread in a single sweep: each row is read and written once for both, with the first step's rows kept
// in a ring of three. Every cell is made by the same operations in the same order as by the two steps one
// after the other (CrossStep, or SquareTimes once). Grids of few rows or one column, whose steps take
// other paths, and more than one thread take the two steps.
template <typename Op, typename G>
void TwoSteps(G& g, bool firstCross, bool secondCross, const grid::WorkOptions& work)
{
    if (g.empty()) {
        return;
    }
    const int rows = g.rows();
    const int cols = g.cols();
    const auto oneStep = [&](bool cross) {
        if (cross) {
            CrossStep<Op>(g, work);
        } else {
            SquareTimes<Op>(g, 1, work);
        }
    };
    if (work.threads > 1 || cols == 1 || rows < 3 || HasFewRows(rows, cols)) {
        oneStep(firstCross);
        oneStep(secondCross);
        return;
    }
    const auto n = static_cast<std::size_t>(cols);
    std::vector<double> store(10 * n);
    // Slot x % 3 of a ring of rows: the row passes of the grid's row x (a first square step), the first
    // step's row x, and its row pass (a second square step).
    const auto ring = [&](int which, int x) {
        return store.data() + static_cast<std::size_t>(3 * which + x % 3) * n;
    };
    const auto gridPass = [&](int x) { return ring(0, x); };
    const auto first = [&](int x) { return ring(1, x); };
    const auto firstPass = [&](int x) { return ring(2, x); };
    double* const horizontal = store.data() + 9 * n;
    // Makes the first step's row x; the grid's rows x - 1 ... x + 1 are still unchanged.
    const auto makeFirst = [&](int x) {
        const bool hasAbove = x > 0;
        const bool hasBelow = x + 1 < rows;
        if (firstCross) {
            RowPass<Op>(g[x], horizontal, cols);
            ColumnPass<Op>(hasAbove ? g[x - 1] : nullptr, horizontal, hasBelow ? g[x + 1] : nullptr, first(x),
                           cols);
        } else {
            if (hasBelow) {
                RowPass<Op>(g[x + 1], gridPass(x + 1), cols);
            }
            ColumnPass<Op>(hasAbove ? gridPass(x - 1) : nullptr, gridPass(x),
                           hasBelow ? gridPass(x + 1) : nullptr, first(x), cols);
        }
        if (!secondCross) {
            RowPass<Op>(first(x), firstPass(x), cols);
        }
    };
    if (!firstCross) {
        RowPass<Op>(g[0], gridPass(0), cols);
    }
    makeFirst(0);
    for (int r = 0; r < rows; ++r) {
        if (r + 1 < rows) {
            makeFirst(r + 1);
        }
        const bool hasAbove = r > 0;
        const bool hasBelow = r + 1 < rows;
        if (secondCross) {
            RowPass<Op>(first(r), horizontal, cols);
            ColumnPass<Op>(hasAbove ? first(r - 1) : nullptr, horizontal, hasBelow ? first(r + 1) : nullptr,
                           g[r], cols);
        } else {
            ColumnPass<Op>(hasAbove ? firstPass(r - 1) : nullptr, firstPass(r),
                           hasBelow ? firstPass(r + 1) : nullptr, g[r], cols);
        }
    }
}

} // namespace plenmark::filter::morphology
