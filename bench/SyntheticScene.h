#pragma once

#include <cstdint>

#include "model/CLidarModel.h"
#include "synth/SyntheticLas.h"

namespace plenmark::bench {

// The benchmarks' scene: a synthetic cloud of this many points with seed 7, made once per program
// (generating it takes seconds) and kept for every benchmark of it.
inline model::CLidarModel& SyntheticScene(std::uint64_t points)
{
    static model::CLidarModel* scene = [points] {
        auto* cloud = new model::CLidarModel;
        synth::SyntheticLasOptions options;
        options.scene.points = points;
        options.scene.seed = 7;
        synth::BuildSyntheticCloud(options, *cloud);
        return cloud;
    }();
    return *scene;
}

} // namespace plenmark::bench
