#include "surface/CMaxTree.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "grid/CCoreException.h"
#include "surface/ErrorText.h"

namespace plenmark::surface {

using grid::CCoreException;

namespace {

// Neighbour offsets in rows and columns, in the order they are tried.
constexpr std::int32_t kRowStep[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
constexpr std::int32_t kColStep[8] = {-1, 0, 1, -1, 1, -1, 0, 1};

// The running minimum of the root search starts here and takes only strictly smaller levels.
constexpr double kRootSearchStart = 2147483647.0;
constexpr double kEmptyQueueLevel = static_cast<double>(std::numeric_limits<std::int32_t>::min());

// One cell of the flood's working grid: its node (-1 unreached) and its level.
struct FloodCell {
    std::int32_t node;
    std::int32_t level;
};
// Node of the border cells around the working grid: never -1, so they count as reached.
constexpr std::int32_t kBorderNode = -2;

// Sifts entry up from the free slot hole: parents of lower level move down into the slot, and entry goes
// where the first parent of equal or higher level stops it.
void SiftUp(std::vector<QueueEntry>& heap, std::size_t hole, const QueueEntry& entry)
{
    while (hole > 0) {
        const std::size_t parent = (hole - 1) / 2;
        if (!(heap[parent].level < entry.level)) {
            break;
        }
        heap[hole] = heap[parent];
        hole = parent;
    }
    heap[hole] = entry;
}

} // namespace

void PushQueueEntry(std::vector<QueueEntry>& heap, const QueueEntry& entry)
{
    heap.push_back(entry);
    SiftUp(heap, heap.size() - 1, entry);
}

QueueEntry PopQueueEntry(std::vector<QueueEntry>& heap)
{
    const QueueEntry top = heap.front();
    const QueueEntry last = heap.back();
    heap.pop_back();
    const std::size_t length = heap.size();
    if (length == 0) {
        return top;
    }
    // Carry the hole from the top down to a leaf along the larger child (the right one on a tie).
    std::size_t hole = 0;
    std::size_t child = 0;
    QueueEntry* const entries = heap.data();
    while (child < (length - 1) / 2) {
        child = 2 * (child + 1);
        // Branch-free choice: the comparison is a coin toss on noisy levels.
        child -= static_cast<std::size_t>(entries[child].level < entries[child - 1].level);
        entries[hole] = entries[child];
        hole = child;
    }
    if ((length & 1) == 0 && child == (length - 2) / 2) {
        child = 2 * (child + 1);
        heap[hole] = heap[child - 1];
        hole = child - 1;
    }
    // Then sift the former last entry up from there.
    SiftUp(heap, hole, last);
    return top;
}

CMaxTree::CMaxTree(const DoubleGrid& levels)
    : m_levels(levels), m_levelNode(kLevelCount, 0), m_pixelNode(levels.rows(), levels.cols(), -1.0)
{
    m_queue.reserve(1000);
}

void CMaxTree::Build()
{
    if (m_built) {
        throw CCoreException("Component tree: Build was called twice; expected one build per tree.");
    }
    if (m_levels.empty()) {
        throw CCoreException("Component tree: the level grid has no cells; expected at least one cell.");
    }
    const int rows = m_levels.rows();
    const int cols = m_levels.cols();

    // Root cell: the first cell holding the smallest level. Levels are checked here, before any of them
    // indexes levelNode.
    double minimum = kRootSearchStart;
    double smallest = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    int rootRow = -1;
    int rootCol = -1;
    for (int r = 0; r < rows; ++r) {
        const double* row = m_levels[r];
        for (int c = 0; c < cols; ++c) {
            const double level = row[c];
            if (!std::isfinite(level) || std::trunc(level) != level) {
                throw CCoreException("Component tree: level " + FormatNumber(level) + " at row " +
                                     std::to_string(r) + ", column " + std::to_string(c) +
                                     " is not a finite whole number; expected whole-number levels.");
            }
            if (level < minimum) {
                minimum = level;
                rootRow = r;
                rootCol = c;
            }
            smallest = std::min(smallest, level);
            maximum = std::max(maximum, level);
        }
    }
    if (rootRow < 0) {
        throw CCoreException("Component tree: the smallest level is " + FormatNumber(smallest) +
                             "; expected a level below 2147483647.");
    }
    const double rootLevel = m_levels[rootRow][rootCol];
    if (!(maximum - rootLevel <= kLevelCount - 1)) {
        throw CCoreException("Component tree: the levels span " + FormatNumber(maximum - rootLevel) +
                             " (from " + FormatNumber(rootLevel) + " to " + FormatNumber(maximum) +
                             "); expected a span of at most " + std::to_string(kLevelCount - 1) + ".");
    }
    for (double& level : m_levels) {
        level -= rootLevel;
    }

    PushQueueEntry(m_queue, QueueEntry{rootRow, rootCol, m_levels[rootRow][rootCol]});
    MaxTreeNode root;
    root.level = m_levels[rootRow][rootCol];
    m_nodes.push_back(root);
    m_pixelNode[rootRow][rootCol] = 0.0;

    std::fill(m_levelNode.begin(), m_levelNode.end(), 0);
    m_floodStack.reserve(2001);
    m_nodeCount = 1;
    m_built = true;

    Flood();
}

void CMaxTree::Flood()
{
    const int rows = m_levels.rows();
    const int cols = m_levels.cols();
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(cols) + 2;

    // Working copy of levels and pixelNode, each cell's two side by side, with a one-cell border that
    // counts as reached: a neighbour step then touches one record and needs no bounds test. The flood
    // jumps along its frontier, so a compact cell record is what keeps it in cache.
    std::vector<FloodCell> cells(static_cast<std::size_t>(rows + 2) * static_cast<std::size_t>(stride),
                                 FloodCell{kBorderNode, 0});
    for (int r = 0; r < rows; ++r) {
        const double* levels = m_levels[r];
        const double* pixelNodes = m_pixelNode[r];
        FloodCell* out = cells.data() + (r + 1) * stride + 1;
        for (int c = 0; c < cols; ++c) {
            out[c] =
                FloodCell{static_cast<std::int32_t>(pixelNodes[c]), static_cast<std::int32_t>(levels[c])};
        }
    }
    std::ptrdiff_t offsets[8];
    for (int k = 0; k < 8; ++k) {
        offsets[k] = kRowStep[k] * stride + kColStep[k];
    }
    std::int32_t* const levelNode = m_levelNode.data();

    m_floodStack.clear();
    m_floodStack.push_back(FloodFrame{});
    std::size_t d = 0;
    for (;;) {
        const std::size_t p = d > 0 ? d - 1 : 0;
        const double v = m_queue.empty() ? kEmptyQueueLevel : m_queue.front().level;
        if (v < m_floodStack[p].level) {
            if (d == 0) {
                break;
            }
            // Back to the lower frame, which goes on with its next neighbour.
            m_floodStack.pop_back();
            --d;
            ++m_floodStack[d].k;
        } else {
            const QueueEntry entry = PopQueueEntry(m_queue);
            FloodFrame& frame = m_floodStack[d];
            frame.row = entry.row;
            frame.col = entry.col;
            frame.k = 0;
        }

        // Expand the frame's cell from neighbour k on. The unreached neighbours are found first, all
        // eight loads at once: the cell is wherever the queue's top happened to be, so they are
        // mostly cache misses. Visiting one neighbour reaches no other, so the set stays valid until
        // the flood climbs into a new frame.
        FloodFrame& frame = m_floodStack[d];
        FloodCell* const centre = cells.data() + (frame.row + 1) * stride + frame.col + 1;
        unsigned unreached = 0;
        for (int k = 0; k < 8; ++k) {
            unreached |= static_cast<unsigned>(centre[offsets[k]].node == -1) << k;
        }
        unreached &= ~0u << frame.k;
        const std::int32_t fp = centre->level;
        bool climbed = false;
        while (unreached != 0) {
            const int k = std::countr_zero(unreached);
            unreached &= unreached - 1;
            FloodCell& neighbour = centre[offsets[k]];
            // Visit the neighbour: find or make its node.
            const std::int32_t fq = neighbour.level;
            std::int32_t n;
            if (fq > fp) {
                for (std::int32_t h = fp + 1; h < fq; ++h) {
                    levelNode[h] = 0;
                }
                n = AddChild(levelNode[fp], fq);
            } else if (fq < fp && levelNode[fq] == 0 && fq != 0) {
                n = InsertNode(fq);
            } else {
                n = levelNode[fq];
            }
            levelNode[fq] = n;
            neighbour.node = n;
            frame.nextRow = frame.row + kRowStep[k];
            frame.nextCol = frame.col + kColStep[k];
            frame.level = fp;
            PushQueueEntry(m_queue, QueueEntry{frame.nextRow, frame.nextCol, static_cast<double>(fq)});
            if (fq > fp) {
                // A strictly higher level: flood it in a new frame first.
                frame.k = k;
                m_floodStack.push_back(FloodFrame{});
                ++d;
                climbed = true;
                break;
            }
        }
        if (!climbed) {
            frame.k = 8;
        }
    }

    for (int r = 0; r < rows; ++r) {
        double* pixelNodes = m_pixelNode[r];
        const FloodCell* in = cells.data() + (r + 1) * stride + 1;
        for (int c = 0; c < cols; ++c) {
            pixelNodes[c] = in[c].node;
        }
    }
}

int CMaxTree::AddChild(int parent, double level)
{
    const int n = m_nodeCount;
    MaxTreeNode& p = m_nodes[parent];
    MaxTreeNode node;
    node.nextSibling = p.firstChild;
    node.firstChild = -1;
    node.parent = parent;
    node.level = level;
    p.firstChild = n;
    m_nodes.push_back(node);
    ++m_nodeCount;
    return n;
}

int CMaxTree::InsertNode(double level)
{
    // The nearest lower level that has a node on this branch, else the root.
    int a = 0;
    for (int m = static_cast<int>(level) - 1; m >= 0; --m) {
        if (m_levelNode[m] != 0) {
            a = m_levelNode[m];
            break;
        }
    }
    MaxTreeNode& above = m_nodes[a];
    const int c = above.firstChild;
    if (c < 0) {
        throw CCoreException("Component tree: node " + std::to_string(a) + " at level " +
                             FormatNumber(above.level) + " has no child to insert a level " +
                             FormatNumber(level) + " node above; expected one on the flooded branch.");
    }
    MaxTreeNode& child = m_nodes[c];
    const int n = m_nodeCount;
    MaxTreeNode node;
    node.parent = a;
    node.firstChild = c;
    node.nextSibling = child.nextSibling;
    node.level = level;
    above.firstChild = n;
    child.parent = n;
    child.nextSibling = -1;
    m_nodes.push_back(node);
    ++m_nodeCount;
    return n;
}

void CMaxTree::CheckBuilt(const char* operation) const
{
    if (!m_built) {
        throw CCoreException(std::string("Component tree: ") + operation +
                             " needs a built tree; expected Build() first.");
    }
}

void CMaxTree::CheckDimensions(const DoubleGrid& grid, const char* operation) const
{
    if (grid.rows() != m_levels.rows() || grid.cols() != m_levels.cols()) {
        throw CCoreException(std::string("Component tree: ") + operation + " got a grid of " +
                             std::to_string(grid.rows()) + " x " + std::to_string(grid.cols()) +
                             " cells; expected the tree's " + std::to_string(m_levels.rows()) + " x " +
                             std::to_string(m_levels.cols()) + ".");
    }
}

void CMaxTree::ComputeAttributes(const DoubleGrid& valueGrid)
{
    CheckBuilt("ComputeAttributes");
    CheckDimensions(valueGrid, "ComputeAttributes");
    for (MaxTreeNode& node : m_nodes) {
        node.attributes = NodeAttributes{};
    }
    const int rows = valueGrid.rows();
    const int cols = valueGrid.cols();
    for (int r = 0; r < rows; ++r) {
        const double* values = valueGrid[r];
        const double* pixelNodes = m_pixelNode[r];
        for (int c = 0; c < cols; ++c) {
            NodeAttributes& attributes = m_nodes[static_cast<std::size_t>(pixelNodes[c])].attributes;
            attributes.value = values[c];
            attributes.pixelCount += 1.0;
        }
    }

    // Depth-first from the root: a node's area is its own cells, then each child's area in list
    // order, added once that child is complete. The path is kept on an explicit stack.
    std::vector<int> path;
    int node = 0;
    m_nodes[node].attributes.area = m_nodes[node].attributes.pixelCount;
    path.push_back(node);
    int next = m_nodes[node].firstChild;
    while (!path.empty()) {
        if (next >= 0) {
            MaxTreeNode& child = m_nodes[next];
            child.attributes.area = child.attributes.pixelCount;
            path.push_back(next);
            next = child.firstChild;
            continue;
        }
        const int done = path.back();
        path.pop_back();
        if (path.empty()) {
            break;
        }
        m_nodes[path.back()].attributes.area += m_nodes[done].attributes.area;
        next = m_nodes[done].nextSibling;
    }
}

void CMaxTree::AreaFilter(int node, double threshold)
{
    CheckBuilt("AreaFilter");
    if (node < 0 || node >= m_nodeCount) {
        throw CCoreException("Component tree: AreaFilter got node " + std::to_string(node) +
                             "; expected a node from 0 to " + std::to_string(m_nodeCount - 1) + ".");
    }
    const auto apply = [&](int n) {
        MaxTreeNode& current = m_nodes[n];
        if (current.parent >= 0 && current.attributes.area <= threshold) {
            current.attributes.value = m_nodes[current.parent].attributes.value;
        }
    };
    // Pre-order, children in list order: the stack holds, per level of the walk, the sibling to go on
    // with once the current child's subtree is done.
    std::vector<int> resume;
    apply(node);
    int next = m_nodes[node].firstChild;
    for (;;) {
        if (next >= 0) {
            apply(next);
            resume.push_back(m_nodes[next].nextSibling);
            next = m_nodes[next].firstChild;
        } else if (!resume.empty()) {
            next = resume.back();
            resume.pop_back();
        } else {
            break;
        }
    }
}

void CMaxTree::Reconstruct(DoubleGrid& grid) const
{
    CheckBuilt("Reconstruct");
    CheckDimensions(grid, "Reconstruct");
    const int rows = grid.rows();
    const int cols = grid.cols();
    for (int r = 0; r < rows; ++r) {
        double* out = grid[r];
        const double* pixelNodes = m_pixelNode[r];
        for (int c = 0; c < cols; ++c) {
            out[c] = m_nodes[static_cast<std::size_t>(pixelNodes[c])].attributes.value;
        }
    }
}

} // namespace plenmark::surface
