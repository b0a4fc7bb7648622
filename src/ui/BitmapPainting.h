#pragma once

class QPainter;

namespace plenmark::view {
class CBitmapEx;
}

namespace plenmark::ui {

// Copies the whole bitmap to (left, top) of the painter's device, its first row in memory at the bottom.
void CopyBitmapToScreen(QPainter& painter, const view::CBitmapEx& bitmap, int left = 0, int top = 0);

} // namespace plenmark::ui
