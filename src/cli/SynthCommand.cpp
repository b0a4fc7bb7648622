#include "cli/Commands.h"

#include <algorithm>
#include <iterator>
#include <ostream>
#include <utility>

#include "cli/Arguments.h"
#include "cli/Usage.h"
#include "las/LASHeader.h"
#include "synth/SyntheticLas.h"

namespace plenmark::cli {

int RunSynthesis(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const CArguments arguments(args, {"points", "seed", "format", "version", "scene", "units"}, {});
    if (arguments.Positional().size() != 1) {
        err << CommandSynopsis("synth");
        return 2;
    }
    synth::SyntheticLasOptions options;
    options.scene.points =
        static_cast<std::uint64_t>(arguments.Integer("points", 1'000'000, 1, 0xFFFFFFFFLL));
    options.scene.seed = static_cast<std::uint64_t>(arguments.Integer("seed", 1, 0, INT64_MAX));
    const std::string scene = arguments.Value("scene").value_or("town");
    constexpr std::pair<const char*, synth::SceneKind> kScenes[] = {
        {"town", synth::SceneKind::Town},
        {"terraces", synth::SceneKind::Terraces},
        {"banks", synth::SceneKind::Banks},
        {"slope-shrubs", synth::SceneKind::SlopeShrubs}};
    const auto kind = std::find_if(std::begin(kScenes), std::end(kScenes),
                                   [&](const auto& named) { return scene == named.first; });
    if (kind == std::end(kScenes)) {
        throw CArgumentError("The scene '" + scene +
                             "' is not one of town, terraces, banks and slope-shrubs.");
    }
    options.scene.kind = kind->second;
    options.format = static_cast<int>(arguments.Integer("format", 1, 0, synth::kMaxSyntheticFormat));
    // The 1.4 formats exist in version 1.4 only, which is then the default.
    const bool las14Format = options.format >= las::kFirstLas14PointFormat;
    const std::string version = arguments.Value("version").value_or(las14Format ? "1.4" : "1.2");
    if (version != "1.0" && version != "1.1" && version != "1.2" && version != "1.3" && version != "1.4") {
        throw CArgumentError("The version '" + version + "' is not one of 1.0, 1.1, 1.2, 1.3 and 1.4.");
    }
    if (las14Format && version != "1.4") {
        throw CArgumentError("The point format " + std::to_string(options.format) + " needs --version 1.4.");
    }
    options.versionMinor = version[2] - '0';
    if (const auto units = arguments.Value("units")) {
        if (*units == "m") {
            options.units = las::LengthUnit::Metre;
        } else if (*units == "ft") {
            options.units = las::LengthUnit::Foot;
        } else if (*units == "us-ft") {
            options.units = las::LengthUnit::UsSurveyFoot;
        } else {
            throw CArgumentError("The units '" + *units + "' are not one of m, ft and us-ft.");
        }
        if (options.versionMinor == 0) {
            throw CArgumentError(
                "--units needs --version 1.1 or later: a LAS 1.0 file is written without VLRs.");
        }
    }
    const std::string& path = arguments.Positional()[0];
    synth::WriteSyntheticLas(options, path);
    out << "Written: " << path << " (" << options.scene.points << " points, format " << options.format
        << ", LAS " << version << ", seed " << options.scene.seed
        << (options.units == las::LengthUnit::Unknown ? std::string()
                                                      : std::string(", in ") + las::UnitName(options.units))
        << ")\n";
    return 0;
}

} // namespace plenmark::cli
