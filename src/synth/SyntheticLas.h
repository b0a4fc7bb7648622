#pragma once

#include <string>

#include "synth/SyntheticScene.h"

namespace plenmark::las {
class CLasFile;
}

namespace plenmark::synth {

// The highest point format a synthetic cloud may have: the 1.4 formats with waveform packets (9, 10)
// are not made.
inline constexpr int kMaxSyntheticFormat = 8;

struct SyntheticLasOptions {
    SceneOptions scene;
    // Point data format 0 to kMaxSyntheticFormat and LAS version 1.versionMinor, 0 to 4; the formats
    // from 6 on need version 1.4.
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
