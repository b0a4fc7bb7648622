/*
 * Turns numbers into short text for the surface error messages, with one fixed spelling for NaN.
 */
#include "surface/ErrorText.h"

#include <cmath>
#include <sstream>

namespace plenmark::surface {

std::string FormatNumber(double value)
{
    if (std::isnan(value)) {
        return "nan";
    }
    std::ostringstream text;
    text.precision(10);
    text << value;
    return text.str();
}

} // namespace plenmark::surface
