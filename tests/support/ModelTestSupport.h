#pragma once

#include <memory>
#include <string>
#include <vector>

#include "grid/Point3D.h"
#include "model/CLidarModel.h"

namespace plenmark::test {

// A point cloud for a test: header bounds, scale and offset, and the points in world coordinates,
// stored as raw records of the format (rounded to the scale).
struct CloudSpec {
    double minX = 0.0;
    double maxX = 0.0;
    double minY = 0.0;
    double maxY = 0.0;
    double scale = 0.01;
    double offsetX = 0.0;
    double offsetY = 0.0;
    double offsetZ = 0.0;
    int format = 0;
    int versionMinor = 2; // 4: a 1.4 header of 375 bytes, counting its points in 64 bits
    std::vector<grid::Point3D> points;
};

// A model holding the cloud as if read from a file (header, points), not yet gridded.
std::unique_ptr<model::CLidarModel> MakeCloud(const CloudSpec& spec);

// Reads the LAS file at path into file as Load does (header, VLRs, points); throws CLasException.
void ReadLas(las::CLasFile& file, const std::string& path);

// How the header's counts by return and box differ from the points' own (each axis's box is the raw
// extremes times the scale plus the offset), or "" when they agree: what every file made on the fly
// must hold.
std::string HeaderAgainstPoints(const las::CLasFile& file);

// Real LAS files written by other software, read in place.
std::string DataDir();
std::vector<std::string> RealLasFiles();

} // namespace plenmark::test
