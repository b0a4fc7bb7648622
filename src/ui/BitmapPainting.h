#pragma once

class QPainter;

namespace plenmark::view {
class CBitmapEx;
}

namespace plenmark::ui {

// Copies the whole bitmap to (0, 0) of the painter's device, its first row in memory at the bottom.
void CopyBitmapToScreen(QPainter& painter, const view::CBitmapEx& bitmap);

} // namespace plenmark::ui
