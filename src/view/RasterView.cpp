#include "view/RasterView.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "view/Relief.h"
#include "view/ViewColours.h"

namespace plenmark::view {

namespace {

// The tint of a label, ready for ApplyValue: the labels of the model (-1 to 2 and a few more) come from
// a table, any other label is prepared when met.
class CLabelTints {
public:
    CLabelTints()
    {
        for (int label = kFirst; label <= kLast; ++label) {
            m_table[label - kFirst] = Prepare(label);
        }
    }
    struct Tint {
        PreparedHue hue;
        float saturation = 0.0f;
    };
    Tint Of(int label) const
    {
        return label >= kFirst && label <= kLast ? m_table[label - kFirst] : Prepare(label);
    }

private:
    static constexpr int kFirst = -1;
    static constexpr int kLast = 16;
    static Tint Prepare(int label)
    {
        const LabelTint tint = TintOfLabel(label);
        return {PrepareHue(tint.hue), tint.saturation};
    }
    Tint m_table[kLast - kFirst + 1];
};

// The loop both views share: pixel (px, py) shows cell (trunc(x0 + px * W / w), trunc(y0 + py * H / h))
// of an R x C grid seen through the extent (x0, y0, W, H), which for the whole tile is (trunc(px * R / w),
// trunc(py * C / h)); valueOf(ix, iy) gives its value and the label its tint. Row py of the bitmap is py
// from the bottom, so the grid's Y index grows upwards. px is the outer loop, so that the cells are read
// along their rows whatever the grid's size.
template <typename ValueOf>
void DrawPixels(int rows, int cols, const grid::IntGrid& labels, CBitmapEx& bitmap,
                const std::optional<ViewExtent>& shown, ValueOf valueOf)
{
    const int width = bitmap.GetWidth();
    const int height = bitmap.GetHeight();
    if (width <= 0 || height <= 0 || rows <= 0 || cols <= 0) {
        return;
    }
    static const CLabelTints tints;
    const ViewExtent extent = shown.value_or(WholeTile(rows, cols));
    std::vector<int> cellOfRow(static_cast<std::size_t>(height));
    for (int py = 0; py < height; ++py) {
        cellOfRow[py] = ViewCellIndex(extent.y0, extent.height, height, py, cols);
    }
    for (int px = 0; px < width; ++px) {
        const int ix = ViewCellIndex(extent.x0, extent.width, width, px, rows);
        const int* labelRow = ix < labels.rows() ? labels[ix] : nullptr;
        // A grid smaller than the picture repeats each cell over several rows: computed once.
        int lastIy = -1;
        std::uint32_t pixel = 0;
        for (int py = 0; py < height; ++py) {
            const int iy = cellOfRow[py];
            if (iy != lastIy) {
                const int label = labelRow != nullptr && iy < labels.cols() ? labelRow[iy] : 0;
                const CLabelTints::Tint tint = tints.Of(label);
                const float value = static_cast<float>(valueOf(ix, iy));
                pixel = PixelOf(ApplyValue(tint.hue, tint.saturation, value));
                lastIy = iy;
            }
            bitmap.SetPixel(py, px, pixel);
        }
    }
}

} // namespace

HeightRange FindHeightRange(const grid::Point3DGrid& grid)
{
    HeightRange range{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const grid::Point3D& cell : grid) {
        if (cell.z < range.zmin) {
            range.zmin = cell.z;
        }
        if (cell.z > range.zmax) {
            range.zmax = cell.z;
        }
    }
    return range;
}

void DrawColourView(const grid::Point3DGrid& grid, const grid::IntGrid& labels, const HeightRange& range,
                    CBitmapEx& bitmap, const std::optional<ViewExtent>& extent)
{
    const double span = range.zmax - range.zmin;
    const bool flat = !(span > 0.0) || !std::isfinite(span);
    DrawPixels(grid.rows(), grid.cols(), labels, bitmap, extent, [&](int ix, int iy) {
        if (flat) {
            return 0.0;
        }
        const double v = (grid[ix][iy].z - range.zmin) / span;
        return v > 1.0 ? 1.0 : v;
    });
}

void BuildHillShade(const grid::DoubleGrid& surface, double cellSize, grid::DoubleGrid& hillShade)
{
    hillShade = surface;
    const SlopeAspect slopeAspect = ComputeSlopeAspect(surface, cellSize);
    const double cosZenith = std::cos(kZenith);
    const double sinZenith = std::sin(kZenith);
    for (int ix = 0; ix < surface.rows(); ++ix) {
        for (int iy = 0; iy < surface.cols(); ++iy) {
            const double slope = slopeAspect.slope[ix][iy];
            const double aspect = slopeAspect.aspect[ix][iy];
            hillShade[ix][iy] =
                cosZenith * std::cos(slope) + sinZenith * std::sin(slope) * std::cos(kAzimuthTerm - aspect);
        }
    }
}

void DrawShadeView(const grid::DoubleGrid& hillShade, const grid::IntGrid& labels, CBitmapEx& bitmap,
                   const std::optional<ViewExtent>& extent)
{
    DrawPixels(hillShade.rows(), hillShade.cols(), labels, bitmap, extent, [&](int ix, int iy) {
        const double v = hillShade[ix][iy];
        return v > 1.0 ? 1.0 : v;
    });
}

} // namespace plenmark::view
