#pragma once

namespace plenmark::model {

// The operator's four numbers, with the defaults that suit gentle terrain. The window's fields and the
// command line's options both start from these values.
struct FilterParameters {
    // Largest object the profile filter removes, in file units (metres on the page).
    double maxSize = 50.0;
    // Cell classes: a cell is ground when its largest drop is at most n + k (scale - 1).
    double k = 0.05;
    double n = 0.15;
    // Point classes: the height tolerance of a point against the DTM, in file units.
    double b = 0.25;
};

} // namespace plenmark::model
