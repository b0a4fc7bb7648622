#pragma once

#include <QIcon>
#include <QPixmap>

namespace plenmark::ui {

// The application icon: a terrain profile with ground (orange) and non-ground (red) returns over it, in
// the raster view's hues, at 16, 32 and 48 pixels.
QIcon DrawApplicationIcon();

// The page's decoration picture, 199 x 105 pixels: a cross-section of a point cloud over terrain with
// the terrain model drawn through the ground returns.
QPixmap DrawDecorationPicture();

} // namespace plenmark::ui
