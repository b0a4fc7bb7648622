#include "filter/morphology/RunningExtrema.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "filter/Morphology.h"
#include "filter/morphology/ElementarySteps.h"
#include "grid/ParallelFor.h"

namespace plenmark::filter {

namespace morphology {

bool HasNaN(const double* values, std::size_t count, const grid::WorkOptions& work)
{
    const std::size_t parts =
        std::min(static_cast<std::size_t>(std::max(work.threads, 1)), std::max<std::size_t>(count, 1));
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

} // namespace morphology

using namespace morphology;

namespace {

// The (2t + 1)^2 square window clipped to the grid, as one row and one column sweep of the running
// method.
template <typename Op> void SquareWindow(DoubleGrid& g, int t, const grid::WorkOptions& work)
{
    if (t <= 0 || g.empty()) {
        return;
    }
    if (HasNaN(g.data(), g.size(), work)) {
        SquareTimes<Op>(g, t, work);
        return;
    }
    const int rows = g.rows();
    const int cols = g.cols();
    const Plane plane{g.data(), rows, cols};
    const Rect all{0, rows, 0, cols};
    std::vector<double> prefix(g.size());
    std::vector<double> out(g.size());
    RowThenColumnWindow<Op>(plane, Plane{out.data(), rows, cols}, Plane{prefix.data(), rows, cols}, t, all,
                            all, work);
    std::copy(out.begin(), out.end(), g.begin());
}

} // namespace

void ErodeSquareWindow(DoubleGrid& grid, int steps, const grid::WorkOptions& work)
{
    SquareWindow<MinOp>(grid, steps, work);
}
void DilateSquareWindow(DoubleGrid& grid, int steps, const grid::WorkOptions& work)
{
    SquareWindow<MaxOp>(grid, steps, work);
}

} // namespace plenmark::filter
