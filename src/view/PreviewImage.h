#pragma once

#include <string>

#include "grid/Grid.h"
#include "grid/WorkOptions.h"

namespace plenmark::view {

// The picture size of the window's raster view with its classic dialog font (543 x 361 dialog units
// at base units 6 x 13): the default size of a preview.
inline constexpr int kDefaultPictureWidth = 815;
inline constexpr int kDefaultPictureHeight = 587;

// Saves a surface as the window's hill-shade view draws it (shade of surface, cells cellSize wide, with
// the hues of labels) as a PNG picture of width x height pixels. The shade is computed here. An empty
// surface gives a black picture. Throws CCoreException when the size is not positive or the file can't
// be written; work.progress may cancel just before the target changes. One thread draws and writes.
void WritePreviewPng(const grid::DoubleGrid& surface, const grid::IntGrid& labels, double cellSize, int width,
                     int height, const std::string& path, const grid::WorkOptions& work = {});

} // namespace plenmark::view
