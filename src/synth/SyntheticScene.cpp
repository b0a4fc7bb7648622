#include "synth/SyntheticScene.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace plenmark::synth {

namespace {

constexpr double kPi = 3.14159265358979323846;

// splitmix64: small, fast and identical everywhere, unlike the standard library's distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}

    std::uint64_t Next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1p-53; }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    bool Chance(double p) { return Uniform() < p; }

private:
    std::uint64_t m_state;
};

double SmoothStep(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

enum class FeatureKind { Building, Tree, Hedge, Shrub };

struct Feature {
    FeatureKind kind = FeatureKind::Tree;
    double cx = 0.0;
    double cy = 0.0;
    // Building and hedge: half length and half width along the axes (cos, sin) of the rotation.
    double halfLength = 0.0;
    double halfWidth = 0.0;
    double cosA = 1.0;
    double sinA = 0.0;
    // Tree and shrub: crown radius.
    double radius = 0.0;
    // Height above the base, and the base height (terrain at the centre for buildings).
    double height = 0.0;
    double base = 0.0;
    bool pitched = false;
};

// The scene in local metres from its south-west corner.
class Scene {
public:
    Scene(double side, std::uint64_t seed, SceneKind kind)
        : m_side(side), m_kind(kind), m_random(seed ^ 0x5CE9E5CE9EULL)
    {
        m_cols = std::max(1, static_cast<int>(std::ceil(side / kBin)));
        m_bins.resize(static_cast<std::size_t>(m_cols) * m_cols);
        if (kind == SceneKind::Town) {
            PlaceBuildings();
            PlaceVegetation();
        } else {
            PlaceHillsideVegetation();
        }
    }

    double Terrain(double x, double y) const
    {
        switch (m_kind) {
        case SceneKind::Terraces:
            return TerracedTerrain(x, y);
        case SceneKind::Banks:
            return RiverTerrain(x, y);
        case SceneKind::SlopeShrubs:
            return HillsideTerrain(x, y);
        case SceneKind::Town:
            break;
        }
        return TownTerrain(x, y);
    }

    double TownTerrain(double x, double y) const
    {
        double z = 120.0 + 6.0 * std::sin(2.0 * kPi * x / 230.0) * std::cos(2.0 * kPi * y / 310.0) +
                   3.0 * std::sin(2.0 * kPi * (x + 0.6 * y) / 97.0) + 0.8 * std::sin(2.0 * kPi * x / 23.0);
        // A steep slope: 25 m over 40 m, about 32 degrees.
        z += 25.0 * SmoothStep((x - SlopeStart()) / 40.0);
        // A terrace: a 4 m step over 3 m.
        z += 4.0 * SmoothStep((y - TerraceStart()) / 3.0);
        return z;
    }

    // The surface hit by a pulse at (x, y): the features there, or nothing (nullptr: bare ground).
    const Feature* FeatureAt(double x, double y) const
    {
        const std::vector<int>& bin = BinOf(x, y);
        const Feature* hit = nullptr;
        double hitTop = -1.0;
        for (int index : bin) {
            const Feature& f = m_features[index];
            const double top = TopOf(f, x, y);
            if (top > hitTop) {
                hitTop = top;
                hit = &f;
            }
        }
        return hitTop >= 0.0 ? hit : nullptr;
    }

    // Height above the feature's base of its top surface at (x, y), or -1 outside it.
    static double TopOf(const Feature& f, double x, double y)
    {
        const double dx = x - f.cx;
        const double dy = y - f.cy;
        if (f.kind == FeatureKind::Shrub) {
            const double r2 = (dx * dx + dy * dy) / (f.radius * f.radius);
            // A low dome from the ground up.
            return r2 >= 1.0 ? -1.0 : f.height * std::sqrt(1.0 - r2);
        }
        if (f.kind == FeatureKind::Tree) {
            const double r2 = (dx * dx + dy * dy) / (f.radius * f.radius);
            if (r2 >= 1.0) {
                return -1.0;
            }
            // Ellipsoidal crown: the top at the stem, the crown base at 40 % of the height.
            return f.height * (0.4 + 0.6 * std::sqrt(1.0 - r2));
        }
        const double u = dx * f.cosA + dy * f.sinA;
        const double v = -dx * f.sinA + dy * f.cosA;
        if (std::fabs(u) > f.halfLength || std::fabs(v) > f.halfWidth) {
            return -1.0;
        }
        if (f.kind == FeatureKind::Building && f.pitched) {
            // Gable roof along the long axis, 30 degree pitch, eaves at the given height.
            return f.height + (f.halfWidth - std::fabs(v)) * std::tan(30.0 * kPi / 180.0);
        }
        return f.height;
    }

    SceneKind Kind() const { return m_kind; }

private:
    static constexpr double kBin = 10.0;

    // Treads 12 m deep rising 2.5 to 3.5 m each behind an earth riser of 2.5 m (about 50 degrees),
    // curving along the hillside, on a gentle undulation.
    static constexpr double kTreadDepth = 12.0;
    static constexpr double kRiserDepth = 2.5;

    double TerraceAcross(double x, double y) const { return y + 8.0 * std::sin(2.0 * kPi * x / 200.0); }

    double TerracedTerrain(double x, double y) const
    {
        const double t = TerraceAcross(x, y) / kTreadDepth;
        const double step = std::floor(t);
        const double within = (t - step) * kTreadDepth;
        const double rise = 3.0 + 0.5 * std::sin(1.7 * step);
        return 100.0 + 3.0 * step + 0.02 * within +
               rise * SmoothStep((within - (kTreadDepth - kRiserDepth)) / kRiserDepth) +
               2.0 * std::sin(2.0 * kPi * x / 150.0);
    }

    // The river's centre line across y, and a point's distance from it.
    double RiverCentre(double y) const { return 0.5 * m_side + 30.0 * std::sin(2.0 * kPi * y / 300.0); }

    double RiverTerrain(double x, double y) const
    {
        const double d = std::fabs(x - RiverCentre(y));
        // Bed 10 m from the centre, cut banks 8 m high over 4 m (63 degrees), then a flood plain rising
        // gently.
        double z = 95.0 + 8.0 * std::clamp((d - 10.0) / 4.0, 0.0, 1.0) + 0.02 * std::max(0.0, d - 14.0);
        // Dikes 4 m high with a 6 m crest and 35-degree sides, 60 m and 140 m from the river.
        const double side = 4.0 / std::tan(35.0 * kPi / 180.0);
        for (const double at : {60.0, 140.0}) {
            z += 4.0 * std::clamp((3.0 + side - std::fabs(d - at)) / side, 0.0, 1.0);
        }
        return z + 1.5 * std::sin(2.0 * kPi * y / 170.0);
    }

    double HillsideTerrain(double x, double y) const
    {
        // Slopes between 25 and 35 degrees along x, with gullies across.
        const double gradient = 0.58 + 0.12 * std::sin(2.0 * kPi * y / 130.0);
        return 100.0 + gradient * x + 3.0 * std::sin(2.0 * kPi * y / 45.0) * std::cos(2.0 * kPi * x / 90.0);
    }

    void AddShrub(double x, double y, double radius, double height)
    {
        if (x < 0.0 || y < 0.0 || x > m_side || y > m_side) {
            return;
        }
        Feature f;
        f.kind = FeatureKind::Shrub;
        f.cx = x;
        f.cy = y;
        f.radius = radius;
        f.height = height;
        Insert(f, radius);
    }

    // The hillside kinds' vegetation: low shrubs where a DTM of cells cuts or smooths the ground, and
    // some trees.
    void PlaceHillsideVegetation()
    {
        const double area = m_side * m_side;
        const auto shrubs = static_cast<int>(area / (m_kind == SceneKind::SlopeShrubs ? 25.0 : 50.0));
        for (int i = 0; i < shrubs; ++i) {
            double x = m_random.Uniform(0.0, m_side);
            double y = m_random.Uniform(0.0, m_side);
            if (m_kind == SceneKind::Terraces) {
                // Along the terrace edges, at the top of a riser or at its foot.
                const double t = std::round(TerraceAcross(x, y) / kTreadDepth) * kTreadDepth;
                y += t - TerraceAcross(x, y) + m_random.Uniform(-kRiserDepth - 1.5, 1.5);
            } else if (m_kind == SceneKind::Banks) {
                // On the banks and the dikes' sides.
                const double sideOf = m_random.Chance(0.5) ? -1.0 : 1.0;
                const double place = m_random.Uniform();
                const double d = place < 0.5 ? m_random.Uniform(8.0, 17.0)
                                             : (place < 0.75 ? 60.0 : 140.0) + m_random.Uniform(-9.0, 9.0);
                x = RiverCentre(y) + sideOf * d;
            }
            AddShrub(x, y, m_random.Uniform(0.4, 1.2), m_random.Uniform(0.4, 1.5));
        }
        const auto trees = static_cast<int>(area / 900.0);
        for (int t = 0; t < trees; ++t) {
            const double x = m_random.Uniform(0.0, m_side);
            const double y = m_random.Uniform(0.0, m_side);
            if (m_kind == SceneKind::Banks && std::fabs(x - RiverCentre(y)) < 12.0) {
                continue;
            }
            AddTree(x, y);
        }
    }

    double SlopeStart() const { return 0.7 * m_side; }
    double TerraceStart() const { return 0.35 * m_side; }

    const std::vector<int>& BinOf(double x, double y) const
    {
        const int bx = std::clamp(static_cast<int>(x / kBin), 0, m_cols - 1);
        const int by = std::clamp(static_cast<int>(y / kBin), 0, m_cols - 1);
        return m_bins[static_cast<std::size_t>(bx) * m_cols + by];
    }

    void Insert(const Feature& f, double reach)
    {
        const int index = static_cast<int>(m_features.size());
        m_features.push_back(f);
        const int x0 = std::clamp(static_cast<int>((f.cx - reach) / kBin), 0, m_cols - 1);
        const int x1 = std::clamp(static_cast<int>((f.cx + reach) / kBin), 0, m_cols - 1);
        const int y0 = std::clamp(static_cast<int>((f.cy - reach) / kBin), 0, m_cols - 1);
        const int y1 = std::clamp(static_cast<int>((f.cy + reach) / kBin), 0, m_cols - 1);
        for (int bx = x0; bx <= x1; ++bx) {
            for (int by = y0; by <= y1; ++by) {
                m_bins[static_cast<std::size_t>(bx) * m_cols + by].push_back(index);
            }
        }
    }

    // True when a footprint of the given reach would stand on the steep slope or the terrace riser,
    // where a level base makes no sense.
    bool OnSteepGround(double cx, double cy, double reach) const
    {
        return (cx + reach > SlopeStart() - 5.0 && cx - reach < SlopeStart() + 45.0) ||
               (cy + reach > TerraceStart() - 3.0 && cy - reach < TerraceStart() + 6.0);
    }

    void PlaceBuildings()
    {
        // A town of 75 m blocks, each with up to three buildings placed at random without overlap: a
        // large hall or a house with sheds, from 8 m up to 60 m across.
        constexpr double kBlock = 75.0;
        constexpr int kAttempts = 3;
        const int blocks = std::max(1, static_cast<int>(m_side / kBlock));
        for (int bx = 0; bx < blocks; ++bx) {
            for (int by = 0; by < blocks; ++by) {
                std::vector<Feature> placed;
                for (int attempt = 0; attempt < kAttempts; ++attempt) {
                    if (!m_random.Chance(attempt == 0 ? 0.8 : 0.6)) {
                        continue;
                    }
                    Feature f = RandomBuilding(bx, by, kBlock);
                    const double reach = std::hypot(f.halfLength, f.halfWidth);
                    bool free = f.cx - reach >= 0.0 && f.cy - reach >= 0.0 && f.cx + reach <= m_side &&
                                f.cy + reach <= m_side && !OnSteepGround(f.cx, f.cy, reach);
                    for (const Feature& other : placed) {
                        free = free && std::hypot(f.cx - other.cx, f.cy - other.cy) >
                                           reach + std::hypot(other.halfLength, other.halfWidth) + 3.0;
                    }
                    if (!free) {
                        continue;
                    }
                    f.base = Terrain(f.cx, f.cy);
                    Insert(f, reach);
                    placed.push_back(f);
                }
            }
        }
    }

    Feature RandomBuilding(int bx, int by, double block)
    {
        Feature f;
        f.kind = FeatureKind::Building;
        const double length =
            m_random.Uniform() < 0.25 ? m_random.Uniform(30.0, 60.0) : m_random.Uniform(8.0, 30.0);
        const double width = std::min(length, m_random.Uniform(7.0, 25.0));
        f.halfLength = 0.5 * length;
        f.halfWidth = 0.5 * width;
        const double angle = m_random.Uniform(0.0, kPi);
        f.cosA = std::cos(angle);
        f.sinA = std::sin(angle);
        const double reach = std::hypot(f.halfLength, f.halfWidth);
        const double room = std::max(0.0, 0.5 * block - reach);
        f.cx = (bx + 0.5) * block + m_random.Uniform(-room, room);
        f.cy = (by + 0.5) * block + m_random.Uniform(-room, room);
        f.height = m_random.Uniform(3.5, 18.0);
        f.pitched = m_random.Chance(0.5);
        return f;
    }

    bool NearBuilding(double x, double y, double margin) const
    {
        for (int index : BinOf(x, y)) {
            const Feature& f = m_features[index];
            if (f.kind == FeatureKind::Building &&
                std::hypot(x - f.cx, y - f.cy) < std::hypot(f.halfLength, f.halfWidth) + margin) {
                return true;
            }
        }
        return false;
    }

    void PlaceVegetation()
    {
        // Woods: a few round patches of dense trees, plus scattered single trees.
        const double area = m_side * m_side;
        const int patches = std::max(1, static_cast<int>(area / 20000.0));
        for (int p = 0; p < patches; ++p) {
            const double px = m_random.Uniform(0.0, m_side);
            const double py = m_random.Uniform(0.0, m_side);
            const double pr = m_random.Uniform(25.0, 70.0);
            const int trees = static_cast<int>(pr * pr * kPi / 45.0);
            for (int t = 0; t < trees; ++t) {
                const double a = m_random.Uniform(0.0, 2.0 * kPi);
                const double r = pr * std::sqrt(m_random.Uniform());
                AddTree(px + r * std::cos(a), py + r * std::sin(a));
            }
        }
        const int singles = static_cast<int>(area / 1200.0);
        for (int t = 0; t < singles; ++t) {
            AddTree(m_random.Uniform(0.0, m_side), m_random.Uniform(0.0, m_side));
        }
        // Hedges along field edges.
        const int hedges = std::max(1, static_cast<int>(area / 20000.0));
        for (int h = 0; h < hedges; ++h) {
            Feature f;
            f.kind = FeatureKind::Hedge;
            f.cx = m_random.Uniform(0.0, m_side);
            f.cy = m_random.Uniform(0.0, m_side);
            f.halfLength = 0.5 * m_random.Uniform(30.0, 120.0);
            f.halfWidth = 0.5 * m_random.Uniform(1.2, 2.5);
            const double angle = m_random.Chance(0.5) ? 0.0 : 0.5 * kPi;
            f.cosA = std::cos(angle);
            f.sinA = std::sin(angle);
            f.height = m_random.Uniform(1.2, 3.0);
            if (NearBuilding(f.cx, f.cy, f.halfLength + 3.0)) {
                continue;
            }
            Insert(f, f.halfLength + f.halfWidth);
        }
    }

    void AddTree(double x, double y)
    {
        Feature f;
        f.kind = FeatureKind::Tree;
        f.cx = x;
        f.cy = y;
        f.radius = m_random.Uniform(2.0, 6.0);
        f.height = m_random.Uniform(6.0, 25.0);
        if (x < 0.0 || y < 0.0 || x > m_side || y > m_side || NearBuilding(x, y, f.radius + 1.0)) {
            return;
        }
        Insert(f, f.radius);
    }

    double m_side;
    SceneKind m_kind;
    Random m_random;
    int m_cols = 1;
    std::vector<Feature> m_features;
    std::vector<std::vector<int>> m_bins;
};

TrueClass VegetationClass(double heightAboveGround)
{
    if (heightAboveGround < 2.0) {
        return TrueClass::LowVegetation;
    }
    return heightAboveGround < 5.0 ? TrueClass::MediumVegetation : TrueClass::HighVegetation;
}

std::uint16_t Intensity(Random& random, TrueClass truth)
{
    switch (truth) {
    case TrueClass::Ground:
        return static_cast<std::uint16_t>(random.Uniform(250.0, 600.0));
    case TrueClass::Building:
        return static_cast<std::uint16_t>(random.Uniform(700.0, 1200.0));
    case TrueClass::LowPoint:
        return static_cast<std::uint16_t>(random.Uniform(10.0, 80.0));
    default:
        return static_cast<std::uint16_t>(random.Uniform(80.0, 400.0));
    }
}

} // namespace

void GenerateScene(const SceneOptions& options, const std::function<void(const ScenePoint&)>& sink)
{
    if (options.points == 0) {
        return;
    }
    // Pulses yield about 1.15 returns on average; the square tile is sized for the density, and any
    // points left over after one pass over it fill a second, offset pass (a flight-line overlap).
    const double side = std::max(20.0, std::sqrt(static_cast<double>(options.points) / kSceneDensity));
    const Scene scene(side, options.seed, options.kind);
    Random random(options.seed);

    const double spacing = 1.0 / std::sqrt(kSceneDensity);
    std::uint64_t emitted = 0;
    double gpsTime = 3.0e5 + static_cast<double>(options.seed % 1000);
    auto emit = [&](double x, double y, double z, TrueClass truth, int returnNumber, int returns) {
        if (emitted == options.points) {
            return;
        }
        ScenePoint p;
        p.x = kSceneOriginX + x;
        p.y = kSceneOriginY + y;
        p.z = z;
        p.truth = truth;
        p.returnNumber = static_cast<std::uint8_t>(returnNumber);
        p.numberOfReturns = static_cast<std::uint8_t>(returns);
        p.intensity = Intensity(random, truth);
        p.gpsTime = gpsTime;
        sink(p);
        ++emitted;
    };

    for (int pass = 0; emitted < options.points; ++pass) {
        const double passOffset = pass * 0.37 * spacing;
        for (int line = 0; emitted < options.points; ++line) {
            const double lineY = passOffset + (line + 0.5) * spacing;
            if (lineY >= side) {
                break;
            }
            const int across = static_cast<int>(side / spacing);
            const bool forward = line % 2 == 0;
            for (int k = 0; k < across && emitted < options.points; ++k) {
                const int step = forward ? k : across - 1 - k;
                // Scan-like: a zig-zag across the track with a small jitter along and across.
                const double x =
                    std::clamp((step + 0.5) * spacing + random.Uniform(-0.3, 0.3) * spacing, 0.0, side);
                const double y =
                    std::clamp(lineY + 0.15 * spacing * (static_cast<double>(step) / across - 0.5) +
                                   random.Uniform(-0.3, 0.3) * spacing,
                               0.0, side);
                gpsTime += 2.0e-5;
                const double ground = scene.Terrain(x, y);

                // Low outliers: multipath and bird-strike errors far below the terrain.
                if (random.Chance(0.0006)) {
                    emit(x, y, ground - random.Uniform(3.0, 35.0), TrueClass::LowPoint, 1, 1);
                    continue;
                }
                const Feature* feature = scene.FeatureAt(x, y);
                if (feature == nullptr) {
                    emit(x, y, ground + random.Uniform(-0.04, 0.04), TrueClass::Ground, 1, 1);
                    continue;
                }
                const double top = Scene::TopOf(*feature, x, y);
                if (feature->kind == FeatureKind::Building) {
                    emit(x, y, feature->base + top + random.Uniform(-0.03, 0.03), TrueClass::Building, 1, 1);
                    continue;
                }
                // Vegetation: the first return somewhere in the crown or hedge, and often a last one
                // through a gap, reaching the ground.
                const bool shrub = feature->kind == FeatureKind::Shrub;
                if (random.Chance(feature->kind == FeatureKind::Tree ? 0.22 : (shrub ? 0.12 : 0.08))) {
                    emit(x, y, ground + random.Uniform(-0.04, 0.04), TrueClass::Ground, 1, 1);
                    continue;
                }
                const double h = top * random.Uniform(shrub ? 0.6 : 0.75, 1.0);
                const bool lastToGround = random.Chance(feature->kind == FeatureKind::Tree ? 0.3 : 0.15);
                emit(x, y, ground + h, VegetationClass(h), 1, lastToGround ? 2 : 1);
                if (lastToGround) {
                    emit(x, y, ground + random.Uniform(-0.04, 0.04), TrueClass::Ground, 2, 2);
                }
            }
        }
    }
}

} // namespace plenmark::synth
