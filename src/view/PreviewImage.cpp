#include "view/PreviewImage.h"

#include "view/CBitmapEx.h"
#include "view/PngEncoder.h"
#include "view/RasterView.h"

namespace plenmark::view {

void WritePreviewPng(const grid::DoubleGrid& surface, const grid::IntGrid& labels, double cellSize, int width,
                     int height, const std::string& path, const grid::WorkOptions& work)
{
    CBitmapEx bitmap;
    bitmap.Create(width, height);
    if (!surface.empty()) {
        grid::DoubleGrid hillShade;
        BuildHillShade(surface, cellSize, hillShade);
        DrawShadeView(hillShade, labels, bitmap);
    }
    WritePng(bitmap, path, work);
}

} // namespace plenmark::view
