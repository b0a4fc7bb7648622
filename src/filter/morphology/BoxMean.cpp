#include "filter/Morphology.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter/RepeatedAddition.h"
#include "grid/ParallelFor.h"

namespace plenmark::filter {

namespace {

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

} // namespace

void BoxMean(DoubleGrid& grid, int radius, const grid::WorkOptions& work)
{
    if (radius <= 0 || grid.empty()) {
        return;
    }
    const int rows = grid.rows();
    const int cols = grid.cols();

    // Row pass in place: one running sum per row, in the row's order, from a copy of the row.
    grid::ParallelFor(work.threads, static_cast<std::size_t>(rows), [&](std::size_t begin, std::size_t end) {
        std::vector<double> copy(static_cast<std::size_t>(cols));
        const double* in = copy.data();
        for (int r = static_cast<int>(begin); r < static_cast<int>(end); ++r) {
            double* out = grid[r];
            std::copy(out, out + cols, copy.begin());
            double sum = WindowStart(in, 1, cols, radius);
            out[0] = sum;
            for (int i = 0; i + 1 < cols; ++i) {
                sum -= in[std::max(i - radius, 0)];
                sum += in[std::min<long long>(static_cast<long long>(i) + 1 + radius, cols - 1)];
                out[i + 1] = sum;
            }
        }
    });

    // Column pass in place: the columns of a band advance together, row by row, each with its own running
    // sum in the same order as a walk down that column. A row's row sums are needed until the window has
    // left it, radius rows after it is written, so they wait in a ring of radius + 1 rows instead of a second
    // grid. The divisor is in double: (2 radius + 1)^2 overflows an int for radius above 23170.
    const double w = 2.0 * radius + 1.0;
    const double divisor = w * w;
    const int ringRows = static_cast<int>(std::min<long long>(static_cast<long long>(radius) + 1, rows));
    std::vector<double> ring(static_cast<std::size_t>(ringRows) * static_cast<std::size_t>(cols));
    const auto ringRow = [&](int r) {
        return ring.data() + static_cast<std::size_t>(r % ringRows) * static_cast<std::size_t>(cols);
    };
    std::vector<double> columnSums(static_cast<std::size_t>(cols));
    double* const sum = columnSums.data();
    grid::ParallelFor(work.threads, static_cast<std::size_t>(cols), [&](std::size_t begin, std::size_t end) {
        const int c0 = static_cast<int>(begin);
        const int c1 = static_cast<int>(end);
        ColumnWindowStart(grid, radius, c0, c1, sum);
        for (int r = 0; r < rows; ++r) {
            double* out = grid[r];
            std::copy(out + c0, out + c1, ringRow(r) + c0);
            for (int c = c0; c < c1; ++c) {
                out[c] = sum[c] / divisor;
            }
            if (r + 1 < rows) {
                // The leaving row is written already (its sums are in the ring), the entering one not yet.
                const double* leaving = ringRow(std::max(r - radius, 0));
                const double* entering = grid[static_cast<int>(
                    std::min<long long>(static_cast<long long>(r) + 1 + radius, rows - 1))];
                for (int c = c0; c < c1; ++c) {
                    sum[c] -= leaving[c];
                    sum[c] += entering[c];
                }
            }
        }
    });
}

} // namespace plenmark::filter
