#include "surface/PitFilling.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "grid/CCoreException.h"
#include "grid/GridUtilities.h"
#include "grid/ParallelFor.h"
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
    // Written as a negated comparison so that a NaN fails too. Zero is refused because res * res
    // is a divisor in ClosingSources.
    if (!(res > 0.0)) {
        throw CCoreException("Pit filling: cell size " + FormatNumber(res) + "; expected a positive size.");
    }
    if (!(p >= 0.0)) {
        throw CCoreException("Pit filling: window " + FormatNumber(p) +
                             " cells; expected a number of cells of at least 0.");
    }
}

} // namespace

// Gives each cell the level trunc((height - minimum) * 2000 / range), resizing q when needed.
// Heights 10, 12 and 20 give a scale of 200 and the levels 0, 400 and 2000.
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
    // A flat grid has range 0, which the scale would divide by, so it gets level 0 throughout.
    if (maximum == minimum) {
        grid::FillGrid(q, 0.0);
        return;
    }
    const double range = maximum - minimum;
    const double scale = kLevelSteps / range;
    // Finite heights can still fail here: -1e308 and 1e308 overflow the range, and a range near
    // the smallest double overflows the scale.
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

namespace {

// body(part, begin, end) on max(threads, 1) fixed ranges of 0 ... count - 1, some perhaps empty.
template <typename F> void ForEachRange(int threads, std::size_t count, F&& body)
{
    const std::size_t parts = static_cast<std::size_t>(std::max(threads, 1));
    grid::ParallelFor(threads, parts, [&](std::size_t first, std::size_t last) {
        for (std::size_t part = first; part < last; ++part) {
            body(part, grid::PartitionBegin(count, parts, part),
                 grid::PartitionBegin(count, parts, part + 1));
        }
    });
}

// Scan result of one range. The infinities are neutral for min and max, so an empty range leaves
// the merged result unchanged.
struct Extremes {
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    // The first cell, row-major, whose height is not finite; size() when none.
    std::size_t bad = static_cast<std::size_t>(-1);
};

// How ClosingSources cut the negated heights into levels.
struct LevelCut {
    double minimum = 0.0;
    double scale = 0.0; // 0 when every cell is on one level
    bool clamped = false;

    std::int32_t operator()(double height) const
    {
        const double step = std::trunc((-height - minimum) * scale);
        return static_cast<std::int32_t>(clamped ? std::clamp(step, 0.0, kLevelSteps) : step);
    }
};

// For every cell of s, the cell whose height the area closing gives it: QuantiseLevels of the negated
// surface, then AreaOpeningSources with the area threshold, in bands of rows. The negation is exact, so
// the negated heights need not be stored. cut receives the levels' cut.
std::unique_ptr<std::int32_t[]> ClosingSources(const DoubleGrid& s, double res, double p,
                                               const PitUnits& units, const std::optional<LevelRange>& given,
                                               const grid::WorkOptions& work, LevelCut& cut)
{
    if (s.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw CCoreException("Pit filling: " + std::to_string(s.size()) + " cells; expected at most " +
                             std::to_string(std::numeric_limits<std::int32_t>::max()) + ".");
    }
    const std::size_t cells = s.size();
    const std::size_t parts = static_cast<std::size_t>(std::max(work.threads, 1));
    std::vector<Extremes> extremes(parts);
    ForEachRange(work.threads, cells, [&](std::size_t part, std::size_t begin, std::size_t end) {
        Extremes& e = extremes[part];
        for (std::size_t i = begin; i < end; ++i) {
            const double value = -s.data()[i];
            if (!std::isfinite(value)) {
                e.bad = std::min(e.bad, i);
            }
            e.minimum = std::min(e.minimum, value);
            e.maximum = std::max(e.maximum, value);
        }
    });
    Extremes all;
    for (const Extremes& e : extremes) {
        all.bad = std::min(all.bad, e.bad);
        all.minimum = std::min(all.minimum, e.minimum);
        all.maximum = std::max(all.maximum, e.maximum);
    }
    if (given) {
        if (!std::isfinite(given->lowest) || !std::isfinite(given->highest) ||
            given->highest < given->lowest) {
            throw CCoreException("Pit filling: the levels' heights range from " +
                                 FormatNumber(given->lowest) + " to " + FormatNumber(given->highest) +
                                 "; expected finite heights, the " + "lowest first.");
        }
        all.minimum = -given->highest;
        all.maximum = -given->lowest;
    }
    if (all.bad < cells) {
        const int cols = s.cols();
        throw CCoreException("Pit filling: height " + FormatNumber(-s.data()[all.bad]) + " at row " +
                             std::to_string(all.bad / cols) + ", column " + std::to_string(all.bad % cols) +
                             " is not finite; expected finite heights.");
    }
    // Left uninitialised, so that its pages are first touched by the threads that fill it.
    std::unique_ptr<std::int32_t[]> levels(new std::int32_t[cells]);
    int levelCount = 1;
    if (all.maximum == all.minimum) {
        ForEachRange(work.threads, cells, [&](std::size_t, std::size_t begin, std::size_t end) {
            std::fill(levels.get() + begin, levels.get() + end, 0);
        });
    } else {
        const double range = all.maximum - all.minimum;
        const double scale = kLevelSteps / range;
        if (!std::isfinite(range) || !std::isfinite(scale)) {
            throw CCoreException("Pit filling: the heights range from " + FormatNumber(all.minimum) + " to " +
                                 FormatNumber(all.maximum) + "; expected a range that can be cut into " +
                                 FormatNumber(kLevelSteps) + " finite steps.");
        }
        // The levels of QuantiseLevels; their smallest is 0, at the lowest negated height. Only a range
        // given from outside the grid leaves a height beyond it.
        cut = LevelCut{all.minimum, scale, given.has_value()};
        std::vector<std::int32_t> highest(parts, 0);
        ForEachRange(work.threads, cells, [&](std::size_t part, std::size_t begin, std::size_t end) {
            std::int32_t top = 0;
            for (std::size_t i = begin; i < end; ++i) {
                const std::int32_t level = cut(s.data()[i]);
                levels[i] = level;
                top = std::max(top, level);
            }
            highest[part] = top;
        });
        levelCount = *std::max_element(highest.begin(), highest.end()) + 1;
    }
    AreaOpeningSources(
        levels.get(), levelCount, s.rows(), s.cols(),
        std::trunc(std::min(p, 5000.0 / ((res * units.metresPerUnit) * (res * units.metresPerUnit)))), work);
    return levels;
}

// The cells the closing lifts (those of a component it removes, whose source lies on a lower level than
// they do), in row-major order, each with the height of the lowest cell on its pit's rim: the pit is
// the 8-connected set of such cells sharing the source, its rim their neighbours outside it on the
// source's level. Every pit has rim cells there, as its component joins the one it spills into there.
std::vector<std::pair<std::size_t, double>> RimSpillHeights(const DoubleGrid& s, const std::int32_t* sources,
                                                            const LevelCut& cut,
                                                            const grid::WorkOptions& work)
{
    const std::size_t cells = s.size();
    const std::size_t parts = static_cast<std::size_t>(std::max(work.threads, 1));
    std::vector<std::vector<std::size_t>> liftedInRange(parts);
    ForEachRange(work.threads, cells, [&](std::size_t part, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const auto source = static_cast<std::size_t>(sources[i]);
            if (source != i && cut(s.data()[source]) < cut(s.data()[i])) {
                liftedInRange[part].push_back(i);
            }
        }
    });
    std::vector<std::pair<std::size_t, double>> lifted;
    for (const std::vector<std::size_t>& found : liftedInRange) {
        for (const std::size_t cell : found) {
            lifted.emplace_back(cell, std::numeric_limits<double>::quiet_NaN());
        }
    }
    const auto find = [&](std::size_t cell) {
        const auto at = std::lower_bound(lifted.begin(), lifted.end(), cell,
                                         [](const auto& a, std::size_t b) { return a.first < b; });
        return at != lifted.end() && at->first == cell ? at : lifted.end();
    };
    const int rows = s.rows();
    const int cols = s.cols();
    std::vector<std::size_t> pit;
    std::vector<std::size_t> stack;
    for (auto& start : lifted) {
        if (!std::isnan(start.second)) {
            continue;
        }
        const std::int32_t source = sources[start.first];
        const std::int32_t spillLevel = cut(s.data()[source]);
        double rim = std::numeric_limits<double>::infinity();
        pit.clear();
        stack.assign(1, static_cast<std::size_t>(&start - lifted.data()));
        start.second = rim; // visited
        while (!stack.empty()) {
            const std::size_t member = stack.back();
            stack.pop_back();
            pit.push_back(member);
            const std::size_t cell = lifted[member].first;
            const int r = static_cast<int>(cell / static_cast<std::size_t>(cols));
            const int c = static_cast<int>(cell % static_cast<std::size_t>(cols));
            for (int nr = std::max(0, r - 1); nr <= std::min(rows - 1, r + 1); ++nr) {
                for (int nc = std::max(0, c - 1); nc <= std::min(cols - 1, c + 1); ++nc) {
                    const std::size_t next =
                        static_cast<std::size_t>(nr) * cols + static_cast<std::size_t>(nc);
                    if (next == cell) {
                        continue;
                    }
                    const double height = s.data()[next];
                    const std::int32_t level = cut(height);
                    if (sources[next] == source && level > spillLevel) {
                        const auto found = find(next);
                        if (found != lifted.end() && std::isnan(found->second)) {
                            found->second = rim;
                            stack.push_back(static_cast<std::size_t>(found - lifted.begin()));
                        }
                    } else if (level == spillLevel) {
                        rim = std::min(rim, height);
                    }
                }
            }
        }
        for (const std::size_t member : pit) {
            lifted[member].second = rim;
        }
    }
    return lifted;
}

// T in height units; with both units 1 it is min(max(2 res, 1), 5) exactly.
double DepthThreshold(double res, const PitUnits& units)
{
    const double v = units.metresPerHeightUnit;
    return std::min(std::max(2.0 * (res * units.metresPerUnit) / v, 1.0 / v), 5.0 / v);
}

} // namespace

void FillPits(const DoubleGrid& s, DoubleGrid& d, IntGrid& f, double res, double p,
              const grid::WorkOptions& work)
{
    FillPits(s, d, f, res, p, PitUnits{}, work);
}

std::size_t PrepareSurface(DoubleGrid& surface, IntGrid& labels, Point3DGrid& xyz, double res, double p,
                           const grid::WorkOptions& work)
{
    return PrepareSurface(surface, labels, xyz, res, p, PitUnits{}, std::nullopt, work);
}

void FillPits(const DoubleGrid& s, DoubleGrid& d, IntGrid& f, double res, double p, const PitUnits& units,
              const grid::WorkOptions& work)
{
    CheckParameters(res, p);
    CheckSameSize(d.rows(), d.cols(), s.rows(), s.cols(), "the filled grid");
    CheckSameSize(f.rows(), f.cols(), s.rows(), s.cols(), "the flag grid");
    if (s.empty()) {
        return;
    }
    work.progress(kStage, 0.0);
    LevelCut cut;
    const std::unique_ptr<std::int32_t[]> sources = ClosingSources(s, res, p, units, std::nullopt, work, cut);
    work.progress(kStage, 0.7);

    const double depthThreshold = DepthThreshold(res, units);
    grid::ParallelFor(work.threads, s.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const double original = s.data()[i];
            const double filled = s.data()[sources[i]];
            const bool raised = filled - original > depthThreshold;
            d.data()[i] = raised ? filled : original;
            f.data()[i] = raised ? 1 : 0;
        }
    });
}

std::size_t PrepareSurface(DoubleGrid& surface, IntGrid& labels, Point3DGrid& xyz, double res, double p,
                           const std::optional<LevelRange>& levels, const grid::WorkOptions& work)
{
    return PrepareSurface(surface, labels, xyz, res, p, PitUnits{}, levels, work);
}

std::size_t PrepareSurface(DoubleGrid& surface, IntGrid& labels, Point3DGrid& xyz, double res, double p,
                           const PitUnits& units, const std::optional<LevelRange>& levels,
                           const grid::WorkOptions& work)
{
    CheckParameters(res, p);
    CheckSameSize(surface.rows(), surface.cols(), xyz.rows(), xyz.cols(), "the surface");
    const DoubleGrid& s = surface;
    const int rows = s.rows();
    const int cols = s.cols();
    if (s.empty()) {
        labels.clear();
        return 0;
    }
    work.progress(kStage, 0.0);
    LevelCut cut;
    const std::unique_ptr<std::int32_t[]> sources = ClosingSources(s, res, p, units, levels, work, cut);
    work.progress(kStage, 0.7);

    // The cells filling raises by more than T, in row-major order, with their raised heights. They are
    // few, so the surface itself stays as it is until the end and nothing is written on an error.
    struct Raised {
        std::size_t cell;
        double height;
        bool kept;
    };
    const double depthThreshold = DepthThreshold(res, units);
    std::vector<Raised> raised;
    if (levels && levels->spillAtRim && cut.scale != 0.0) {
        for (const auto& [cell, height] : RimSpillHeights(s, sources.get(), cut, work)) {
            if (height - s.data()[cell] > depthThreshold) {
                raised.push_back({cell, height, true});
            }
        }
    } else {
        const std::size_t parts = static_cast<std::size_t>(std::max(work.threads, 1));
        std::vector<std::vector<Raised>> raisedInRange(parts);
        ForEachRange(work.threads, s.size(), [&](std::size_t part, std::size_t begin, std::size_t end) {
            std::vector<Raised>& found = raisedInRange[part];
            for (std::size_t i = begin; i < end; ++i) {
                const double filled = s.data()[sources[i]];
                if (filled - s.data()[i] > depthThreshold) {
                    found.push_back({i, filled, true});
                }
            }
        });
        for (const std::vector<Raised>& found : raisedInRange) {
            raised.insert(raised.end(), found.begin(), found.end());
        }
    }

    // Local-minimum check, in row-major order over the raised cells. The window is read as this sweep
    // has reset it so far: a raised cell counts at its raised height until it is reset. A window cell is
    // below the unfilled height only if its own height is, since raising only lifts.
    const double windowCap = static_cast<double>(std::max(rows, cols));
    const int t = static_cast<int>(std::min(std::trunc(p), windowCap));
    const auto currentHeight = [&](std::size_t cell) {
        const auto at = std::lower_bound(raised.begin(), raised.end(), cell,
                                         [](const Raised& a, std::size_t b) { return a.cell < b; });
        return at != raised.end() && at->cell == cell && at->kept ? at->height : s.data()[cell];
    };
    std::size_t kept = 0;
    for (Raised& candidate : raised) {
        const int r = static_cast<int>(candidate.cell / static_cast<std::size_t>(cols));
        const int c = static_cast<int>(candidate.cell % static_cast<std::size_t>(cols));
        const double unfilled = s.data()[candidate.cell];
        const int rowEnd = std::min(rows - 1, r + t);
        const int colBegin = std::max(0, c - t);
        const int colEnd = std::min(cols - 1, c + t);
        bool lowerNearby = false;
        for (int wr = std::max(0, r - t); wr <= rowEnd && !lowerNearby; ++wr) {
            const double* row = s[wr];
            for (int wc = colBegin; wc <= colEnd; ++wc) {
                if (row[wc] < unfilled && currentHeight(static_cast<std::size_t>(wr) * cols +
                                                        static_cast<std::size_t>(wc)) < unfilled) {
                    lowerNearby = true;
                    break;
                }
            }
        }
        candidate.kept = !lowerNearby;
        kept += candidate.kept ? 1 : 0;
    }
    work.progress(kStage, 1.0);

    // Write back: labels the flags, the kept cells raised, the z of every xyz cell the prepared height.
    if (labels.rows() != rows || labels.cols() != cols) {
        labels.assign(rows, cols, 0);
    } else {
        grid::ParallelFor(work.threads, labels.size(), [&](std::size_t begin, std::size_t end) {
            std::fill(labels.data() + begin, labels.data() + end, 0);
        });
    }
    for (const Raised& cell : raised) {
        if (cell.kept) {
            surface.data()[cell.cell] = cell.height;
            labels.data()[cell.cell] = 1;
        }
    }
    grid::ParallelFor(work.threads, xyz.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            xyz.data()[i].z = surface.data()[i];
        }
    });
    return kept;
}

} // namespace plenmark::surface
