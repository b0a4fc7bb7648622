#include "filter/GapInterpolation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "grid/GridGeometry.h"

namespace plenmark::filter {

namespace {

// A cell of a queue or list, kept as its two indices.
struct Cell {
    int r;
    int c;
};

// Reports progress every this many processed cells: often enough to cancel, rare enough to cost nothing.
constexpr std::size_t kProgressInterval = 4096;

// True when a cell of the 3 x 3 neighbourhood of (r, c) inside the grid has the given mask value.
bool HasNeighbourWithValue(const IntGrid& mask, int r, int c, int value)
{
    const int r0 = std::max(0, r - 1);
    const int r1 = std::min(mask.rows() - 1, r + 1);
    const int c0 = std::max(0, c - 1);
    const int c1 = std::min(mask.cols() - 1, c + 1);
    for (int i = r0; i <= r1; ++i) {
        for (int j = c0; j <= c1; ++j) {
            if (mask[i][j] == value) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

IntGrid ChessboardDistance(const IntGrid& mask)
{
    const int rows = mask.rows();
    const int cols = mask.cols();
    IntGrid dist(rows, cols, 0);
    if (mask.empty()) {
        return dist;
    }
    // Every cell enters the queue at most once, so a vector with a moving front is the FIFO queue.
    std::vector<Cell> queue;
    queue.reserve(
        static_cast<std::size_t>(std::count_if(mask.begin(), mask.end(), [](int v) { return v != 0; })));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (mask[r][c] != 0 && HasNeighbourWithValue(mask, r, c, 0)) {
                dist[r][c] = 1;
                queue.push_back({r, c});
            }
        }
    }
    static constexpr int kDr[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    static constexpr int kDc[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    for (std::size_t front = 0; front < queue.size(); ++front) {
        const auto [r, c] = queue[front];
        const int next = dist[r][c] + 1;
        for (int k = 0; k < 8; ++k) {
            const int i = r + kDr[k];
            const int j = c + kDc[k];
            if (i >= 0 && i < rows && j >= 0 && j < cols && dist[i][j] == 0 && mask[i][j] != 0) {
                dist[i][j] = next;
                queue.push_back({i, j});
            }
        }
    }
    return dist;
}

namespace {

// pow(d2, e) for one e, remembered for the last squared distances seen in a small direct-mapped table.
// pow is a function of its arguments, so a remembered result has the bits a new call would give. Worth
// it between filled cells, whose positions are cell centres: their squared distances take few values.
class CPowMemo {
public:
    explicit CPowMemo(double e) : m_e(e) {}
    double Pow(double d2)
    {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(d2);
        const std::size_t slot = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
        if (m_used[slot] && m_keys[slot] == bits) {
            return m_values[slot];
        }
        const double v = std::pow(d2, m_e);
        m_used[slot] = true;
        m_keys[slot] = bits;
        m_values[slot] = v;
        return v;
    }

private:
    static constexpr int kBits = 10;
    double m_e;
    std::array<bool, std::size_t{1} << kBits> m_used{};
    std::array<std::uint64_t, std::size_t{1} << kBits> m_keys{};
    std::array<double, std::size_t{1} << kBits> m_values{};
};

// EstimateFromKnown with weightOf(d2, i, j) giving (d2)^e for the window cell (i, j).
template <typename PowerOf>
void Estimate(Point3DGrid& p, const IntGrid& known, int r, int c, int t, PowerOf&& powerOf)
{
    const int r0 = std::max(0, r - t);
    const int r1 = std::min(p.rows() - 1, r + t);
    const int c0 = std::max(0, c - t);
    const int c1 = std::min(p.cols() - 1, c + t);
    const double x = p[r][c].x;
    const double y = p[r][c].y;
    double sumW = 0.0;
    double sumWZ = 0.0;
    for (int i = r0; i <= r1; ++i) {
        const grid::Point3D* row = p[i];
        const int* knownRow = known[i];
        for (int j = c0; j <= c1; ++j) {
            if (knownRow[j] != 1) {
                continue;
            }
            const double dx = x - row[j].x;
            const double dy = y - row[j].y;
            double s = powerOf(dx * dx + dy * dy, i, j);
            if (s == 0.0) {
                // A known cell at the target's own position dominates instead of dividing by zero.
                s = 1e-11;
            }
            const double w = 1.0 / s;
            sumW += w;
            sumWZ += w * row[j].z;
        }
    }
    p[r][c].z = sumWZ / sumW;
}

} // namespace

void EstimateFromKnown(Point3DGrid& p, const IntGrid& known, int r, int c, int t, double e)
{
    Estimate(p, known, r, c, t, [e](double d2, int, int) { return std::pow(d2, e); });
}

void FillGaps(Point3DGrid& p, IntGrid& occupancy, double minX, double minY, double cs, double e,
              const grid::Progress& progress)
{
    if (p.empty()) {
        return;
    }
    const int rows = p.rows();
    const int cols = p.cols();
    IntGrid empty(rows, cols, 0);
    std::size_t emptyCount = 0;
    for (std::size_t i = 0; i < occupancy.size(); ++i) {
        if (occupancy.data()[i] == 0) {
            empty.data()[i] = 1;
            ++emptyCount;
        }
    }
    const IntGrid dist = ChessboardDistance(empty);
    empty.clear();

    // 2 marks a cell waiting in the queue: it is not known until it has been filled itself.
    std::vector<Cell> queue;
    queue.reserve(emptyCount);
    CPowMemo memo(e);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (occupancy[r][c] == 0 && HasNeighbourWithValue(occupancy, r, c, 1)) {
                occupancy[r][c] = 2;
                queue.push_back({r, c});
            }
        }
    }
    for (std::size_t front = 0; front < queue.size(); ++front) {
        if (front % kProgressInterval == 0) {
            progress("Filling gaps", static_cast<double>(front) / static_cast<double>(emptyCount));
        }
        const auto [r, c] = queue[front];
        p[r][c].x = grid::ToSingle(grid::CellCentre(minX, r, cs));
        p[r][c].y = grid::ToSingle(grid::CellCentre(minY, c, cs));
        // A cell with a distance was empty: it is filled by now and sits at its cell centre.
        Estimate(p, occupancy, r, c, std::min(dist[r][c], 3),
                 [&](double d2, int i, int j) { return dist[i][j] != 0 ? memo.Pow(d2) : std::pow(d2, e); });
        occupancy[r][c] = 1;
        const int r0 = std::max(0, r - 1);
        const int r1 = std::min(rows - 1, r + 1);
        const int c0 = std::max(0, c - 1);
        const int c1 = std::min(cols - 1, c + 1);
        for (int i = r0; i <= r1; ++i) {
            for (int j = c0; j <= c1; ++j) {
                if (occupancy[i][j] == 0) {
                    occupancy[i][j] = 2;
                    queue.push_back({i, j});
                }
            }
        }
    }
    progress("Filling gaps", 1.0);
}

void FillHoles(IntGrid& known, Point3DGrid& p, double e, const grid::Progress& progress)
{
    if (p.empty()) {
        return;
    }
    const int rows = p.rows();
    const int cols = p.cols();
    IntGrid holes(rows, cols, 0);
    for (std::size_t i = 0; i < known.size(); ++i) {
        holes.data()[i] = known.data()[i] == 0 ? 1 : 0;
    }
    const IntGrid dist = ChessboardDistance(holes);
    holes.clear();

    // Counting sort by decreasing distance; it is stable, so equal distances keep row-major order on
    // every platform.
    int maxDist = 0;
    for (const int d : dist) {
        maxDist = std::max(maxDist, d);
    }
    if (maxDist == 0) {
        return;
    }
    std::vector<std::size_t> start(static_cast<std::size_t>(maxDist) + 2, 0);
    for (const int d : dist) {
        if (d != 0) {
            ++start[static_cast<std::size_t>(maxDist - d) + 1];
        }
    }
    for (std::size_t k = 1; k < start.size(); ++k) {
        start[k] += start[k - 1];
    }
    std::vector<Cell> order(start.back());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const int d = dist[r][c];
            if (d != 0) {
                order[start[static_cast<std::size_t>(maxDist - d)]++] = {r, c};
            }
        }
    }

    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k % kProgressInterval == 0) {
            progress("Filling holes", static_cast<double>(k) / static_cast<double>(order.size()));
        }
        const auto [r, c] = order[k];
        EstimateFromKnown(p, known, r, c, dist[r][c], e);
        known[r][c] = 1;
    }
    progress("Filling holes", 1.0);
}

} // namespace plenmark::filter
