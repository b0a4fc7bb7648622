#include "cli/Commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <system_error>
#include <tuple>
#include <unistd.h>
#include <utility>

#include "cli/Arguments.h"
#include "cli/CProgressReporter.h"
#include "cli/CTeeStream.h"
#include "cli/InputFiles.h"
#include "cli/MemoryReport.h"
#include "cli/RunSafety.h"
#include "cli/TileRun.h"
#include "cli/Usage.h"
#include "export/ClassifiedLasOutput.h"
#include "export/DtmLasFormats.h"
#include "export/DtmLasOutput.h"
#include "export/RasterModule.h"
#include "filter/PointRefinement.h"
#include "grid/CCoreException.h"
#include "grid/ParallelFor.h"
#include "las/CLasException.h"
#include "las/CLasFile.h"
#include "las/Copc.h"
#include "las/FileUnits.h"
#include "las/LASPoints.h"
#include "las/LasCrs.h"
#include "las/PointFormatConversion.h"
#include "model/CLidarModel.h"
#include "model/CloudFacts.h"
#include "model/CoreOperations.h"
#include "model/FilterParameters.h"
#include "model/Pipeline.h"
#include "region/CNeighbourTile.h"

namespace plenmark::cli {

namespace {

// --quiet wins over the other two modes. The bar needs err to be std::cerr itself and descriptor 2
// to be a terminal; a caller that passes another stream, such as a string stream, gets plain lines
// even when it runs in a terminal.
CProgressReporter::Mode ProgressMode(const CArguments& arguments, const std::ostream& err)
{
    if (arguments.Has("quiet")) {
        return CProgressReporter::Mode::Quiet;
    }
    const bool terminal = &err == &std::cerr && ::isatty(STDERR_FILENO) == 1;
    return terminal ? CProgressReporter::Mode::Bar : CProgressReporter::Mode::Lines;
}

// The options that name a DTM output.
constexpr const char* kDtmOptions[] = {"dtm-las", "dtm-txt", "dtm-tif", "dtm-asc", "dtm-png"};

// The options that name an output: run needs at least one.
constexpr const char* kOutputOptions[] = {"classified", "dtm-las", "dtm-txt", "dtm-tif",
                                          "dtm-asc",    "dtm-png", "preview", "summary"};

// The input's header, read alone for a check before any work; none when it can't be read, which Load
// then reports as for every other run.
std::optional<las::LASHeader> InputHeader(const std::string& input)
{
    las::CLasFile file;
    file.SetFileName(input);
    try {
        file.ReadHeader();
    } catch (const las::CLasException&) {
        return std::nullopt;
    }
    return *file.GetHeader();
}

// A DTM LAS of a format it can't carry is refused on the input's header alone, before any work, rather
// than failing after the whole run. A header that can't be read, or a format no LAS file has, is left
// to Load, which reports it as for every other run.
void CheckDtmLasFormat(const std::string& input, const std::string& dtmLas)
{
    const std::optional<las::LASHeader> header = InputHeader(input);
    if (!header) {
        return;
    }
    const int format = header->pointDataFormatId;
    if (format > las::kMaxPointFormat || output::DtmLasCarriesFormat(format)) {
        return;
    }
    throw CInputError(input + ": " + output::kUnknownPointFormat + " for the DTM LAS " + dtmLas +
                      ": the cloud has point format " + std::to_string(format) +
                      ", with waveform packets; --dtm-las writes point formats " + output::kDtmLasFormats +
                      ", --dtm-txt, --dtm-tif, --dtm-asc and --dtm-png any format.");
}

using OutputNames = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string> OutputNamed(const OutputNames& outputs, const std::string& option)
{
    for (const auto& [name, path] : outputs) {
        if (name == option) {
            return path;
        }
    }
    return std::nullopt;
}

// --las-version and --point-format: the form of the classified cloud, which they alone change.
output::LasForm ReadLasForm(const CArguments& arguments)
{
    output::LasForm form;
    if (const auto version = arguments.Value("las-version")) {
        if (*version != "1.2" && *version != "1.3" && *version != "1.4") {
            throw CArgumentError("--las-version takes 1.2, 1.3 or 1.4, not '" + *version + "'");
        }
        form.versionMinor = (*version)[2] - '0';
    }
    if (arguments.Has("point-format")) {
        form.pointFormat = static_cast<int>(arguments.Integer("point-format", 0, 0, las::kMaxPointFormat));
    }
    if (form.Any() && !arguments.Has("classified")) {
        throw CArgumentError("--las-version and --point-format set the form of the classified cloud: name it "
                             "with --classified OUT.las");
    }
    return form;
}

// A form the input's header can't be written in is refused on the header alone, before any work; a
// header that can't be read is left to Load. The message says which option would do.
void CheckLasForm(const std::string& input, const std::string& classified, const output::LasForm& asked)
{
    if (!asked.Any() && !las::IsCopcPath(classified)) {
        return;
    }
    const std::optional<las::LASHeader> read = InputHeader(input);
    if (!read) {
        return;
    }
    const las::LASHeader& header = *read;
    const output::LasForm form = output::FormForPath(classified, header, asked);
    const int copcFormat = form.pointFormat.value_or(header.pointDataFormatId);
    if (las::IsCopcPath(classified) && (copcFormat < 6 || copcFormat > 8)) {
        const bool wavePackets = copcFormat == 4 || copcFormat == 5 || copcFormat >= 9;
        throw CInputError(input + ": the classified cloud " + classified +
                          " can't be written as COPC: it holds point formats 6 to 8, and the cloud would be "
                          "written in format " +
                          std::to_string(copcFormat) +
                          (wavePackets ? ", with wave packets, which COPC can't hold: write a .laz instead."
                                       : ". Give --point-format 6, 7 or 8, or write a .laz."));
    }
    try {
        output::PlanLasForm(header, form);
    } catch (const las::CLasException& error) {
        std::string hint;
        const int version = form.versionMinor.value_or(header.versionMinor);
        const int format = form.pointFormat.value_or(header.pointDataFormatId);
        // The legacy format with the fields of each 1.4 format but NIR.
        constexpr int kLegacyOf[] = {0, 1, 2, 3, 4, 5, 1, 3, 3, 4, 5};
        if (!form.pointFormat && format <= las::kMaxPointFormat &&
            las::FirstVersionOfFormat(format) > version &&
            las::FirstVersionOfFormat(kLegacyOf[format]) <= version) {
            hint = " Give --point-format " + std::to_string(kLegacyOf[format]) + " as well.";
        } else if (!form.versionMinor && las::FirstVersionOfFormat(format) > version) {
            hint = " Give --las-version 1." + std::to_string(las::FirstVersionOfFormat(format)) + " as well.";
        }
        throw CInputError(input + ": the classified cloud " + classified +
                          " can't be written so: " + error.GetErrorText() + "." + hint);
    }
}

// The CRS records of the input, read from its header and VLRs alone; none when they can't be read (Load
// then says why), and none for anything but a regular file, whose bytes a second reading would take
// from Load (a FIFO).
las::CrsInfo InputCrs(const std::string& input)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(input, error)) {
        return {};
    }
    las::CLasFile file;
    file.SetFileName(input);
    try {
        file.ReadHeader();
        file.ReadVLRs();
    } catch (const las::CLasException&) {
        return {};
    }
    return las::ReadCrs(file);
}

// The CRS of --crs, as GDAL reads it, for every output.
model::AssignedCrs ReadAssignedCrs(const std::string& srs)
{
    output::CrsDescription crs;
    try {
        crs = output::ResolveSrsInModule(srs);
    } catch (const grid::CCoreException& error) {
        throw CInputError(std::string("--crs ") + srs + ": " + error.what());
    }
    if (!crs.HasCrs()) {
        throw CArgumentError("--crs " + srs + ": " + crs.reason + ".");
    }
    model::AssignedCrs assigned;
    assigned.wkt.kind = las::CrsInfo::Kind::Wkt;
    assigned.wkt.wkt = crs.wkt;
    assigned.geoKeys = crs.geoKeys;
    return assigned;
}

// A length with its unit, as messages show it: "50 ft"; a unit that is not known adds nothing.
std::string Length(double value, las::LengthUnit unit)
{
    std::ostringstream text;
    text << value;
    if (unit != las::LengthUnit::Unknown) {
        text << ' ' << las::UnitSymbol(unit);
    }
    return text.str();
}

// The four parameters given, defaulted or (with --auto, whose rule is in metres) defaulted as metres,
// in file units; with --units m every one given or defaulted is metres, converted. note gets the line
// that tells a cloud in feet that the defaults were taken as feet, or stays empty.
model::FilterParameters ReadParameters(const CArguments& arguments, const las::FileUnits& units, bool metres,
                                       std::string& note)
{
    const model::FilterParameters defaults;
    const bool suggest = arguments.Has("auto");
    auto read = [&](const char* name, double fallback, las::LengthUnit unit, bool metreDefault) {
        const double value = arguments.NonNegativeNumber(name, fallback);
        const bool asMetres = metres || (metreDefault && !arguments.Has(name));
        return asMetres ? las::FromMetres(value, unit) : value;
    };
    model::FilterParameters parameters;
    parameters.maxSize = read("max-size", defaults.maxSize, units.horizontal, suggest);
    parameters.k = read("k", defaults.k, units.vertical, false);
    parameters.n = read("n", defaults.n, units.vertical, false);
    parameters.b = read("b", defaults.b, units.vertical, suggest);

    // Defaults meant for metres, taken as feet: said once, with what to give instead. --auto takes
    // none of them so.
    if (!metres && !suggest && units.InFeet()) {
        std::string metresText;
        std::string given;
        for (const auto& [name, value, unit] :
             {std::tuple{"max-size", defaults.maxSize, units.horizontal},
              std::tuple{"k", defaults.k, units.vertical}, std::tuple{"n", defaults.n, units.vertical},
              std::tuple{"b", defaults.b, units.vertical}}) {
            if (arguments.Has(name)) {
                continue;
            }
            metresText +=
                (metresText.empty() ? "" : ", ") + std::string(name) + " " + NumberText(value) + " m";
            char converted[32];
            std::snprintf(converted, sizeof converted, "%.3f", las::FromMetres(value, unit));
            given += std::string(" --") + name + " " + converted;
        }
        if (!given.empty()) {
            note = "Warning: the cloud is in feet (" + las::DescribeUnits(units) +
                   ") and the defaults are taken in its units; for the defaults in metres (" + metresText +
                   ") give --units m, or" + given + ".\n";
        }
    }
    return parameters;
}

// --refine and its settings, in metres, converted to the file's units: the blocks and distances across
// in its horizontal unit, the distances up in its vertical one.
void ReadRefinement(const CArguments& arguments, const las::FileUnits& units, model::RunRequest& request)
{
    constexpr const char* kSettings[] = {"refine-distance", "refine-angle", "refine-iterations",
                                         "refine-removal",  "refine-slope", "dtm-from-points"};
    if (!arguments.Has("refine")) {
        for (const char* setting : kSettings) {
            if (arguments.Has(setting)) {
                throw CArgumentError(std::string("--") + setting + " needs --refine.");
            }
        }
        return;
    }
    const filter::RefineSettings defaults;
    filter::RefineSettings settings;
    settings.distance = arguments.NonNegativeNumber("refine-distance", defaults.distance);
    settings.angle = arguments.NonNegativeNumber("refine-angle", defaults.angle);
    if (settings.angle > 90.0) {
        throw CArgumentError("The refinement's angle must be at most 90 degrees.");
    }
    settings.iterations =
        static_cast<int>(arguments.Integer("refine-iterations", defaults.iterations, 0, 1000));
    settings.removal = arguments.NonNegativeNumber("refine-removal", defaults.removal);
    settings.slope = arguments.NonNegativeNumber("refine-slope", defaults.slope);
    request.dtmFromPoints = arguments.Has("dtm-from-points");
    const bool dtm = std::any_of(std::begin(kDtmOptions), std::end(kDtmOptions),
                                 [&](const char* option) { return arguments.Has(option); });
    if (request.dtmFromPoints && !dtm) {
        throw CArgumentError(
            "--dtm-from-points needs a DTM output (--dtm-las, --dtm-txt, --dtm-tif, --dtm-asc or "
            "--dtm-png).");
    }
    if (!request.dtmFromPoints && !arguments.Has("classified") && !arguments.Has("summary")) {
        throw CArgumentError(
            "--refine changes the classes of the points, which only --classified, --summary and "
            "--dtm-from-points use.");
    }
    request.refine = model::RefineParametersInFileUnits(settings, units);
}

// --bounds MINX,MINY,MAXX,MAXY: four finite numbers, each minimum at most its maximum.
grid::Extent ParseBounds(const std::string& text)
{
    double values[4];
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = i == 3 ? text.size() : text.find(',', at);
        const std::string part = end == std::string::npos ? std::string() : text.substr(at, end - at);
        char* stop = nullptr;
        values[i] = part.empty() ? std::nan("") : std::strtod(part.c_str(), &stop);
        // As --max-size and the other numbers: decimal only, though strtod would take hexadecimal.
        if (part.empty() || part.find_first_of("xX") != std::string::npos ||
            stop != part.c_str() + part.size() || !std::isfinite(values[i])) {
            throw CArgumentError("--bounds " + text + ": four numbers MINX,MINY,MAXX,MAXY expected.");
        }
        at = end + 1;
    }
    if (values[0] > values[2] || values[1] > values[3]) {
        throw CArgumentError("--bounds " + text + ": each minimum must be at most its maximum.");
    }
    return {values[0], values[1], values[2], values[3]};
}

// The options of run as one request for the model's pipeline, for input and its outputs, given as
// (option, path); refuses, before any work, outputs that would replace an input (the tile, its
// neighbours) or one another, and a DTM LAS the input's format can't give.
model::RunRequest ReadRunRequest(const CArguments& arguments, const std::string& input,
                                 const OutputNames& outputs, const grid::Progress& progress,
                                 std::ostream& err, std::string& feetNote, las::FileUnits& unitsOut)
{
    model::RunRequest request;
    request.input = input;
    if (const auto srs = arguments.Value("crs")) {
        request.crs = ReadAssignedCrs(*srs);
    }
    const las::FileUnits units = las::ReadFileUnits(request.crs ? request.crs->wkt : InputCrs(request.input));
    const std::string unitsOption = arguments.Value("units").value_or("file");
    if (unitsOption != "file" && unitsOption != "m") {
        throw CArgumentError(
            "--units takes m (every length given or defaulted in metres) or file (the file's "
            "units), not '" +
            unitsOption + "'.");
    }
    const bool metres = unitsOption == "m";
    if (metres && units.geographic) {
        throw CInputError(request.input +
                          ": --units m needs lengths, but the cloud's CRS is geographic (X and Y "
                          "in degrees); give the parameters in the file's units.");
    }
    if (metres && units.horizontal == las::LengthUnit::Unknown) {
        err << "Warning: --units m: the cloud's CRS names no length unit; its numbers are taken as metres.\n";
    }
    request.parameters = ReadParameters(arguments, units, metres, feetNote);
    unitsOut = units;
    const model::FilterParameters& parameters = request.parameters;
    request.suggest = arguments.Has("auto");
    request.kGiven = arguments.Has("k");
    request.nGiven = arguments.Has("n");
    // Every thread count gives the same outputs; the CPUs the process may use unless told otherwise.
    constexpr long long kMaxThreads = 1024;
    request.work.threads =
        static_cast<int>(arguments.Integer("threads", grid::HardwareThreads(), 1, kMaxThreads));
    request.work.progress = progress;
    if (const auto memory = arguments.Value("max-memory")) {
        request.lattice.limits.memoryBytes = ParseMemorySize("max-memory", *memory);
    }

    ReadRefinement(arguments, units, request);

    TileOptions tile = ReadTileOptions(arguments, request.input, parameters.maxSize);
    if (metres && arguments.Has("buffer")) {
        tile.buffer = las::FromMetres(tile.buffer, units.horizontal);
    }
    if (metres && arguments.Has("cell-size")) {
        tile.lattice.cellSize = las::FromMetres(tile.lattice.cellSize, units.horizontal);
    }
    CheckOutputPaths(TileInputs(tile, request.input), outputs);
    if (const auto dtmLas = OutputNamed(outputs, "dtm-las")) {
        CheckDtmLasFormat(request.input, *dtmLas);
    }
    request.outputs.classifiedForm = ReadLasForm(arguments);
    if (const auto classified = OutputNamed(outputs, "classified")) {
        CheckLasForm(request.input, *classified, request.outputs.classifiedForm);
    }
    for (const auto& output : outputs) {
        WarnAboutStaleFiles(output.second, err);
    }
    WarnAboutNeighbours(tile, err);
    model::RunOutputs& files = request.outputs;
    files.classified = OutputNamed(outputs, "classified");
    files.dtmLas = OutputNamed(outputs, "dtm-las");
    files.dtmText = OutputNamed(outputs, "dtm-txt");
    files.dtmTiff = OutputNamed(outputs, "dtm-tif");
    files.dtmAscii = OutputNamed(outputs, "dtm-asc");
    files.dtmPicture = OutputNamed(outputs, "dtm-png");
    files.preview = OutputNamed(outputs, "preview");
    files.summary = OutputNamed(outputs, "summary");

    const model::GridLimits limits = request.lattice.limits;
    request.lattice = tile.lattice;
    request.lattice.limits = limits;
    // A run in metres takes Load's own lengths as metres too, so that a cloud in feet is loaded as the
    // same cloud in metres would be.
    if (metres || request.suggest) {
        request.lattice.metresPerUnit = las::MetresPerUnit(units.horizontal);
        request.lattice.metresPerHeightUnit = las::MetresPerUnit(units.vertical);
    }
    if (tile.neighbours) {
        request.tile = std::make_shared<region::CNeighbourTile>(*tile.neighbours, tile.buffer);
    }
    if (const auto bounds = arguments.Value("bounds")) {
        if (tile.neighbours) {
            throw CArgumentError("--bounds and --neighbours can't be combined: a tile's bounds are its own.");
        }
        request.bounds = ParseBounds(*bounds);
    }
    return request;
}

// Lengths as --verbose shows them, with their unit: across (X, Y) and up (Z).
// A unit the CRS doesn't name is said as the file's.
std::string UnitText(las::LengthUnit unit, const char* unknown)
{
    return unit == las::LengthUnit::Unknown ? unknown : las::UnitSymbol(unit);
}

// The text of a failure of the work (CLasException, CCoreException, std::bad_alloc), as RunCommandLine
// prints it.
std::string DescribeFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const las::CLasException& lasError) {
        return lasError.GetErrorText();
    } catch (const std::bad_alloc&) {
        return DescribeOutOfMemory();
    } catch (const std::exception& other) {
        return other.what();
    }
}

// Where an input is among the run's inputs, for its messages: "" for a run of one input.
struct InputPlace {
    std::size_t index = 0;
    std::size_t count = 1;

    bool Several() const { return count > 1; }
    std::string Prefix() const
    {
        if (!Several()) {
            return {};
        }
        char text[64];
        std::snprintf(text, sizeof text, "(%zu of %zu) ", index + 1, count);
        return text;
    }
};

// What run tells the user: the stages on the progress reporter, facts on out, warnings and failed
// outputs on err, and with --verbose (or into a log) the parameters, the grid and the timings on details.
class CRunPrinter : public model::CRunReport {
public:
    CRunPrinter(const model::RunRequest& request, const CArguments& arguments, CProgressReporter& reporter,
                InputPlace place, std::ostream& out, std::ostream& err, std::ostream& details,
                const las::FileUnits& units, std::string feetNote)
        : m_request(request), m_arguments(arguments), m_reporter(reporter), m_place(place), m_out(out),
          m_err(err), m_details(details), m_units(units), m_feetNote(std::move(feetNote)),
          m_stages(model::CountStages(request))
    {
    }

    void BeginStage(const std::string& stage, const std::string& file) override
    {
        char step[48];
        // The count is made before Load; a cloud whose units call for one more filter adds it here.
        m_stages = std::max(m_stages, ++m_stage);
        std::snprintf(step, sizeof step, "[%zu/%zu] ", m_stage, m_stages);
        std::string label = m_place.Prefix() + step + stage;
        if (!file.empty()) {
            label += ' ';
            label += std::filesystem::path(file).filename().string();
        }
        m_reporter.BeginStage(stage, label);
    }
    void EndStage() override { m_reporter.EndStage(); }

    std::string HorizontalLength(double value) const
    {
        return NumberText(value) + " " + UnitText(m_units.horizontal, "file units");
    }
    std::string VerticalLength(double value) const
    {
        return NumberText(value) + " " + UnitText(m_units.vertical, "height units");
    }

    // The parameters as given or defaulted, before any work.
    void Started()
    {
        const model::FilterParameters& p = m_request.parameters;
        // Several inputs are named on out, each as it begins.
        if (!m_place.Several()) {
            m_details << "Input: " << m_request.input << "\n";
        }
        m_details << "Parameters: max size " << HorizontalLength(p.maxSize) << ", k " << VerticalLength(p.k)
                  << " per opening step, n " << VerticalLength(p.n) << ", b " << VerticalLength(p.b)
                  << (m_request.suggest ? "; k and n as suggested (--auto) unless given" : "") << "\n";
        if (m_request.lattice.cellSize > 0.0) {
            m_details << "Cell size: " << HorizontalLength(m_request.lattice.cellSize)
                      << (m_request.lattice.align ? ", aligned" : "") << "\n";
        }
        if (m_request.refine) {
            const filter::RefineParameters& refine = *m_request.refine;
            m_details << "Refinement: distance " << VerticalLength(refine.distance) << ", angle "
                      << NumberText(refine.angle * 180.0 / std::numbers::pi) << " degrees, "
                      << refine.iterations << " iterations, removal " << VerticalLength(refine.removal)
                      << ", slope " << NumberText(refine.slope) << " (a factor)"
                      << (m_request.dtmFromPoints ? "; DTM from the ground points" : "") << "\n";
        }
        m_details << "Threads: " << m_request.work.threads << "\n" << std::flush;
    }

    void Loaded(const model::LoadReport& load) override
    {
        // Said once the cloud is known to load, not for one that fails.
        m_err << m_feetNote;
        if (m_request.tile) {
            m_out << "Neighbours: " << load.bufferPoints << " points from " << load.neighbourFilesRead
                  << " of " << m_request.tile->NeighbourFiles() << " files within "
                  << m_request.tile->Buffer() << "\n";
        }
        const grid::GridGeometry& geometry = load.stats.geometry;
        m_out << "Grid: " << geometry.rows << " x " << geometry.cols << " cells of " << geometry.cellSize
              << "; " << load.stats.raisedCells << " pit cells raised\n";
        m_details << "Grid: " << geometry.rows << " rows (along X) x " << geometry.cols
                  << " columns (along Y), cells of " << HorizontalLength(geometry.cellSize) << ", origin "
                  << NumberText(geometry.minX) << " " << NumberText(geometry.minY) << "; "
                  << load.stats.occupiedCells << " cells held a point, " << load.stats.raisedCells
                  << " raised by pit filling\n"
                  << std::flush;
        WarnAboutGrid(load.stats.gridding, geometry.cellSize, m_err);
        const double maxSize = m_request.parameters.maxSize;
        const grid::Extent& box = load.stats.gridding.headerBox;
        const las::LengthUnit unit = load.units.horizontal;
        // A tile may well be smaller than the largest structure; its buffer is what the filter sees.
        if (!m_request.tile && maxSize > box.maxX - box.minX && maxSize > box.maxY - box.minY) {
            m_err << "Warning: the maximum size " << Length(maxSize, unit)
                  << " is larger than the cloud's extent (" << box.maxX - box.minX << " x "
                  << Length(box.maxY - box.minY, unit)
                  << "); are the coordinates in other units, such as degrees?\n";
        }
        if (model::StructureSizeInCells(maxSize, geometry.cellSize) / 2 < 1) {
            m_err << "Warning: the maximum size " << Length(maxSize, unit)
                  << " is below two cells (cell size " << Length(geometry.cellSize, unit)
                  << "); every cell will be classed non-ground.\n";
        }
    }

    void Suggested(const filter::ParameterSuggestion& suggestion, double k, double n) override
    {
        if (!suggestion.available) {
            m_err << "No parameters suggested: " << suggestion.reason << " The defaults stay.\n";
            return;
        }
        m_out << "Suggested: " << DescribeSuggestion(suggestion) << '\n';
        for (const auto& [name, given, value] :
             {std::tuple{"k", m_request.kGiven, k}, std::tuple{"n", m_request.nGiven, n}}) {
            if (given) {
                m_out << "--" << name << " " << value << " given: used instead of the suggestion\n";
            }
        }
        m_details << "Parameters used: k " << VerticalLength(k) << " per opening step, n "
                  << VerticalLength(n) << "\n";
    }

    void Refined(const filter::RefineCounts& counts) override
    {
        const filter::RefineParameters& refine = *m_request.refine;
        m_out << "Refined: " << counts.added << " points became ground, " << counts.removed
              << " non-ground (distance " << refine.distance << ", angle "
              << refine.angle * 180.0 / std::numbers::pi << " degrees, " << refine.iterations
              << " rounds, removal " << refine.removal << ", slope " << refine.slope
              << "; lengths in file units)\n";
    }

    void Warning(const std::string& text) override
    {
        m_reporter.BreakLine();
        m_err << "Warning: " << text << '\n';
    }

    void Written(const std::string& path) override { m_out << "Written: " << path << '\n'; }

    void WriteFailed(const std::string& path, std::exception_ptr error) override
    {
        m_err << "plenmark-cli: " << path << ": " << DescribeFailure(error) << '\n';
    }

    void Finished(const model::TileSummary& summary) override
    {
        if (m_arguments.Has("timings")) {
            m_err << "Threads: " << m_request.work.threads << '\n';
            m_reporter.PrintTimings(m_err);
        }
        // --timings has printed them already, where a log gets them too.
        if (!m_arguments.Has("timings")) {
            m_details << "Timings:\n";
            m_reporter.PrintTimings(m_details);
            m_details << std::flush;
        }
        // The line of a tile of a region, and of each input of several; a lone run prints what it always
        // printed.
        if (m_request.tile || m_request.outputs.summary || m_place.Several()) {
            m_out << DescribeSummary(summary) << '\n';
        }
    }

private:
    const model::RunRequest& m_request;
    const CArguments& m_arguments;
    CProgressReporter& m_reporter;
    InputPlace m_place;
    std::ostream& m_out;
    std::ostream& m_err;
    std::ostream& m_details;
    las::FileUnits m_units;
    std::string m_feetNote;
    std::size_t m_stages;
    std::size_t m_stage = 0;
};

// The outputs of every input, as (option, path), after --out-dir and the {stem} templates.
std::vector<OutputNames> NameOutputs(const CArguments& arguments, const std::vector<std::string>& inputs)
{
    const std::optional<std::string> outDir = arguments.Value("out-dir");
    std::vector<OutputNames> named(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (const char* option : kOutputOptions) {
            if (const auto value = arguments.Value(option)) {
                named[i].emplace_back(option,
                                      NameOutput(option, *value, inputs[i], inputs.size() > 1, outDir));
            }
        }
    }
    return named;
}

// Refuses, before any work, an output of one input that is another input or an output of another, and a
// log that is any of them.
void CheckOutputsAcrossInputs(const std::vector<std::string>& inputs, const std::vector<OutputNames>& outputs,
                              const std::optional<std::string>& logPath)
{
    if (inputs.size() < 2 && !logPath) {
        return;
    }
    std::vector<std::pair<std::string, std::string>> allInputs;
    OutputNames allOutputs;
    if (logPath) {
        allOutputs.emplace_back("log", *logPath);
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        allInputs.emplace_back("input file", inputs[i]);
        allOutputs.insert(allOutputs.end(), outputs[i].begin(), outputs[i].end());
    }
    CheckOutputPaths(allInputs, allOutputs);
}

} // namespace

int RunPipeline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    static const std::set<std::string> kValueOptions = {"max-size",
                                                        "k",
                                                        "n",
                                                        "b",
                                                        "classified",
                                                        "dtm-las",
                                                        "dtm-txt",
                                                        "dtm-tif",
                                                        "dtm-asc",
                                                        "dtm-png",
                                                        "preview",
                                                        "neighbours",
                                                        "buffer",
                                                        "cell-size",
                                                        "summary",
                                                        "threads",
                                                        "max-memory",
                                                        "out-dir",
                                                        "log",
                                                        "las-version",
                                                        "point-format",
                                                        "refine-distance",
                                                        "refine-angle",
                                                        "refine-iterations",
                                                        "refine-removal",
                                                        "refine-slope",
                                                        "region",
                                                        "region-heights",
                                                        "bounds",
                                                        "units",
                                                        "crs"};
    const CArguments arguments(args, kValueOptions,
                               {"quiet", "timings", "auto", "align", "verbose", "refine", "dtm-from-points"});
    if (arguments.Positional().empty()) {
        err << "plenmark-cli: run needs an input: a LAS or LAZ file, a folder of them or @LIST; none was "
               "given.\n"
            << CommandSynopsis("run");
        return 2;
    }
    if (std::none_of(std::begin(kOutputOptions), std::end(kOutputOptions),
                     [&](const char* option) { return arguments.Has(option); })) {
        // Load and Filter alone leave nothing behind: refused before the work, not done for nothing.
        err << "plenmark-cli: run writes nothing unless an output is named: --classified OUT.las (the\n"
               "classified cloud), --dtm-las OUT.las, --dtm-txt OUT.txt, --dtm-tif OUT.tif, --dtm-asc "
               "OUT.asc\n"
               "(the DTM as LAS, text, GeoTIFF, ESRI ASCII grid), --dtm-png OUT.png (the DTM as a picture)\n"
               "or --preview VIEW.png (the view), or --summary SUMMARY.txt for a tile. Run 'plenmark-cli "
               "run\n"
               "--help' for the options.\n";
        return 2;
    }
    const std::vector<std::string> inputs = ExpandInputs(arguments.Positional());
    const std::vector<OutputNames> outputs = NameOutputs(arguments, inputs);
    std::ofstream logFile;
    const std::optional<std::string> logPath = arguments.Value("log");
    CheckOutputsAcrossInputs(inputs, outputs, logPath);
    if (const auto outDir = arguments.Value("out-dir")) {
        std::error_code error;
        std::filesystem::create_directories(*outDir, error);
        if (error) {
            throw grid::CCoreException("The output folder " + *outDir + " can't be made: " + error.message() +
                                       ".");
        }
    }
    if (logPath) {
        logFile.open(*logPath, std::ios::out | std::ios::trunc);
        if (!logFile) {
            throw grid::CCoreException("The log " + *logPath + " can't be opened for writing.");
        }
    }
    // Everything run prints also goes into the log, and the details that --verbose shows.
    std::vector<std::ostream*> outTargets = {&out};
    std::vector<std::ostream*> errTargets = {&err};
    std::vector<std::ostream*> detailTargets;
    if (arguments.Has("verbose")) {
        detailTargets.push_back(&err);
    }
    if (logPath) {
        outTargets.push_back(&logFile);
        errTargets.push_back(&logFile);
        detailTargets.push_back(&logFile);
    }
    CTeeStream runOut(outTargets);
    CTeeStream runErr(errTargets);
    CTeeStream details(detailTargets);

    CProgressReporter reporter(err, ProgressMode(arguments, err));
    if (logPath) {
        reporter.AddLog(logFile);
    }
    // Every request is made before any work, so that a command line that can't be used is refused whole;
    // an input refused for itself (a DTM LAS its format can't give) fails alone.
    std::vector<std::string> failed;
    std::vector<std::optional<model::RunRequest>> requests(inputs.size());
    std::vector<std::string> feetNotes(inputs.size());
    std::vector<las::FileUnits> units(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        try {
            requests[i] = ReadRunRequest(arguments, inputs[i], outputs[i], reporter.Callback(), runErr,
                                         feetNotes[i], units[i]);
        } catch (const CInputError& error) {
            runErr << "plenmark-cli: " << error.what() << '\n';
        }
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const InputPlace place{i, inputs.size()};
        if (place.Several()) {
            runOut << "Input " << i + 1 << " of " << inputs.size() << ": " << inputs[i] << '\n';
        }
        if (!requests[i]) {
            failed.push_back(inputs[i]);
            continue;
        }
        model::RunRequest& request = *requests[i];
        // A failure of Load or Filter ends this input's run only.
        const auto failInput = [&](std::exception_ptr error) {
            reporter.EndStage();
            runErr << "plenmark-cli: " << DescribeFailure(error) << '\n';
            failed.push_back(inputs[i]);
        };
        request.started = std::chrono::steady_clock::now();
        reporter.ClearTimings();
        try {
            CRunPrinter printer(request, arguments, reporter, place, runOut, runErr, details, units[i],
                                feetNotes[i]);
            printer.Started();
            model::CLidarModel model;
            if (model::RunPipeline(model, request, printer) != 0) {
                failed.push_back(inputs[i]);
            }
        } catch (const grid::CCoreException& error) {
            if (error.GetKind() == grid::CCoreException::Kind::Cancelled) {
                throw;
            }
            failInput(std::current_exception());
        } catch (const las::CLasException&) {
            failInput(std::current_exception());
        } catch (const std::bad_alloc&) {
            failInput(std::current_exception());
        }
        // The input's points and grids go before the next one is read.
        requests[i].reset();
    }
    if (inputs.size() > 1) {
        runOut << "Inputs: " << inputs.size() - failed.size() << " of " << inputs.size() << " done";
        if (!failed.empty()) {
            runOut << "; failed:";
            for (const std::string& input : failed) {
                runOut << " " << input;
            }
        }
        runOut << '\n';
    }
    if (logPath) {
        logFile.close();
        if (!logFile) {
            err << "plenmark-cli: the log " << *logPath << " could not be written completely.\n";
            return 1;
        }
    }
    return failed.empty() ? 0 : 1;
}

} // namespace plenmark::cli
