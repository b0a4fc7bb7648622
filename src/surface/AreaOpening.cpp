#include "surface/AreaOpening.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "grid/CCoreException.h"
#include "surface/CMaxTree.h"
#include "surface/ErrorText.h"

namespace plenmark::surface {

using grid::CCoreException;

namespace {

struct Component {
    std::int32_t parent = -1;
    double area = 0.0;
    double value = 0.0;
};

} // namespace

std::vector<std::int32_t> WholeLevels(const DoubleGrid& level, int& levelCount)
{
    if (level.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw CCoreException("Area opening: " + std::to_string(level.size()) + " cells; expected at most " +
                             std::to_string(std::numeric_limits<std::int32_t>::max()) + ".");
    }
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    for (int r = 0; r < level.rows(); ++r) {
        for (int c = 0; c < level.cols(); ++c) {
            const double v = level[r][c];
            if (!std::isfinite(v) || std::trunc(v) != v) {
                throw CCoreException("Area opening: level " + FormatNumber(v) + " at row " +
                                     std::to_string(r) + ", column " + std::to_string(c) +
                                     " is not a finite whole number; expected whole-number levels.");
            }
            minimum = std::min(minimum, v);
            maximum = std::max(maximum, v);
        }
    }
    if (!(maximum - minimum <= CMaxTree::kLevelCount - 1)) {
        throw CCoreException("Area opening: the levels span " + FormatNumber(maximum - minimum) +
                             "; expected a span of at most " + std::to_string(CMaxTree::kLevelCount - 1) +
                             ".");
    }
    levelCount = static_cast<int>(maximum - minimum) + 1;
    std::vector<std::int32_t> shifted(level.size());
    for (std::size_t i = 0; i < shifted.size(); ++i) {
        shifted[i] = static_cast<std::int32_t>(level.data()[i] - minimum);
    }
    return shifted;
}

void AreaOpening(const DoubleGrid& level, const DoubleGrid& value, double threshold, DoubleGrid& out)
{
    if (level.empty()) {
        throw CCoreException("Area opening: the level grid has no cells; expected at least one cell.");
    }
    if (value.rows() != level.rows() || value.cols() != level.cols()) {
        throw CCoreException("Area opening: the value grid has " + std::to_string(value.rows()) + " x " +
                             std::to_string(value.cols()) + " cells; expected those of the level grid.");
    }
    const int rows = level.rows();
    const int cols = level.cols();
    int levelCount = 0;
    const std::vector<std::int32_t> levels = WholeLevels(level, levelCount);

    // One stack per level, each in its own stretch of one array: every cell enters exactly one stack once.
    std::vector<std::int32_t> top(static_cast<std::size_t>(levelCount) + 1, 0);
    for (const std::int32_t l : levels) {
        ++top[l + 1];
    }
    for (int l = 0; l < levelCount; ++l) {
        top[l + 1] += top[l];
    }
    std::vector<std::int32_t> bottom(top.begin(), top.end() - 1);
    std::vector<std::int32_t> stacked(levels.size());

    // Cells of the grid with a one-cell border that counts as reached, so a neighbour needs no bounds test.
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(cols) + 2;
    std::vector<std::uint8_t> reached(static_cast<std::size_t>(rows + 2) * static_cast<std::size_t>(stride),
                                      1);
    for (int r = 0; r < rows; ++r) {
        std::fill_n(reached.begin() + (r + 1) * stride + 1, cols, std::uint8_t{0});
    }
    const std::ptrdiff_t steps[8] = {-stride - 1, -stride,    -stride + 1, -1,
                                     1,           stride - 1, stride,      stride + 1};
    const auto paddedOf = [stride, cols](std::int32_t cell) {
        return (cell / cols + 1) * stride + cell % cols + 1;
    };
    const auto cellOf = [stride, cols](std::ptrdiff_t padded) {
        return static_cast<std::int32_t>((padded / stride - 1) * cols + padded % stride - 1);
    };

    // The flood: always the highest level that has cells waiting. A component at level h is complete when
    // no cell of level h or above is left to reach from it; its parent is the open component of the
    // nearest lower level that has one.
    std::vector<std::int32_t> componentOf(levels.size(), -1);
    std::vector<std::int32_t> open(static_cast<std::size_t>(levelCount), -1);
    std::vector<Component> components;
    std::vector<std::int32_t> completed;
    struct Frame {
        std::int32_t cell;
        int next;
    };
    std::vector<Frame> suspended;

    const auto reach = [&](std::int32_t cell) {
        reached[paddedOf(cell)] = 1;
        const std::int32_t l = levels[cell];
        stacked[top[l]++] = cell;
        if (open[l] < 0) {
            open[l] = static_cast<std::int32_t>(components.size());
            components.emplace_back();
        }
    };
    std::int32_t start = 0;
    for (std::int32_t i = 1; i < static_cast<std::int32_t>(levels.size()); ++i) {
        start = levels[i] < levels[start] ? i : start;
    }
    reach(start);
    int h = levels[start];
    Frame frame{-1, 8};
    for (;;) {
        if (frame.next == 8) {
            if (top[h] > bottom[h]) {
                frame = {stacked[--top[h]], 0};
                componentOf[frame.cell] = open[h];
            } else {
                // Level h is exhausted: its component is complete.
                int m = h - 1;
                while (m >= 0 && open[m] < 0) {
                    --m;
                }
                components[open[h]].parent = m >= 0 ? open[m] : -1;
                completed.push_back(open[h]);
                open[h] = -1;
                if (m < 0) {
                    break;
                }
                h = m;
                // Back in a suspended expansion once the flood is down to its level.
                if (!suspended.empty() && levels[suspended.back().cell] >= h) {
                    frame = suspended.back();
                    suspended.pop_back();
                    h = levels[frame.cell];
                }
                continue;
            }
        }
        const std::ptrdiff_t centre = paddedOf(frame.cell);
        while (frame.next < 8) {
            const std::ptrdiff_t neighbour = centre + steps[frame.next++];
            if (reached[neighbour] != 0) {
                continue;
            }
            const std::int32_t cell = cellOf(neighbour);
            reach(cell);
            if (levels[cell] > h) {
                // A higher component is flooded whole before this cell's other neighbours.
                suspended.push_back(frame);
                frame = {-1, 8};
                h = levels[cell];
                break;
            }
        }
    }

    // Area and value of every component: the value of its last own cell in row-major order; the area
    // of its own cells and of all its descendants, which completed before it.
    for (std::size_t i = 0; i < levels.size(); ++i) {
        Component& component = components[componentOf[i]];
        component.area += 1.0;
        component.value = value.data()[i];
    }
    for (const std::int32_t n : completed) {
        if (components[n].parent >= 0) {
            components[components[n].parent].area += components[n].area;
        }
    }
    // Parents before children: a component at most threshold cells large takes its parent's value.
    for (auto n = completed.rbegin(); n != completed.rend(); ++n) {
        Component& component = components[*n];
        if (component.parent >= 0 && !(component.area > threshold)) {
            component.value = components[component.parent].value;
        }
    }
    if (out.rows() != rows || out.cols() != cols) {
        out.assign(rows, cols);
    }
    for (std::size_t i = 0; i < levels.size(); ++i) {
        out.data()[i] = components[componentOf[i]].value;
    }
}

} // namespace plenmark::surface
