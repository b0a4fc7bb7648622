#include "reference/AreaOpening.h"

#include "surface/AreaOpening.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "grid/CCoreException.h"
#include "surface/CMaxTree.h"
#include "surface/ErrorText.h"

namespace plenmark::surface::reference {

using grid::CCoreException;

namespace {

// Root of x's set, halving the path on the way.
std::int32_t FindRoot(std::vector<std::int32_t>& zpar, std::int32_t x)
{
    while (zpar[static_cast<std::size_t>(x)] != x) {
        const std::int32_t up = zpar[static_cast<std::size_t>(zpar[static_cast<std::size_t>(x)])];
        zpar[static_cast<std::size_t>(x)] = up;
        x = up;
    }
    return x;
}

} // namespace

void AreaOpening(const DoubleGrid& level, const DoubleGrid& value, DoubleGrid& out, double threshold)
{
    if (level.empty()) {
        throw CCoreException("Area opening: the level grid has no cells; expected at least one cell.");
    }
    if (value.rows() != level.rows() || value.cols() != level.cols()) {
        throw CCoreException("Area opening: the value grid has " + std::to_string(value.rows()) + " x " +
                             std::to_string(value.cols()) + " cells; expected the level grid's " +
                             std::to_string(level.rows()) + " x " + std::to_string(level.cols()) + ".");
    }
    const int rows = level.rows();
    const int cols = level.cols();
    const std::size_t cells = level.size();
    int levelCount = 0;
    std::vector<std::int32_t> h = WholeLevels(level, levelCount);

    // Cells by ascending level, row-major within a level (a counting sort).
    std::vector<std::size_t> start(static_cast<std::size_t>(levelCount) + 1, 0);
    for (const std::int32_t l : h) {
        ++start[static_cast<std::size_t>(l) + 1];
    }
    for (std::size_t l = 1; l < start.size(); ++l) {
        start[l] += start[l - 1];
    }
    std::vector<std::int32_t> order(cells);
    for (std::size_t p = 0; p < cells; ++p) {
        order[start[static_cast<std::size_t>(h[p])]++] = static_cast<std::int32_t>(p);
    }

    // Union-find from the highest level down: a cell becomes the parent of every set it touches among
    // the cells already seen, which lie at its level or above. parent then links each cell to a cell of
    // its component at its level or to the component below; zpar is the union-find forest.
    std::vector<std::int32_t> parent(cells);
    std::vector<std::int32_t> zpar(cells, -1);
    for (std::size_t i = cells; i-- > 0;) {
        const std::int32_t p = order[i];
        parent[static_cast<std::size_t>(p)] = p;
        zpar[static_cast<std::size_t>(p)] = p;
        const int r = p / cols;
        const int c = p % cols;
        for (int dr = -1; dr <= 1; ++dr) {
            const int nr = r + dr;
            if (nr < 0 || nr >= rows) {
                continue;
            }
            for (int dc = -1; dc <= 1; ++dc) {
                const int nc = c + dc;
                if ((dr == 0 && dc == 0) || nc < 0 || nc >= cols) {
                    continue;
                }
                const std::int32_t q = nr * cols + nc;
                if (zpar[static_cast<std::size_t>(q)] < 0) {
                    continue;
                }
                const std::int32_t root = FindRoot(zpar, q);
                if (root != p) {
                    parent[static_cast<std::size_t>(root)] = p;
                    zpar[static_cast<std::size_t>(root)] = p;
                }
            }
        }
    }

    // Parents come before their children in order. Linking every cell to the first cell of its
    // component at its level (the node's canonical cell) or to the canonical cell of the node below
    // makes the canonical cells the nodes of the tree.
    const auto at = [](std::vector<std::int32_t>& v, std::int32_t p) -> std::int32_t& {
        return v[static_cast<std::size_t>(p)];
    };
    for (std::size_t i = 0; i < cells; ++i) {
        const std::int32_t p = order[i];
        const std::int32_t q = at(parent, p);
        if (at(h, at(parent, q)) == at(h, q)) {
            at(parent, p) = at(parent, q);
        }
    }
    const std::int32_t root = order[0];
    const auto canonical = [&](std::int32_t p) {
        return at(h, at(parent, p)) == at(h, p) ? at(parent, p) : p;
    };

    // Areas, children before parents; zpar is free now.
    std::vector<std::int32_t>& area = zpar;
    std::fill(area.begin(), area.end(), 1);
    for (std::size_t i = cells; i-- > 1;) {
        const std::int32_t p = order[i];
        at(area, at(parent, p)) += at(area, p);
    }

    // Node values: the last own cell in row-major order.
    std::vector<double> nodeValue(cells);
    for (std::size_t p = 0; p < cells; ++p) {
        nodeValue[static_cast<std::size_t>(canonical(static_cast<std::int32_t>(p)))] = value.data()[p];
    }
    // Parents before children: a small node takes its parent's final value.
    for (std::size_t i = 1; i < cells; ++i) {
        const std::int32_t p = order[i];
        if (p != root && canonical(p) == p && static_cast<double>(at(area, p)) <= threshold) {
            nodeValue[static_cast<std::size_t>(p)] = nodeValue[static_cast<std::size_t>(at(parent, p))];
        }
    }
    if (out.rows() != rows || out.cols() != cols) {
        out.assign(rows, cols);
    }
    for (std::size_t p = 0; p < cells; ++p) {
        out.data()[p] = nodeValue[static_cast<std::size_t>(canonical(static_cast<std::int32_t>(p)))];
    }
}

} // namespace plenmark::surface::reference
