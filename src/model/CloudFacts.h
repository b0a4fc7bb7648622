#pragma once

#include <cstdint>
#include <string>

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

// The unit of the cloud's lengths, as written after a number ("m"). The one place that says it: the
// legend, the scale bar, the profile's axes and the info line all take it from here.
std::string LengthUnitText(const CLidarModel& model);

// Metres in one unit of the cloud's lengths, by which settings given in metres (the refinement's) become
// file units. The one place that says it: run, info and the window convert with it. Every cloud is taken
// to be in metres until the CRS's unit is read; run takes kMetresPerFileUnit, as it sets its parameters
// before the file is read.
inline constexpr double kMetresPerFileUnit = 1.0;
double MetresPerFileUnit(const CLidarModel& model);

} // namespace plenmark::model
