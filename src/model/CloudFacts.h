#pragma once

#include <cstdint>
#include <string>

#include "filter/PointRefinement.h"
#include "las/FileUnits.h"

namespace plenmark::model {

class CLidarModel;

// What the window tells of the loaded cloud and its grid.
struct CloudFacts {
    std::uint64_t points = 0;
    int versionMajor = 0;
    int versionMinor = 0;
    int pointFormat = 0;
    // Whether the file read was LAZ.
    bool compressed = false;
    // The grid: cell size in file units, rows along X and columns along Y.
    double cellSize = 0.0;
    int rows = 0;
    int cols = 0;
    // The surface the view shows is the DTM (after a DTM output) rather than the prepared one.
    bool surfaceIsDtm = false;
    // The cells have classes (after Filter).
    bool classified = false;
};

// The facts of the model; all zero and false before a Load.
CloudFacts DescribeCloud(const CLidarModel& model);

// The unit of the cloud's lengths across (X, Y) and of its heights, as written after a number ("m",
// "ft", "US ft"), from its CRS; "m" where the CRS names none, as the DTM picture says. The one place
// that says it: the legend, the scale bar, the profile's axes and the info line take it from here.
std::string LengthUnitText(const CLidarModel& model);
std::string HeightUnitText(const CLidarModel& model);

// Metres in one horizontal unit of the cloud's lengths, from its CRS (1 where it names none).
double MetresPerFileUnit(const CLidarModel& model);

// The refinement's settings, which are metres, in a cloud's units: its blocks and the distances across
// in the horizontal unit, the distances up (distance, removal) in the vertical one. The one place that
// converts them: run, info and the window take them from here.
filter::RefineParameters RefineParametersInFileUnits(const filter::RefineSettings& settings,
                                                     const las::FileUnits& units);
filter::RefineParameters RefineParametersFor(const CLidarModel& model,
                                             const filter::RefineSettings& settings = {});

} // namespace plenmark::model
