#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "filter/morphology/Plane.h"
#include "grid/ParallelFor.h"
#include "grid/WorkOptions.h"

// Private to the morphology library (filter/morphology/): the rest of the program includes
// filter/Morphology.h only.
namespace plenmark::filter::morphology {

// Whether one of the count values is NaN, which makes an extremum depend on the order of comparisons: the
// running method needs a grid without.
bool HasNaN(const double* values, std::size_t count, const grid::WorkOptions& work);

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
void RowWindow(const Plane& in, const Plane& out, int k, const Rect& region, const grid::WorkOptions& work)
{
    const int cols = in.cols();
    const int rowCount = region.r1 - region.r0;
    grid::ParallelFor(work.threads, static_cast<std::size_t>(rowCount), [&](std::size_t b, std::size_t e) {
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
// block at once, while both are still in the cache, rather than after every prefix of the plane; Step
// makes one block's suffixes, so that a pass can follow another band by band.
// prepare(r0, r1) makes rows r0 ... r1 - 1 of in ready; it is called for every row once, in order, for
// each row before its first read (on one thread just before, so that the row is still in the cache).
template <typename Op> class LineWindowPass {
public:
    using Prepare = std::function<void(int, int)>;

    LineWindowPass(const Plane& in, const Plane& out, const Plane& prefix, int k, int shift,
                   const Rect& region, Prepare prepare = {})
        : m_in(in), m_out(out), m_prefix(prefix), m_k(k), m_shift(shift), m_region(region),
          m_prepare(std::move(prepare)), m_rows(in.rows()), m_cols(in.cols()), m_block(2 * k + 1),
          // Columns whose prefixes or suffixes a window of the region reaches, through its whole block.
          m_c0(std::max(region.c0 - k * std::abs(shift), 0)),
          m_c1(std::min(region.c1 + k * std::abs(shift), in.cols())),
          // Prefixes of the blocks holding rows region.r0 + k ... region.r1 - 1 + k.
          m_firstPrefix(std::min(region.r0 + k, m_rows - 1) / m_block),
          m_lastPrefix(std::min(region.r1 - 1 + k, m_rows - 1) / m_block),
          // Suffixes of the blocks holding rows region.r0 - k ... region.r1 - 1 - k.
          m_firstSuffix(std::max(region.r0 - k, 0) / m_block),
          m_lastSuffix(std::max(region.r1 - 1 - k, 0) / m_block), m_nextPrefix(m_firstPrefix),
          m_nextSuffix(m_firstSuffix)
    {
    }

    // The whole pass.
    void Run(const grid::WorkOptions& work)
    {
        if (work.threads <= 1) {
            while (!Done()) {
                Step();
            }
            Finish();
            return;
        }
        ReadyTo(m_rows);
        grid::ParallelFor(work.threads, static_cast<std::size_t>(m_lastPrefix - m_firstPrefix + 1),
                          [&](std::size_t b, std::size_t e) {
                              for (int blk = m_firstPrefix + static_cast<int>(b);
                                   blk < m_firstPrefix + static_cast<int>(e); ++blk) {
                                  PrefixBlock(blk);
                              }
                          });
        m_nextPrefix = m_lastPrefix + 1;
        grid::ParallelFor(work.threads, static_cast<std::size_t>(m_lastSuffix - m_firstSuffix + 1),
                          [&](std::size_t b, std::size_t e) {
                              std::vector<double> store(static_cast<std::size_t>(m_cols) * 2);
                              for (int blk = m_firstSuffix + static_cast<int>(b);
                                   blk < m_firstSuffix + static_cast<int>(e); ++blk) {
                                  SuffixBlock(blk, store.data());
                              }
                          });
        m_nextSuffix = m_lastSuffix + 1;
        Finish();
    }

    // Whether every block's suffixes are made.
    bool Done() const { return m_nextSuffix > m_lastSuffix; }

    // One thread: the next block's suffixes, after the prefixes they read.
    void Step()
    {
        for (; m_nextPrefix <= std::min(m_nextSuffix + 1, m_lastPrefix); ++m_nextPrefix) {
            PrefixBlock(m_nextPrefix);
        }
        if (m_store.empty()) {
            m_store.resize(static_cast<std::size_t>(m_cols) * 2);
        }
        SuffixBlock(m_nextSuffix++, m_store.data());
    }

    // After the last Step: the prefixes no suffix read, the rows above the first window and the rows
    // not read. Once only.
    void Finish()
    {
        if (m_finished) {
            return;
        }
        m_finished = true;
        for (; m_nextPrefix <= m_lastPrefix; ++m_nextPrefix) {
            PrefixBlock(m_nextPrefix);
        }
        // shift 0 only: rows whose window starts above row 0 take the prefix of row r + k (clipped at the
        // end).
        const Rect& region = m_region;
        for (int r = region.r0; r < std::min(region.r1, region.r0 + std::max(0, m_k - region.r0)); ++r) {
            const double* pre = m_prefix.Row(std::min(r + m_k, m_rows - 1));
            std::copy(pre + region.c0, pre + region.c1, m_out.Row(r) + region.c0);
        }
        // The rows no window read, so that in ends as with the passes one after the other.
        ReadyTo(m_rows);
    }

    // The lowest row of in, out or prefix that the rest of the pass reads or writes; the plane's rows once
    // it is finished.
    int LowestTouched() const
    {
        if (m_finished) {
            return m_rows;
        }
        if (m_region.r0 < m_k) {
            // The rows above the first window are written last.
            return 0;
        }
        return std::min(m_nextSuffix, m_nextPrefix) * m_block;
    }

private:
    void ReadyTo(int end)
    {
        if (end > m_ready) {
            if (m_prepare) {
                m_prepare(m_ready, end);
            }
            m_ready = end;
        }
    }

    void PrefixBlock(int blk)
    {
        const int shift = m_shift;
        const int c0 = m_c0;
        const int c1 = m_c1;
        const int begin = blk * m_block;
        const int end = std::min(begin + m_block, m_rows);
        ReadyTo(end);
        for (int r = begin; r < end; ++r) {
            const double* src = m_in.Row(r);
            double* dst = m_prefix.Row(r);
            if (r == begin) {
                std::copy(src + c0, src + c1, dst + c0);
                continue;
            }
            // A line that enters the columns here starts afresh.
            const double* above = m_prefix.Row(r - 1);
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
    }

    // The suffixes of one block, each combined at once with the prefix k rows further on, which lies in
    // the same block or the next: out[x + k] = op(suffix[x], prefix[x + 2k]). store holds two rows.
    void SuffixBlock(int blk, double* store)
    {
        const int k = m_k;
        const int shift = m_shift;
        const int rows = m_rows;
        const int block = m_block;
        const int c0 = m_c0;
        const int c1 = m_c1;
        const Rect& region = m_region;
        double* suffix = store;
        double* below = store + m_cols;
        const int begin = blk * block;
        const int end = std::min(begin + block, rows);
        ReadyTo(end);
        const int ks = k * shift;
        for (int x = end - 1; x >= begin; --x) {
            const double* src = m_in.Row(x);
            const int r = x + k;
            const bool inRegion = r >= region.r0 && r < region.r1;
            const int ahead = x + 2 * k;
            // Where the row's output is made from this suffix row and a prefix row, the suffix of column c
            // goes into output column c + ks at once: the suffix row is written and read in one loop.
            const bool fused = inRegion && ahead < rows;
            const int a = fused ? region.c0 - ks : c1;
            const int b = fused ? region.c1 - ks : c1;
            double* const dst = inRegion ? m_out.Row(r) : nullptr;
            const double* const pre = fused ? m_prefix.Row(ahead) + 2 * ks : nullptr;
            const auto combine = [&](int lo, int hi) {
                for (int c = lo; c < hi; ++c) {
                    dst[c + ks] = Op::Apply(suffix[c], pre[c]);
                }
            };
            if (x == end - 1) {
                std::copy(src + c0, src + c1, suffix + c0);
                if (fused) {
                    combine(a, b);
                }
            } else {
                const int from = shift < 0 ? c0 + 1 : c0;
                const int to = shift > 0 ? c1 - 1 : c1;
                if (from > c0) {
                    suffix[c0] = src[c0];
                }
                if (to < c1) {
                    suffix[c1 - 1] = src[c1 - 1];
                }
                const int lo = std::clamp(a, from, to);
                const int hi = std::clamp(b, lo, to);
                for (int c = from; c < lo; ++c) {
                    suffix[c] = Op::Apply(below[c + shift], src[c]);
                }
                for (int c = lo; c < hi; ++c) {
                    const double v = Op::Apply(below[c + shift], src[c]);
                    suffix[c] = v;
                    dst[c + ks] = Op::Apply(v, pre[c]);
                }
                for (int c = hi; c < to; ++c) {
                    suffix[c] = Op::Apply(below[c + shift], src[c]);
                }
                // Output columns whose suffix lies outside from ... to - 1 (an edge cell), if any.
                if (fused) {
                    combine(a, std::min(lo, b));
                    combine(std::max(hi, a), b);
                }
            }
            if (inRegion && !fused) {
                // shift 0 only: past the last row the window is clipped there.
                const double* last = m_prefix.Row(rows - 1);
                const bool sameBlock = x / block == (rows - 1) / block;
                for (int c = region.c0; c < region.c1; ++c) {
                    dst[c] =
                        !sameBlock ? Op::Apply(suffix[c], last[c]) : (x % block == 0 ? last[c] : suffix[c]);
                }
            }
            std::swap(suffix, below);
        }
    }

    Plane m_in;
    Plane m_out;
    Plane m_prefix;
    int m_k;
    int m_shift;
    Rect m_region;
    Prepare m_prepare;
    int m_rows;
    int m_cols;
    int m_block;
    int m_c0;
    int m_c1;
    int m_firstPrefix;
    int m_lastPrefix;
    int m_firstSuffix;
    int m_lastSuffix;
    int m_nextPrefix;
    int m_nextSuffix;
    int m_ready = 0;
    bool m_finished = false;
    std::vector<double> m_store;
};

// The pass of LineWindowPass at once.
template <typename Op>
void LineWindow(const Plane& in, const Plane& out, const Plane& prefix, int k, int shift, const Rect& region,
                const grid::WorkOptions& work)
{
    LineWindowPass<Op>(in, out, prefix, k, shift, region).Run(work);
}

// The (2k + 1) x (2k + 1) square window in two sweeps: RowWindow of the rows and columns of rowRegion of
// in, in place, then LineWindow with shift 0 into out for the cells of region. On one thread each row's
// row sweep is made just before the column sweep first reads it, so that the plane is read from memory
// once for both.
template <typename Op>
void RowThenColumnWindow(const Plane& in, const Plane& out, const Plane& prefix, int k, const Rect& rowRegion,
                         const Rect& region, const grid::WorkOptions& work)
{
    if (work.threads > 1) {
        RowWindow<Op>(in, in, k, rowRegion, work);
        LineWindow<Op>(in, out, prefix, k, 0, region, work);
        return;
    }
    const int cols = in.cols();
    std::vector<double> rowPrefix(static_cast<std::size_t>(cols));
    std::vector<double> rowSuffix(static_cast<std::size_t>(cols));
    LineWindowPass<Op>(in, out, prefix, k, 0, region, [&](int r0, int r1) {
        for (int r = std::max(r0, rowRegion.r0); r < std::min(r1, rowRegion.r1); ++r) {
            SlideAlong<Op>(in.Row(r), cols, k, rowRegion.c0, rowRegion.c1, in.Row(r) + rowRegion.c0,
                           rowPrefix.data(), rowSuffix.data());
        }
    }).Run(work);
}

// LineWindow with shift +1 of plane into mid for the cells of first, then with shift -1 of mid back into
// plane for the cells of second. On one thread the second pass follows the first band by band, a block
// behind every row the first still reads or writes, so that each row is read from memory once for both;
// the planes end as with the passes one after the other.
template <typename Op>
void DiagonalWindows(const Plane& plane, const Plane& mid, const Plane& prefix, int k, const Rect& first,
                     const Rect& second, const grid::WorkOptions& work)
{
    if (work.threads > 1) {
        LineWindow<Op>(plane, mid, prefix, k, 1, first, work);
        LineWindow<Op>(mid, plane, prefix, k, -1, second, work);
        return;
    }
    LineWindowPass<Op> ahead(plane, mid, prefix, k, 1, first);
    const int block = 2 * k + 1;
    LineWindowPass<Op>(mid, plane, prefix, k, -1, second, [&](int, int end) {
        // The rows the second pass touches next lie below end + k; the first stays a block past them.
        while (ahead.LowestTouched() < std::min(end + block, plane.rows())) {
            if (ahead.Done()) {
                ahead.Finish();
            } else {
                ahead.Step();
            }
        }
    }).Run(work);
}

} // namespace plenmark::filter::morphology
