#include "view/ViewExtent.h"

#include <algorithm>
#include <cmath>

namespace plenmark::view {

namespace {

// Keeps one axis of an extent inside [0, cells): the span at most the whole axis, the start so that the
// span ends inside it. The whole axis comes out as exactly (0, cells).
void KeepInside(double& start, double& span, int cells)
{
    const double n = static_cast<double>(cells);
    span = std::clamp(span, std::min(kMinimumViewCells, n), n);
    start = span >= n ? 0.0 : std::clamp(start, 0.0, n - span);
}

} // namespace

ViewExtent WholeTile(int rows, int cols)
{
    return {0.0, 0.0, static_cast<double>(rows), static_cast<double>(cols)};
}

ViewCell CellAtPixel(const ViewExtent& extent, int rows, int cols, int pictureWidth, int pictureHeight,
                     int px, int py)
{
    return {ViewCellIndex(extent.x0, extent.width, pictureWidth, px, rows),
            ViewCellIndex(extent.y0, extent.height, pictureHeight, py, cols)};
}

ViewExtent ZoomAround(const ViewExtent& extent, int rows, int cols, int pictureWidth, int pictureHeight,
                      double px, double py, double factor)
{
    if (!(factor > 0.0) || pictureWidth <= 0 || pictureHeight <= 0) {
        return extent;
    }
    // The grid position under the pointer, before and after.
    const double fx = px / pictureWidth;
    const double fy = py / pictureHeight;
    const double cx = extent.x0 + fx * extent.width;
    const double cy = extent.y0 + fy * extent.height;
    ViewExtent zoomed = extent;
    zoomed.width = extent.width / factor;
    zoomed.height = extent.height / factor;
    KeepInside(zoomed.x0, zoomed.width, rows);
    KeepInside(zoomed.y0, zoomed.height, cols);
    zoomed.x0 = cx - fx * zoomed.width;
    zoomed.y0 = cy - fy * zoomed.height;
    KeepInside(zoomed.x0, zoomed.width, rows);
    KeepInside(zoomed.y0, zoomed.height, cols);
    return zoomed;
}

PictureArea SquareCellArea(const ViewExtent& extent, int pictureWidth, int pictureHeight)
{
    if (pictureWidth <= 0 || pictureHeight <= 0 || !(extent.width > 0.0) || !(extent.height > 0.0)) {
        return {0, 0, std::max(0, pictureWidth), std::max(0, pictureHeight)};
    }
    // Pixels per cell: the axis that fills its side of the picture decides.
    const double scale = std::min(pictureWidth / extent.width, pictureHeight / extent.height);
    const int width = std::clamp(static_cast<int>(std::lround(extent.width * scale)), 1, pictureWidth);
    const int height = std::clamp(static_cast<int>(std::lround(extent.height * scale)), 1, pictureHeight);
    return {(pictureWidth - width) / 2, (pictureHeight - height) / 2, width, height};
}

ViewExtent FitToPicture(const ViewExtent& extent, int rows, int cols, int pictureWidth, int pictureHeight)
{
    if (pictureWidth <= 0 || pictureHeight <= 0 || !(extent.width > 0.0) || !(extent.height > 0.0)) {
        return extent;
    }
    ViewExtent fitted = extent;
    const double pictureShape = static_cast<double>(pictureWidth) / pictureHeight;
    if (extent.width / extent.height < pictureShape) {
        fitted.width = extent.height * pictureShape;
        fitted.x0 = extent.x0 + (extent.width - fitted.width) / 2;
    } else {
        fitted.height = extent.width / pictureShape;
        fitted.y0 = extent.y0 + (extent.height - fitted.height) / 2;
    }
    KeepInside(fitted.x0, fitted.width, rows);
    KeepInside(fitted.y0, fitted.height, cols);
    return fitted;
}

ViewExtent Pan(const ViewExtent& extent, int rows, int cols, int pictureWidth, int pictureHeight, double dx,
               double dy)
{
    if (pictureWidth <= 0 || pictureHeight <= 0) {
        return extent;
    }
    ViewExtent moved = extent;
    moved.x0 -= dx * extent.width / pictureWidth;
    moved.y0 -= dy * extent.height / pictureHeight;
    KeepInside(moved.x0, moved.width, rows);
    KeepInside(moved.y0, moved.height, cols);
    return moved;
}

} // namespace plenmark::view
