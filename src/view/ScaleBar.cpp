#include "view/ScaleBar.h"

#include <cmath>
#include <initializer_list>

namespace plenmark::view {

double RoundLength(double limit)
{
    const double power = std::pow(10.0, std::floor(std::log10(limit)));
    for (const double step : {5.0, 2.0, 1.0}) {
        if (step * power <= limit) {
            return step * power;
        }
    }
    return power;
}

ScaleBar ChooseScaleBar(double unitsPerPixel, int maxPixels)
{
    if (!(unitsPerPixel > 0.0) || !std::isfinite(unitsPerPixel) || maxPixels <= 0) {
        return {};
    }
    const double length = RoundLength(maxPixels * unitsPerPixel);
    // Rounded to the nearest pixel, never beyond the room.
    const int pixels = static_cast<int>(std::lround(length / unitsPerPixel));
    return {length, pixels > maxPixels ? maxPixels : (pixels < 1 ? 1 : pixels)};
}

} // namespace plenmark::view
