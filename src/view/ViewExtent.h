#pragma once

#include <algorithm>

namespace plenmark::view {

// The part of an R x C grid that the raster view shows, in cell units: [x0, x0 + width) along X (the
// rows) and [y0, y0 + height) along Y (the columns). The whole tile is (0, 0, R, C); zoom and pan keep the
// extent inside it. A picture of w x h pixels shows cell (trunc(x0 + px * width / w), trunc(y0 + py *
// height / h)) at pixel (px, py), py counted from the bottom; for the whole tile this is the raster view's
// plain pixel loop, bit for bit.
struct ViewExtent {
    double x0 = 0.0;
    double y0 = 0.0;
    double width = 0.0;
    double height = 0.0;

    bool operator==(const ViewExtent&) const = default;
};

// A cell of the grid, by row (along X) and column (along Y).
struct ViewCell {
    int ix = 0;
    int iy = 0;

    bool operator==(const ViewCell&) const = default;
};

// The zoom stops when either side of the extent would show fewer cells than this (or than the grid has).
inline constexpr double kMinimumViewCells = 4.0;

ViewExtent WholeTile(int rows, int cols);

// Along one axis: the cell that pixel shows when span cells from start fill pixels pixels, of an axis of
// cells cells. The one formula of the drawing and of the pointer.
inline int ViewCellIndex(double start, double span, int pixels, int pixel, int cells)
{
    const double step = span / pixels;
    return std::clamp(static_cast<int>(start + pixel * step), 0, cells - 1);
}

// The cell pixel (px, py) of a pictureWidth x pictureHeight picture shows, py from the bottom: the drawing's
// own arithmetic, so that what the status line names is what the pixel shows. The grid must not be empty.
ViewCell CellAtPixel(const ViewExtent& extent, int rows, int cols, int pictureWidth, int pictureHeight,
                     int px, int py);

// extent zoomed by factor (above 1 shows fewer cells) around the pixel (px, py) of the picture, py from
// the bottom: the point under that pixel stays under it. Zooming out ends at the whole tile, zooming in at
// kMinimumViewCells per side; the result lies inside the tile.
ViewExtent ZoomAround(const ViewExtent& extent, int rows, int cols, int pictureWidth, int pictureHeight,
                      double px, double py, double factor);

// The rectangle of a picture, in whole pixels: left from the picture's left edge, bottom from its bottom
// edge (the bitmap's row order).
struct PictureArea {
    int left = 0;
    int bottom = 0;
    int width = 0;
    int height = 0;

    bool operator==(const PictureArea&) const = default;
};

// Where extent is drawn with square cells (a cell is square on the ground): the largest rectangle of the
// picture with the extent's shape, centred, the rest of the picture left empty. Each side is at least one
// pixel; both sides of a cell agree to within one pixel over the whole extent.
PictureArea SquareCellArea(const ViewExtent& extent, int pictureWidth, int pictureHeight);

// extent widened along the axis that is short for the picture's shape, around its centre and within the
// tile, so that square cells fill as much of the picture as the tile allows; it never narrows. The whole
// tile stays the whole tile.
ViewExtent FitToPicture(const ViewExtent& extent, int rows, int cols, int pictureWidth, int pictureHeight);

// extent moved so that the picture's content follows the pointer by (dx, dy) pixels, dy upwards, kept
// inside the tile.
ViewExtent Pan(const ViewExtent& extent, int rows, int cols, int pictureWidth, int pictureHeight, double dx,
               double dy);

} // namespace plenmark::view
