#pragma once

#include <string>

#include "synth/SyntheticScene.h"

namespace plenmark::las {
class CLasFile;
}

namespace plenmark::synth {

struct SyntheticLasOptions {
    SceneOptions scene;
    // Point data format 0 to 5 and LAS version 1.versionMinor, 0 to 3.
    int format = 1;
    int versionMinor = 2;
};

// Fills file with the synthetic scene as a cloud read from a LAS file would be: a header of the
// version and format asked for (scale 0.01, offsets at the scene's origin, bounds of the points), no
// VLRs, every point carrying its true class. Throws CCoreException for a format or version outside
// the ranges above.
void BuildSyntheticCloud(const SyntheticLasOptions& options, las::CLasFile& file);

// The same, written to path.
void WriteSyntheticLas(const SyntheticLasOptions& options, const std::string& path);

} // namespace plenmark::synth
