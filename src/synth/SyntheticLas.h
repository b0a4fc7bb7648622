#pragma once

#include <string>

#include "las/FileUnits.h"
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
    // Unknown: no CRS records, the scene's metres as they are. Otherwise GeoKeys of a user-defined
    // projected CRS whose horizontal and vertical units are this unit, the scene in that unit: the same
    // records as in metres, with the scale and offsets divided by the unit's metres, so that the cloud
    // is the metre scene to the last bit of every record.
    las::LengthUnit units = las::LengthUnit::Unknown;
};

// Fills file with the synthetic scene as a cloud read from a LAS file would be: a header of the
// version and format asked for (scale 0.01, offsets at the scene's origin, bounds of the points), no
// VLRs but the GeoKeys of units, every point carrying its true class. Throws CCoreException for a format
// or version outside the ranges above, and for units in a LAS 1.0 file (whose VLRs would need the 1.0
// start-of-data signature after them).
void BuildSyntheticCloud(const SyntheticLasOptions& options, las::CLasFile& file);

// The same, written to path.
void WriteSyntheticLas(const SyntheticLasOptions& options, const std::string& path);

} // namespace plenmark::synth
