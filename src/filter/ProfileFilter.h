#pragma once

#include "filter/CFilterState.h"
#include "grid/Grid.h"
#include "grid/WorkOptions.h"

namespace plenmark::filter {

// How each opening of the profile is dilated; all three give the same results bit for bit.
enum class ProfileOpenings {
    Cheapest,       // per step the cheaper of the two below, judged from the step
    Steps,          // the elementary steps: i cross and square dilations at step i
    RunningExtrema, // DilateOctagon, and the square windows for the top-hat term
};

struct ProfileOptions {
    // Stop the profile after the step at which the cumulative erosion is constant over the grid. Every
    // later opening equals that constant, so no later difference can beat the maxima kept so far; the
    // results are identical bit for bit. Off only to check that claim.
    bool stopWhenEroded = true;
    // Cheapest makes a step cost the same at every size once the running extrema win; the others only
    // serve to check that the results are the same.
    ProfileOpenings openings = ProfileOpenings::Cheapest;
    // Threads for the passes over the grid (every count gives the same results), and the progress of the
    // steps.
    grid::WorkOptions work;
};

// Differential morphological profile of the surface z with octagonal elements of radius 1 ... a cells,
// a = w / 2 (w the maximum object size in cells; a negative w counts as 0). Replaces m_maxDiff (largest
// drop between successive openings minus the smoothed top-hat of z at size a, divided by a),
// m_maxDiffScale (step of that drop; a where no opening lowered the cell) and m_sizes (0, 1, ..., a, but
// no further than rows + cols, beyond which a step reaches across the grid) of state; m_classes and m_dtmWork
// are left alone. With a = 0 no step runs and m_maxDiff is NaN everywhere.
// Costs a elementary erosions and per step i the cheaper of i elementary dilations and one octagon
// dilation by running extrema (a few passes, whatever i; on a grid narrower than the element, a few per
// row or column across it), so the cost grows linearly with a. The openings
// are taken in tiles that stay in cache; besides its results it holds two grids of z's size (the erosion
// so far and the opening before), then one (the smoothed z).
void BuildProfiles(CFilterState& state, const grid::DoubleGrid& z, int w, const ProfileOptions& options = {});
// The same profile of the z of the cells of points, read there, so that no grid of the heights need be held
// besides.
void BuildProfiles(CFilterState& state, const grid::Point3DGrid& points, int w,
                   const ProfileOptions& options = {});

} // namespace plenmark::filter
