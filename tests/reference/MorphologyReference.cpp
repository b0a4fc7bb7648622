#include "reference/MorphologyReference.h"

#include <algorithm>
#include <vector>

namespace plenmark::filter::reference {

namespace {

struct MinOp {
    static double Apply(double a, double b) { return std::min(a, b); }
};
struct MaxOp {
    static double Apply(double a, double b) { return std::max(a, b); }
};

// out[i] = op over in[i - 1], in[i], in[i + 1] (in that order), taking only indices in 0 ... n - 1.
// stride is the distance between successive elements.
template <typename Op> double Combine3(const double* in, int i, int n, int stride)
{
    double v = i > 0 ? Op::Apply(in[(i - 1) * stride], in[i * stride]) : in[i * stride];
    if (i + 1 < n) {
        v = Op::Apply(v, in[(i + 1) * stride]);
    }
    return v;
}

template <typename Op> void RowPass(const DoubleGrid& g, DoubleGrid& h)
{
    const int cols = g.cols();
    for (int r = 0; r < g.rows(); ++r) {
        for (int c = 0; c < cols; ++c) {
            h[r][c] = Combine3<Op>(g[r], c, cols, 1);
        }
    }
}

template <typename Op> void SquareStep(DoubleGrid& g, DoubleGrid& h)
{
    RowPass<Op>(g, h);
    const int rows = g.rows();
    const int cols = g.cols();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            g[r][c] = Combine3<Op>(h.data() + c, r, rows, cols);
        }
    }
}

template <typename Op> void CrossStep(DoubleGrid& g)
{
    DoubleGrid h(g.rows(), g.cols());
    RowPass<Op>(g, h);
    DoubleGrid out(g.rows(), g.cols());
    const int rows = g.rows();
    const int cols = g.cols();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            double v = r > 0 ? Op::Apply(g[r - 1][c], h[r][c]) : h[r][c];
            if (r + 1 < rows) {
                v = Op::Apply(v, g[r + 1][c]);
            }
            out[r][c] = v;
        }
    }
    g = out;
}

template <typename Op> void SquareTimes(DoubleGrid& g, int t)
{
    if (t <= 0 || g.empty()) {
        return;
    }
    DoubleGrid h(g.rows(), g.cols());
    for (int k = 0; k < t; ++k) {
        SquareStep<Op>(g, h);
    }
}

int Clamp(long long i, int n) { return static_cast<int>(std::clamp<long long>(i, 0, n - 1)); }

// Running sums over one line of n values spaced by stride, window radius s. Each sum, divided by
// divisor when divide is set, is written to out at the same spacing.
void LineSums(const double* in, double* out, int n, std::ptrdiff_t stride, int s, bool divide, double divisor,
              std::vector<double>& ring)
{
    ring.assign(2 * static_cast<std::size_t>(s) + 1, 0.0);
    double sum = 0.0;
    for (long long d = -s; d <= s; ++d) {
        const double v = in[Clamp(d, n) * stride];
        ring[static_cast<std::size_t>(d + s)] = v;
        sum += v;
    }
    out[0] = divide ? sum / divisor : sum;
    std::size_t oldest = 0;
    for (int i = 0; i + 1 < n; ++i) {
        // The ring holds the window's values; its oldest entry is the value at clamp(i - s).
        const double v = in[Clamp(static_cast<long long>(i) + 1 + s, n) * stride];
        sum -= ring[oldest];
        sum += v;
        ring[oldest] = v;
        oldest = oldest + 1 == ring.size() ? 0 : oldest + 1;
        out[(i + 1) * stride] = divide ? sum / divisor : sum;
    }
}

} // namespace

void ErodeSquare(DoubleGrid& g) { SquareTimes<MinOp>(g, 1); }
void DilateSquare(DoubleGrid& g) { SquareTimes<MaxOp>(g, 1); }
void ErodeCross(DoubleGrid& g)
{
    if (!g.empty()) {
        CrossStep<MinOp>(g);
    }
}
void DilateCross(DoubleGrid& g)
{
    if (!g.empty()) {
        CrossStep<MaxOp>(g);
    }
}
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
    std::vector<double> ring;
    for (int r = 0; r < rows; ++r) {
        LineSums(g[r], h[r], cols, 1, s, false, 1.0, ring);
    }
    // The divisor in double: (2s + 1)^2 overflows an int for s above 23170.
    const double w = 2.0 * s + 1.0;
    const double divisor = w * w;
    for (int c = 0; c < cols; ++c) {
        LineSums(h.data() + c, g.data() + c, rows, cols, s, true, divisor, ring);
    }
}

} // namespace plenmark::filter::reference
