/*
 * Builds a tree of connected regions over a grid of levels by flooding from the lowest cell and
 * climbing to higher neighbours first. Build makes the root, then Flood takes cells from a
 * max-heap and hands each unvisited neighbour to Visit, which reuses, appends or inserts a node
 * and queues the cell. The steps share m_levelNode, the node open at each level of the current
 * branch, with 0 for none. One builder serves one Build, since nodes and marks are not reset.
 */
#include "surface/ReferenceMaxTree.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace plenmark::surface::test {
namespace {

// Neighbours in row-major order; the order of visits decides how the nodes are numbered.
constexpr int kRowStep[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
constexpr int kColStep[8] = {-1, 0, 1, -1, 1, -1, 0, 1};

class ReferenceBuilder {
public:
    explicit ReferenceBuilder(const grid::DoubleGrid& levels)
        : m_levels(levels), m_pixelNode(levels.rows(), levels.cols(), -1),
          m_levelNode(CMaxTree::kLevelCount, 0)
    {
    }

    ReferenceTree Build()
    {
        const int rows = m_levels.rows();
        const int cols = m_levels.cols();
        double minimum = 2147483647.0;
        int rootRow = 0;
        int rootCol = 0;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                if (m_levels[r][c] < minimum) {
                    minimum = m_levels[r][c];
                    rootRow = r;
                    rootCol = c;
                }
            }
        }
        const double rootLevel = m_levels[rootRow][rootCol];
        // The levels serve as indices into m_levelNode from here on, so their span must stay below
        // CMaxTree::kLevelCount. Levels 7, 9 and 12 become 0, 2 and 5, and the nodes keep these
        // shifted values.
        for (double& level : m_levels) {
            level -= rootLevel;
        }
        Push(QueueEntry{rootRow, rootCol, m_levels[rootRow][rootCol]});
        MaxTreeNode root;
        root.level = m_levels[rootRow][rootCol];
        m_nodes.push_back(root);
        m_pixelNode[rootRow][rootCol] = 0;
        Flood();
        return ReferenceTree{m_nodes, m_pixelNode};
    }

private:
    static bool Lower(const QueueEntry& a, const QueueEntry& b) { return a.level < b.level; }

    void Push(const QueueEntry& entry)
    {
        m_queue.push_back(entry);
        std::push_heap(m_queue.begin(), m_queue.end(), Lower);
    }

    QueueEntry Pop()
    {
        std::pop_heap(m_queue.begin(), m_queue.end(), Lower);
        const QueueEntry top = m_queue.back();
        m_queue.pop_back();
        return top;
    }

    void Flood()
    {
        const int rows = m_levels.rows();
        const int cols = m_levels.cols();
        std::vector<FloodFrame> stack{FloodFrame{}};
        std::size_t d = 0;
        for (;;) {
            const std::size_t p = d > 0 ? d - 1 : 0;
            // An empty heap counts as lower than every level, so the frames unwind one by one and
            // each parent still finishes its remaining neighbours.
            const double v =
                m_queue.empty() ? std::numeric_limits<std::int32_t>::min() : m_queue.front().level;
            // Once the highest queued cell lies below the parent's cell, this branch is done: the
            // parent resumes after the neighbour that started the climb.
            if (v < stack[p].level) {
                if (d == 0) {
                    return;
                }
                stack.pop_back();
                --d;
                ++stack[d].k;
            } else {
                const QueueEntry entry = Pop();
                stack[d].row = entry.row;
                stack[d].col = entry.col;
                stack[d].k = 0;
            }
            while (stack[d].k < 8) {
                FloodFrame& frame = stack[d];
                frame.nextRow = frame.row + kRowStep[frame.k];
                frame.nextCol = frame.col + kColStep[frame.k];
                if (frame.nextCol < 0 || frame.nextCol >= cols || frame.nextRow < 0 ||
                    frame.nextRow >= rows || m_pixelNode[frame.nextRow][frame.nextCol] != -1) {
                    ++frame.k;
                    continue;
                }
                frame.level = m_levels[frame.row][frame.col];
                const double fq = Visit(frame.row, frame.col, frame.nextRow, frame.nextCol);
                if (fq > frame.level) {
                    // push_back may move the frames, so the reference frame must not be used after
                    // it. The higher neighbour is now the top of the heap and is taken next.
                    stack.push_back(FloodFrame{});
                    ++d;
                    break;
                }
                ++frame.k;
            }
        }
    }

    double Visit(int row, int col, int nextRow, int nextCol)
    {
        const double fp = m_levels[row][col];
        const double fq = m_levels[nextRow][nextCol];
        int n;
        if (fq > fp) {
            // Levels strictly between the two may still name nodes of an earlier branch: climbing
            // from 2 to 6 clears 3, 4 and 5.
            for (int h = static_cast<int>(fp) + 1; h < static_cast<int>(fq); ++h) {
                m_levelNode[h] = 0;
            }
            n = AddChild(m_levelNode[static_cast<int>(fp)], fq);
        } else if (fq < fp && m_levelNode[static_cast<int>(fq)] == 0 && fq != 0) {
            // Dropping from 6 to 4 with no node open at 4 puts a new one in between. Level 0 is
            // exempt, because the root's own index equals the mark for none.
            n = Insert(fq);
        } else {
            n = m_levelNode[static_cast<int>(fq)];
        }
        m_levelNode[static_cast<int>(fq)] = n;
        // Marked when queued, not when taken, so that no cell enters the heap twice.
        m_pixelNode[nextRow][nextCol] = n;
        Push(QueueEntry{nextRow, nextCol, fq});
        return fq;
    }

    int AddChild(int parent, double level)
    {
        MaxTreeNode node;
        node.nextSibling = m_nodes[parent].firstChild;
        node.parent = parent;
        node.level = level;
        const int n = static_cast<int>(m_nodes.size());
        // The newest child heads the list; Insert relies on this to find the branch being flooded.
        m_nodes[parent].firstChild = n;
        m_nodes.push_back(node);
        return n;
    }

    int Insert(double level)
    {
        int a = 0;
        for (int m = static_cast<int>(level) - 1; m >= 0; --m) {
            if (m_levelNode[m] != 0) {
                a = m_levelNode[m];
                break;
            }
        }
        // The first child is the branch being flooded. The new node takes its place among the
        // siblings and adopts it alone, so the sibling link of c moves to the new node.
        const int c = m_nodes[a].firstChild;
        MaxTreeNode node;
        node.parent = a;
        node.firstChild = c;
        node.nextSibling = m_nodes[c].nextSibling;
        node.level = level;
        const int n = static_cast<int>(m_nodes.size());
        m_nodes[a].firstChild = n;
        m_nodes[c].parent = n;
        m_nodes[c].nextSibling = -1;
        m_nodes.push_back(node);
        return n;
    }

    grid::DoubleGrid m_levels;
    grid::IntGrid m_pixelNode;
    std::vector<int> m_levelNode;
    std::vector<MaxTreeNode> m_nodes;
    std::vector<QueueEntry> m_queue;
};

} // namespace

ReferenceTree BuildReferenceTree(const grid::DoubleGrid& levels) { return ReferenceBuilder(levels).Build(); }

} // namespace plenmark::surface::test
