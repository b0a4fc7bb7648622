#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "grid/Grid.h"

namespace plenmark::surface {

using grid::DoubleGrid;

// Per-node measurements, filled by CMaxTree::ComputeAttributes. A fresh block holds 0 in all three.
struct NodeAttributes {
    double area = 0.0;       // cells of the component: the node's own and all its descendants'
    double pixelCount = 0.0; // cells whose pixelNode is this node
    double value = 0.0;      // value of the node's last own cell in row-major order; after
                             // AreaFilter, the node's output value
};

// One node of the tree: a connected set of cells at one level. Children form a singly linked list
// through firstChild and nextSibling, newest first.
struct MaxTreeNode {
    std::int32_t nextSibling = -1;
    std::int32_t firstChild = -1;
    std::int32_t parent = -1;
    double level = 0.0;
    NodeAttributes attributes;
};

// One entry of the flood's explicit stack.
struct FloodFrame {
    std::int32_t k = 0;   // next neighbour offset to try, 0 to 8
    std::int32_t row = 0; // the cell being expanded
    std::int32_t col = 0;
    std::int32_t nextRow = 0; // the neighbour being visited
    std::int32_t nextCol = 0;
    double level = 0.0; // level of the cell being expanded
};

// A reached cell waiting in the flood's priority queue.
struct QueueEntry {
    std::int32_t row = 0;
    std::int32_t col = 0;
    double level = 0.0;
};

// Component tree (max-tree) of a grid of whole-number levels under 8-connectivity. Every node is one
// connected set of cells at one level; its descendants are the components at higher levels inside the
// region it encloses. Built in one flood driven by a max-priority queue and an explicit stack, so that
// neither the grid size nor the number of levels bears on the call stack.
//
// Use: construct from the level grid, Build(), ComputeAttributes(), AreaFilter(0, threshold),
// Reconstruct(). One tree serves one computation.
class CMaxTree {
public:
    // Number of levelNode entries: the levels, less their minimum, must lie in 0 .. kLevelCount - 1.
    static constexpr int kLevelCount = 20010;

    // Copies levels; no cell is reached yet. The grid must have at least one cell for Build().
    explicit CMaxTree(const DoubleGrid& levels);

    // Builds the tree. Subtracts the smallest level from every level, so node 0, the root, is at level
    // 0 and holds the first cell of the smallest level in row-major order. Throws CCoreException, before
    // any level is used as an index, when the grid is empty, a level is not a finite whole number, no
    // level lies below 2147483647 or the levels span more than kLevelCount - 1; and when called twice.
    void Build();

    // Gives every node its area, its own cell count and the value of its last own cell in valueGrid
    // (row-major order). valueGrid must have the dimensions of the level grid; it is only read.
    void ComputeAttributes(const DoubleGrid& valueGrid);

    // Area opening on the node values of the subtree of `node` (callers pass 0, the root): every node
    // but the root whose area is at most threshold cells takes the value of its parent, parents before
    // children, so a removed branch ends with the value of its nearest ancestor larger than threshold.
    // Changes node values only; call after ComputeAttributes.
    void AreaFilter(int node, double threshold);

    // grid[r][c] := value of the node of cell (r, c). grid must have the dimensions of the level grid.
    void Reconstruct(DoubleGrid& grid) const;

    int NodeCount() const { return m_nodeCount; }
    const std::deque<MaxTreeNode>& Nodes() const { return m_nodes; }
    // Node index of every cell (-1 while unreached), stored as whole doubles.
    const DoubleGrid& PixelNode() const { return m_pixelNode; }
    // The level grid, less its minimum once built.
    const DoubleGrid& Levels() const { return m_levels; }

private:
    void Flood();
    int AddChild(int parent, double level);
    int InsertNode(double level);
    void CheckBuilt(const char* operation) const;
    void CheckDimensions(const DoubleGrid& grid, const char* operation) const;

    std::vector<FloodFrame> m_floodStack;
    std::vector<QueueEntry> m_queue; // binary max-heap on level
    std::int32_t m_nodeCount = 0;
    DoubleGrid m_levels;
    std::vector<std::int32_t> m_levelNode; // kLevelCount entries, indexed by level
    DoubleGrid m_pixelNode;
    std::deque<MaxTreeNode> m_nodes;
    bool m_built = false;
};

// The flood's priority queue: a binary max-heap on level in a vector, with the sift rules of the
// standard library's push_heap / pop_heap (a pop carries the hole down to a leaf along the larger child,
// the right one on a tie, then sifts the former last entry up), written out so that the order among
// equal levels, and with it the node numbering, is the same on every platform.
void PushQueueEntry(std::vector<QueueEntry>& heap, const QueueEntry& entry);
// Removes and returns the top entry; heap must not be empty.
QueueEntry PopQueueEntry(std::vector<QueueEntry>& heap);

} // namespace plenmark::surface
