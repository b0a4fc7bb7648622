#include "view/PreviewImage.h"

#include "model/CLidarModel.h"
#include "view/CBitmapEx.h"
#include "view/PngEncoder.h"
#include "view/RasterView.h"

namespace plenmark::view {

void WritePreviewPng(const model::CLidarModel& model, int width, int height, const std::string& path)
{
    CBitmapEx bitmap;
    bitmap.Create(width, height);
    if (!model.m_xyzGrid.empty()) {
        grid::DoubleGrid hillShade;
        BuildHillShade(model.m_surface, model.m_cellSize, hillShade);
        DrawShadeView(hillShade, model.m_labels, bitmap);
    }
    WritePng(bitmap, path);
}

} // namespace plenmark::view
