#pragma once

namespace plenmark::grid {

// Easting, northing and height, in the units of the LAS file.
struct Point3D {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    bool operator==(const Point3D&) const = default;
};

} // namespace plenmark::grid
