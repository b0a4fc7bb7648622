#include "surface/PitFilling.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "grid/CCoreException.h"
#include "grid/GridUtilities.h"
#include "surface/AreaOpening.h"
#include "surface/ErrorText.h"

namespace plenmark::surface {

using grid::CCoreException;

namespace {

constexpr double kLevelSteps = 2000.0;
constexpr const char* kStage = "Filling pits";

std::string FormatSize(int rows, int cols) { return std::to_string(rows) + " x " + std::to_string(cols); }

void CheckSameSize(int rows, int cols, int expectedRows, int expectedCols, const std::string& what)
{
    if (rows != expectedRows || cols != expectedCols) {
        throw CCoreException("Pit filling: " + what + " has " + FormatSize(rows, cols) + " cells; expected " +
                             FormatSize(expectedRows, expectedCols) + ".");
    }
}

void CheckParameters(double res, double p)
{
    if (!(res > 0.0)) {
        throw CCoreException("Pit filling: cell size " + FormatNumber(res) + "; expected a positive size.");
    }
    if (!(p >= 0.0)) {
        throw CCoreException("Pit filling: window " + FormatNumber(p) +
                             " cells; expected a number of cells of at least 0.");
    }
}

} // namespace

void QuantiseLevels(const DoubleGrid& d, DoubleGrid& q)
{
    if (q.rows() != d.rows() || q.cols() != d.cols()) {
        q.assign(d.rows(), d.cols(), 0.0);
    }
    if (d.empty()) {
        return;
    }
    const int rows = d.rows();
    const int cols = d.cols();
    double minimum = d[0][0];
    double maximum = d[0][0];
    for (int r = 0; r < rows; ++r) {
        const double* row = d[r];
        for (int c = 0; c < cols; ++c) {
            const double value = row[c];
            if (!std::isfinite(value)) {
                throw CCoreException("Pit filling: height " + FormatNumber(value) + " at row " +
                                     std::to_string(r) + ", column " + std::to_string(c) +
                                     " is not finite; expected finite heights.");
            }
            minimum = std::min(minimum, value);
            maximum = std::max(maximum, value);
        }
    }
    if (maximum == minimum) {
        grid::FillGrid(q, 0.0);
        return;
    }
    const double range = maximum - minimum;
    const double scale = kLevelSteps / range;
    if (!std::isfinite(range) || !std::isfinite(scale)) {
        throw CCoreException("Pit filling: the heights range from " + FormatNumber(minimum) + " to " +
                             FormatNumber(maximum) + "; expected a range that can be cut into " +
                             FormatNumber(kLevelSteps) + " finite steps.");
    }
    for (int r = 0; r < rows; ++r) {
        const double* in = d[r];
        double* out = q[r];
        for (int c = 0; c < cols; ++c) {
            out[c] = std::trunc((in[c] - minimum) * scale);
        }
    }
}

void FillPits(const DoubleGrid& s, double res, DoubleGrid& d, IntGrid& f, double p,
              const grid::Progress& progress)
{
    CheckParameters(res, p);
    CheckSameSize(d.rows(), d.cols(), s.rows(), s.cols(), "the filled grid");
    CheckSameSize(f.rows(), f.cols(), s.rows(), s.cols(), "the flag grid");
    if (s.empty()) {
        return;
    }
    progress(kStage, 0.0);

    // Pits of the surface are peaks of its negation, i.e. small branches of the max-tree.
    DoubleGrid q(s.rows(), s.cols(), 0.0);
    grid::NegateGrid(d);
    QuantiseLevels(d, q);
    // The area opening of the max-tree, by a bucket-queue flood that gives the tree's result.
    AreaOpening(q, d, std::trunc(std::min(p, 5000.0 / (res * res))), d);
    grid::NegateGrid(d);
    progress(kStage, 0.7);

    const double depthThreshold = std::min(std::max(2.0 * res, 1.0), 5.0);
    const int rows = s.rows();
    const int cols = s.cols();
    for (int r = 0; r < rows; ++r) {
        const double* original = s[r];
        double* filled = d[r];
        int* flags = f[r];
        for (int c = 0; c < cols; ++c) {
            if (filled[c] - original[c] > depthThreshold) {
                flags[c] = 1;
            } else {
                filled[c] = original[c];
            }
        }
    }
}

std::size_t PrepareSurface(DoubleGrid& surface, IntGrid& labels, Point3DGrid& xyz, double res, double p,
                           const grid::Progress& progress)
{
    CheckParameters(res, p);
    CheckSameSize(surface.rows(), surface.cols(), xyz.rows(), xyz.cols(), "the surface");
    const DoubleGrid& s = surface;
    DoubleGrid d = s;
    IntGrid f(s.rows(), s.cols(), 0);
    FillPits(s, res, d, f, p, progress);

    // Local-minimum check. A window wider than the grid is the whole grid, so t is capped there
    // before it becomes an int.
    const int rows = s.rows();
    const int cols = s.cols();
    const double windowCap = static_cast<double>(std::max(rows, cols));
    const int t = static_cast<int>(std::min(std::trunc(p), windowCap));
    std::size_t raised = 0;
    for (int r = 0; r < rows; ++r) {
        progress(kStage, 0.7 + 0.3 * r / rows);
        for (int c = 0; c < cols; ++c) {
            if (f[r][c] == 0) {
                continue;
            }
            // The window minimum K is below the unfilled height exactly when some window cell is;
            // d is read as reset so far by this sweep.
            const double unfilled = s[r][c];
            const int rowEnd = std::min(rows - 1, r + t);
            const int colBegin = std::max(0, c - t);
            const int colEnd = std::min(cols - 1, c + t);
            bool lowerNearby = false;
            for (int wr = std::max(0, r - t); wr <= rowEnd && !lowerNearby; ++wr) {
                const double* row = d[wr];
                for (int wc = colBegin; wc <= colEnd; ++wc) {
                    if (row[wc] < unfilled) {
                        lowerNearby = true;
                        break;
                    }
                }
            }
            if (lowerNearby) {
                d[r][c] = unfilled;
                f[r][c] = 0;
            } else {
                ++raised;
            }
        }
    }
    progress(kStage, 1.0);

    labels = std::move(f);
    surface = std::move(d);
    grid::CopyGridToZ(surface, xyz);
    return raised;
}

} // namespace plenmark::surface
