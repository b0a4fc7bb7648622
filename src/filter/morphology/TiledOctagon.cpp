#include "filter/Morphology.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "filter/morphology/ElementarySteps.h"
#include "filter/morphology/Octagon.h"
#include "filter/morphology/Plane.h"
#include "filter/morphology/RunningExtrema.h"
#include "filter/morphology/Tiling.h"

namespace plenmark::filter {

using namespace morphology;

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
    // A tile is worked on by the one thread that took it.
    const grid::WorkOptions oneThread;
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
            CrossStep<MaxOp>(tile, oneThread);
        }
        SquareTimes<MaxOp>(tile, m > 0 ? n : n - 1, oneThread);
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
    OctagonOnPlane(current, other, prefix, m, n, Rect{top, top + coreRows, left, left + coreCols}, oneThread);
    done(current, r0, c0);
}

} // namespace

void DilateOctagonTiles(const DoubleGrid& grid, int crossSteps, int squareSteps, bool stepped,
                        TileScratch& scratch, const TileCells& sink, const grid::WorkOptions& work)
{
    const int m = std::max(crossSteps, 0);
    const int n = std::max(squareSteps, 0);
    if (grid.empty()) {
        return;
    }
    const int rows = grid.rows();
    const int cols = grid.cols();
    ForEachTile(Tiling(rows, cols, m + n, work.threads), work.threads, scratch,
                [&](TileScratch::Planes& planes, const Rect& core) {
                    std::vector<double>* const tilePlanes[3] = {&planes[0], &planes[1], &planes[2]};
                    DilateTile(WholeGrid(grid), rows, cols, core, m, n, stepped, tilePlanes,
                               [&](const Plane& plane, int r0, int c0) {
                                   HandOver(plane, r0, c0, core, cols, sink);
                               });
                });
}

void DilateOctagonPairTiles(const DoubleGrid& erosion, bool erodeCross, const OctagonSteps& first,
                            const OctagonSteps& second, TileScratch& scratch, const TilePairCells& sink,
                            const grid::WorkOptions& work)
{
    if (erosion.empty()) {
        return;
    }
    const int m1 = std::max(first.crossSteps, 0);
    const int n1 = std::max(first.squareSteps, 0);
    const int m2 = std::max(second.crossSteps, 0);
    const int n2 = std::max(second.squareSteps, 0);
    const int rows = erosion.rows();
    const int cols = erosion.cols();
    // The second dilation reads the erosion within its reach of the core, and that erosion is right
    // within one cell less than the cells copied (or up to the grid's edge).
    const int reachAll = std::max(m1 + n1, m2 + n2 + 1);
    const Tiling tiling(rows, cols, reachAll, work.threads);
    ForEachTile(tiling, work.threads, scratch, [&](TileScratch::Planes& planes, const Rect& core) {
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
            StepInto<MinOp>(WholeGrid(erosion), reach, erodeCross, next, buffers);
        }
        // The first opening stays in the plane that holds it while the second uses the other
        // planes.
        std::vector<double>* const work1[3] = {&planes[0], &planes[1], &planes[2]};
        Source open1{};
        DilateTile(WholeGrid(erosion), rows, cols, core, m1, n1, first.stepped, work1,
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

} // namespace plenmark::filter
