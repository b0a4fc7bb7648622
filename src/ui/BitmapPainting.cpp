#include "ui/BitmapPainting.h"

#include <QImage>
#include <QPainter>

#include "view/CBitmapEx.h"

namespace plenmark::ui {

void CopyBitmapToScreen(QPainter& painter, const view::CBitmapEx& bitmap, int left, int top)
{
    const int width = bitmap.GetWidth();
    const int height = bitmap.GetHeight();
    if (width <= 0 || height <= 0) {
        return;
    }
    // Qt images run top-down and want an opaque alpha byte, so the rows are turned over on the way.
    QImage image(width, height, QImage::Format_RGB32);
    for (int row = 0; row < height; ++row) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(height - 1 - row));
        for (int column = 0; column < width; ++column) {
            line[column] = 0xFF000000u | bitmap.GetPixel(row, column);
        }
    }
    painter.drawImage(left, top, image);
}

} // namespace plenmark::ui
