#pragma once

#include <cstdint>
#include <functional>

namespace plenmark::synth {

// A deterministic synthetic airborne scan with known truth, for tests, benchmarks and the sample scene:
// rolling terrain with a steep slope and a terrace, buildings with flat and pitched roofs up to about
// 60 m across, trees and hedges with some returns reaching the ground, and low outliers. The same
// options give the same points on every platform (own random generator, no library distributions).
// The other kinds are hillsides where a DTM of cells cuts edges and a tolerance against it accepts low
// objects: Terraces, a slope of level treads 2.5 to 3.5 m high behind steep earth risers, with small
// shrubs along their edges and some trees; Banks, a meandering river between 63-degree cut banks,
// dikes with 35-degree sides, small shrubs on both and trees on the flood plain; SlopeShrubs, a 25 to
// 35 degree hillside with small low shrubs (0.4 to 1.5 m high, up to 1.2 m across the crown's
// radius) and some trees.
enum class SceneKind { Town, Terraces, Banks, SlopeShrubs };

struct SceneOptions {
    std::uint64_t points = 1'000'000;
    std::uint64_t seed = 1;
    SceneKind kind = SceneKind::Town;
};

// Projected coordinates of the scene's south-west corner, in metres.
inline constexpr double kSceneOriginX = 500000.0;
inline constexpr double kSceneOriginY = 5000000.0;
// Pulses per square metre.
inline constexpr double kSceneDensity = 2.5;

// ASPRS class codes the scene uses as truth.
enum class TrueClass : std::uint8_t {
    Ground = 2,
    LowVegetation = 3,
    MediumVegetation = 4,
    HighVegetation = 5,
    Building = 6,
    LowPoint = 7,
};

struct ScenePoint {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    TrueClass truth = TrueClass::Ground;
    std::uint8_t returnNumber = 1;
    std::uint8_t numberOfReturns = 1;
    std::uint16_t intensity = 0;
    double gpsTime = 0.0;
};

// Calls sink once per point, in scan order, exactly options.points times.
void GenerateScene(const SceneOptions& options, const std::function<void(const ScenePoint&)>& sink);

} // namespace plenmark::synth
