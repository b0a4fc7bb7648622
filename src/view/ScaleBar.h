#pragma once

namespace plenmark::view {

// The largest 1, 2 or 5 times a power of ten not above limit (limit > 0): the length of a scale bar.
double RoundLength(double limit);

// A scale bar: its length on the ground (file units) and on screen.
struct ScaleBar {
    double length = 0.0;
    int pixels = 0;
};

// The longest round length whose bar takes at most maxPixels at unitsPerPixel ground units a pixel; none
// (0, 0) when unitsPerPixel or maxPixels is not positive.
ScaleBar ChooseScaleBar(double unitsPerPixel, int maxPixels);

} // namespace plenmark::view
