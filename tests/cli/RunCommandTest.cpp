#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "cli/CliTestSupport.h"
#include "cli/Commands.h"
#include "export/DtmLasFormats.h"
#include "export/DtmTextOutput.h"
#include "grid/CCoreException.h"
#include "grid/CpuAllocation.h"
#include "las/CLasException.h"
#include "las/LASPoints.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"
#include "model/FilterParameters.h"
#include "model/Gridding.h"
#include "model/ModelOutputs.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"
#include "support/RealData.h"

namespace plenmark::cli {
namespace {

using las::test::CTempDir;
using test::CliRun;
using test::Lines;
using test::RunCli;

std::string Name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Matches a complete line and not a part of one, so "Written: a.las" is not satisfied by "Written:
// a.las.txt".
bool HasLine(const std::string& text, const std::string& line)
{
    const std::vector<std::string> lines = Lines(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The error that Load gives for the file (reading or gridding), or "" when the file loads.
std::string LoadRefusal(const std::string& path)
{
    // A fresh model is loaded directly through the library, which gives the reason that the
    // command is expected to print. The expected text therefore follows the library and is not
    // repeated in the tests.
    model::CLidarModel probe;
    try {
        test::ReadLas(probe, path);
        // A file can be read without error and still be impossible to grid, so both steps run, in
        // the order in which a load meets them.
        model::CheckGriddable(probe, 0.0);
    } catch (const las::CLasException& error) {
        return error.GetErrorText();
    } catch (const grid::CCoreException& error) {
        // The two steps report through unrelated exception types, so each has its own handler.
        // Other exceptions pass through and fail the test.
        return error.what();
    }
    return "";
}

// The point format in the file's header, or -1 when the header can't be read.
int HeaderFormat(const std::string& path)
{
    las::CLasFile file;
    file.SetFileName(path);
    try {
        file.ReadHeader();
    } catch (const las::CLasException&) {
        return -1;
    }
    return file.GetHeader()->pointDataFormatId;
}

struct DtmText {
    int rows = 0;
    int cols = 0;
    std::size_t cellLines = 0;
    // The extremes start at opposite infinities, so the first height replaces both. With no cell
    // lines they stay infinite.
    double minZ = std::numeric_limits<double>::infinity();
    double maxZ = -std::numeric_limits<double>::infinity();
};

// The first line gives rows and columns, and the lines after it one cell each. The lines are
// counted instead of derived from the header, so that a test can compare the two.
DtmText ReadDtmText(const std::filesystem::path& path)
{
    DtmText text;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::istringstream(line) >> text.rows >> text.cols;
    while (std::getline(in, line)) {
        ++text.cellLines;
        // The height is what follows the last semicolon: "10;20;3.5" gives 3.5. stod throws on a
        // line without a number, so a malformed line can't pass unnoticed.
        const double z = std::stod(line.substr(line.rfind(';') + 1));
        text.minZ = std::min(text.minZ, z);
        text.maxZ = std::max(text.maxZ, z);
    }
    return text;
}

TEST(RunCommand, EveryRealFileGivesItsThreeOutputsOrAClearErrorAndNoFile)
{
    PLENMARK_REQUIRE_REAL_DATA();
    int loaded = 0;
    int refusedFormats = 0;
    int groundless = 0;
    for (const std::string& input : test::RealLasFiles()) {
        SCOPED_TRACE(Name(input));
        CTempDir dir;
        const auto classified = dir.path() / "cloud_OUT.las";
        const auto dtmLas = dir.path() / "cloud_DTM.las";
        const auto dtmText = dir.path() / "cloud_DTM.txt";
        const CliRun run = RunCli({"run", input, "--classified", classified.string(), "--dtm-las",
                                   dtmLas.string(), "--dtm-txt", dtmText.string(), "--quiet"});

        // A DTM LAS of a format with waveform packets is refused on the header, before Load.
        const int headerFormat = HeaderFormat(input);
        if (headerFormat >= 0 && headerFormat <= las::kMaxPointFormat &&
            !output::DtmLasCarriesFormat(headerFormat)) {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "plenmark-cli: " + input + ": Unknown point format for the DTM LAS " +
                                   dtmLas.string() + ": the cloud has point format " +
                                   std::to_string(headerFormat) +
                                   ", with waveform packets; --dtm-las writes point formats 0 to 3 and 6 to "
                                   "8, --dtm-txt, --dtm-tif, --dtm-asc and --dtm-png any format.\n");
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(dir.Files().empty());
            ++refusedFormats;
            continue;
        }
        const std::string refusal = LoadRefusal(input);
        if (!refusal.empty()) {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "plenmark-cli: " + input + ": " + refusal + "\n");
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(dir.Files().empty());
            continue;
        }
        ++loaded;
        // A maximum size below two cells classes no cell ground: nothing is written for that, exit 1.
        if (run.err.find(": no cell was classed ground (") != std::string::npos) {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.err.find("is below two cells"), std::string::npos) << run.err;
            EXPECT_TRUE(dir.Files().empty());
            ++groundless;
            continue;
        }
        las::CLasFile original;
        test::ReadLas(original, input);
        const int format = original.GetHeader()->pointDataFormatId;
        // A cloud that fills the whole 32-bit range at scale 1 has cell centres beyond it.
        const bool dtmLasWritten = Name(input) != "las14_fmt8_pdrf8-1.4.las";
        const std::string dtmLasError =
            "plenmark-cli: " + dtmLas.string() +
            ": The DTM X coordinate 2212690389.6347 does not fit the LAS record (raw value "
            "2212690389 beyond the 32-bit range); expected a value within the scale and "
            "offset of the header.";
        EXPECT_EQ(run.exitCode, dtmLasWritten ? 0 : 1);
        // Nothing on stderr with --quiet but warnings about the parameters and the refused DTM LAS.
        for (const std::string& line : Lines(run.err)) {
            EXPECT_TRUE(line.starts_with("Warning: ") || (!dtmLasWritten && line == dtmLasError)) << line;
        }
        EXPECT_EQ(HasLine(run.err, dtmLasError), !dtmLasWritten);
        EXPECT_TRUE(HasLine(run.out, "Written: " + classified.string()));
        EXPECT_TRUE(HasLine(run.out, "Written: " + dtmText.string()));
        EXPECT_EQ(HasLine(run.out, "Written: " + dtmLas.string()), dtmLasWritten);
        const std::vector<std::string> expectedFiles =
            dtmLasWritten ? std::vector<std::string>{"cloud_DTM.las", "cloud_DTM.txt", "cloud_OUT.las"}
                          : std::vector<std::string>{"cloud_DTM.txt", "cloud_OUT.las"};
        EXPECT_EQ(dir.Files(), expectedFiles);

        const las::test::Bytes classifiedBytes = las::test::ReadFileBytes(classified);
        EXPECT_EQ(
            las::test::DifferenceBesidesClassification(las::test::ReadFileBytes(input), classifiedBytes), "");
        for (std::uint8_t code : las::test::ClassificationBytes(classifiedBytes)) {
            ASSERT_TRUE(code == 1 || code == 2) << int(code);
        }

        const DtmText text = ReadDtmText(dtmText);
        const std::size_t cells = static_cast<std::size_t>(text.rows) * text.cols;
        ASSERT_GT(cells, 0u);
        EXPECT_EQ(text.cellLines, cells);
        if (!dtmLasWritten) {
            continue;
        }
        las::CLasFile dtm;
        test::ReadLas(dtm, dtmLas.string());
        const las::LASHeader& header = *dtm.GetHeader();
        EXPECT_EQ(las::PointCount(header), cells);
        EXPECT_EQ(header.numberOfPointRecords, format < 6 ? cells : 0u);
        ASSERT_EQ(dtm.GetPointList().size(), cells);
        EXPECT_EQ(header.pointDataFormatId, format);
        EXPECT_EQ(header.versionMinor, original.GetHeader()->versionMinor);
        // A 1.4 file's EVLRs follow the DTM's points.
        EXPECT_EQ(dtm.GetEvlrBlock(), original.GetEvlrBlock());
        EXPECT_EQ(dtm.GetPointList()[0]->GetIntensity(), text.rows & 0xFFFF);
        if (cells > 1) {
            EXPECT_EQ(dtm.GetPointList()[1]->GetIntensity(), text.cols & 0xFFFF);
        }
        // The header counts and bounds the DTM's own records, not the input's.
        EXPECT_EQ(test::HeaderAgainstPoints(dtm), "");
    }
    // The folder of real files was found, with clouds of the formats that hold waveform packets.
    EXPECT_GE(loaded, 20);
    EXPECT_GE(refusedFormats, 1);
    // las12_fmt3_simple.las among them: cells 121 units wide.
    EXPECT_GE(groundless, 1);
}

// A 1.4 file of format 6 with an EVLR comes back as a 1.4 file of format 6: every byte of it as read,
// the EVLR after the points included, but the class byte of each record, now 1 or 2; the flags byte
// beside it is kept.
TEST(RunCommand, A14CloudIsClassifiedIntoA14Cloud)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const std::string input = test::DataDir() + "/las14_fmt6_1_4_w_evlr.las";
    CTempDir dir;
    const auto classified = dir.path() / "cloud_OUT.las";
    const CliRun run = RunCli({"run", input, "--classified", classified.string(), "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const las::test::Bytes in = las::test::ReadFileBytes(input);
    const las::test::Bytes out = las::test::ReadFileBytes(classified);
    const las::test::PointRecords records = las::test::RecordsOf(in);
    ASSERT_EQ(out.size(), in.size());
    ASSERT_EQ(records.count, 1000u);
    EXPECT_EQ(records.classAt, 16u);
    las::test::Bytes expected = in;
    for (std::size_t i = 0; i < records.count; ++i) {
        const std::size_t at = records.offset + i * records.length + records.classAt;
        EXPECT_TRUE(out[at] == 1 || out[at] == 2) << "point " << i << ": " << int(out[at]);
        expected[at] = out[at];
    }
    EXPECT_EQ(las::test::DescribeDifference(expected, out), "");
}

TEST(RunCommand, OutputsAreThoseOfTheCoreOperationsWithTheParametersGiven)
{
    PLENMARK_REQUIRE_REAL_DATA();
    // Classify right after Filter, then one DTM; every parameter off its default.
    const std::string input = test::DataDir() + "/las12_fmt1_Topography.las";
    CTempDir dir;
    const auto classified = dir.path() / "cloud_OUT.las";
    const auto dtmText = dir.path() / "cloud_DTM.txt";
    const CliRun run =
        RunCli({"run", input, "--max-size", "20", "--k", "0.1", "--n", "0.3", "--b", "0.5", "--classified",
                classified.string(), "--dtm-txt", dtmText.string(), "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    model::CLidarModel model;
    model::LoadLas(model, input);
    ASSERT_NO_THROW(model::FilterSurface(model, 20.0, 0.1, 0.3));
    ASSERT_NO_THROW(model::ClassifyPoints(model, 0.5));
    las::test::Bytes classes;
    for (const las::LASPoint* point : model.GetPointList()) {
        classes.push_back(point->GetClassification());
    }
    ASSERT_NO_THROW(model::GenerateDtm(model, 0.1, 0.3));
    std::ostringstream text;
    output::WriteDtmText(model.m_xyzGrid, text);

    EXPECT_EQ(las::test::DescribeDifference(
                  classes, las::test::ClassificationBytes(las::test::ReadFileBytes(classified))),
              "");
    EXPECT_EQ(
        las::test::DescribeDifference(las::test::AsBytes(text.str()), las::test::ReadFileBytes(dtmText)), "");
}

// The shortest text that reads back as v.
std::string Number(double v)
{
    char text[32];
    // to_chars writes no terminating zero, so the string is built from the start up to the end
    // pointer it returns. 32 characters hold the shortest form of every double.
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

TEST(RunCommand, WithoutParametersRunsWithTheSharedDefaults)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const std::string input = test::DataDir() + "/las12_fmt1_Topography.las";
    const model::FilterParameters defaults;
    CTempDir dir;
    const auto implicit = dir.path() / "implicit_OUT.las";
    const auto explicit_ = dir.path() / "explicit_OUT.las";
    ASSERT_EQ(RunCli({"run", input, "--classified", implicit.string(), "--quiet"}).exitCode, 0);
    ASSERT_EQ(
        RunCli({"run", input, "--max-size", Number(defaults.maxSize), "--k", Number(defaults.k), "--n",
                Number(defaults.n), "--b", Number(defaults.b), "--classified", explicit_.string(), "--quiet"})
            .exitCode,
        0);
    EXPECT_EQ(las::test::DescribeDifference(las::test::ReadFileBytes(implicit),
                                            las::test::ReadFileBytes(explicit_)),
              "");
}

// Every output of --threads 1 and 7 and of the default (all cores) is the same file; a count below 1 or
// not a whole number is a usage error.
TEST(RunCommand, TheThreadCountChangesNoOutputByte)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const std::string input = test::DataDir() + "/las12_fmt3_autzen_trim.las";
    CTempDir dir;
    std::vector<std::vector<las::test::Bytes>> outputs;
    for (const std::vector<std::string>& threads :
         std::vector<std::vector<std::string>>{{"--threads", "1"}, {"--threads", "7"}, {}}) {
        const auto classified = dir.path() / "classified.las";
        const auto dtmLas = dir.path() / "dtm.las";
        const auto dtmText = dir.path() / "dtm.txt";
        std::vector<std::string> args = {"run",       input,           "--classified", classified.string(),
                                         "--dtm-las", dtmLas.string(), "--dtm-txt",    dtmText.string(),
                                         "--quiet"};
        args.insert(args.end(), threads.begin(), threads.end());
        ASSERT_EQ(RunCli(args).exitCode, 0);
        outputs.push_back({las::test::ReadFileBytes(classified), las::test::ReadFileBytes(dtmLas),
                           las::test::ReadFileBytes(dtmText)});
    }
    EXPECT_TRUE(outputs[0] == outputs[1]);
    EXPECT_TRUE(outputs[0] == outputs[2]);
    for (const char* refused : {"0", "-2", "1.5", "many"}) {
        const CliRun run = RunCli({"run", input, "--threads", refused, "--dtm-txt", "unused.txt", "--quiet"});
        EXPECT_EQ(run.exitCode, 2) << refused;
        EXPECT_NE(run.err.find("threads"), std::string::npos) << refused << ": " << run.err;
    }
}

TEST(RunCommand, AutoUsesTheSuggestedParametersUnlessGivenExplicitly)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const std::string input = test::DataDir() + "/las12_fmt1_Topography.las";
    model::CLidarModel reference;
    model::LoadLas(reference, input);
    ASSERT_NO_THROW(model::FilterSurface(reference, 50.0, 0.05, 0.15));
    const filter::ParameterSuggestion suggestion = model::SuggestParameters(reference);
    ASSERT_TRUE(suggestion.available) << suggestion.reason;

    struct Case {
        const char* name;
        std::vector<std::string> options;
        double k;
        double n;
        const char* note;
    };
    const Case cases[] = {
        {"suggested", {}, suggestion.k, suggestion.n, nullptr},
        {"k given", {"--k", "0.1"}, 0.1, suggestion.n, "--k 0.1 given: used instead of the suggestion\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        const auto classified = dir.path() / "cloud_OUT.las";
        std::vector<std::string> args = {"run",    input, "--auto", "--classified", classified.string(),
                                         "--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliRun run = RunCli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("Suggested: " + DescribeSuggestion(suggestion) + "\n"), std::string::npos)
            << run.out;
        if (c.note != nullptr) {
            EXPECT_NE(run.out.find(c.note), std::string::npos) << run.out;
        }

        model::CLidarModel model;
        model::LoadLas(model, input);
        ASSERT_NO_THROW(model::FilterSurface(model, 50.0, c.k, c.n));
        ASSERT_NO_THROW(model::ClassifyPoints(model, 0.25));
        las::test::Bytes classes;
        for (const las::LASPoint* point : model.GetPointList()) {
            classes.push_back(point->GetClassification());
        }
        EXPECT_EQ(las::test::DescribeDifference(
                      classes, las::test::ClassificationBytes(las::test::ReadFileBytes(classified))),
                  "");
    }

    const CliRun info = RunCli({"info", input, "--suggest"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Suggested parameters: " + DescribeSuggestion(suggestion) + "\n"),
              std::string::npos)
        << info.out;
}

TEST(RunCommand, TheRasterOutputsComeFromTheSameDtm)
{
    PLENMARK_REQUIRE_REAL_DATA();
    struct Case {
        const char* file;
        bool hasCrs;
    };
    for (const Case& c : {Case{"las12_fmt3_autzen_trim.las", true}, Case{"las10_fmt1_nocrs.las", false}}) {
        SCOPED_TRACE(c.file);
        const std::string input = test::DataDir() + "/" + c.file;
        CTempDir dir;
        const auto tiff = dir.path() / "dtm.tif";
        const auto ascii = dir.path() / "dtm.asc";
        const auto picture = dir.path() / "dtm.png";
        const CliRun run = RunCli({"run", input, "--dtm-tif", tiff.string(), "--dtm-asc", ascii.string(),
                                   "--dtm-png", picture.string(), "--quiet"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string warning = "Warning: the GeoTIFF carries no CRS: ";
        EXPECT_EQ(run.err.find(warning) != std::string::npos, !c.hasCrs) << run.err;
        EXPECT_EQ(run.err.find(warning), run.err.rfind(warning)) << "said once";
        EXPECT_GT(std::filesystem::file_size(tiff), 0u);
        EXPECT_GT(std::filesystem::file_size(picture), 0u);

        model::CLidarModel model;
        model::LoadLas(model, input);
        ASSERT_NO_THROW(model::FilterSurface(model, 50.0, 0.05, 0.15));
        ASSERT_NO_THROW(model::GenerateDtm(model, 0.05, 0.15));
        const auto reference = dir.path() / "reference.asc";
        model::WriteDtmAsciiGrid(model, reference.string());
        EXPECT_EQ(las::test::DescribeDifference(las::test::ReadFileBytes(reference),
                                                las::test::ReadFileBytes(ascii)),
                  "");
    }
}

TEST(RunCommand, ALazFileGivesTheClassesAndTheDtmOfItsTwin)
{
    PLENMARK_REQUIRE_REAL_DATA();
    struct Pair {
        const char* laz;
        const char* twin;
    };
    const std::string data = test::DataDir() + "/";
    for (const Pair& pair :
         {Pair{"laz12_fmt3_autzen_trim.laz", "las12_fmt3_autzen_trim.las"},
          Pair{"../laz/laz14_fmt7_autzen_trim.laz", "../laz/las14_fmt7_autzen_trim.las"}}) {
        SCOPED_TRACE(pair.laz);
        CTempDir dir;
        std::vector<las::test::Bytes> classes;
        std::vector<las::test::Bytes> dtms;
        for (const char* input : {pair.laz, pair.twin}) {
            const auto classified = dir.path() / "cloud_OUT.las";
            const auto dtm = dir.path() / "cloud_DTM.txt";
            const CliRun run = RunCli({"run", data + input, "--classified", classified.string(), "--dtm-txt",
                                       dtm.string(), "--quiet"});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            classes.push_back(las::test::ClassificationBytes(las::test::ReadFileBytes(classified)));
            dtms.push_back(las::test::ReadFileBytes(dtm));
        }
        EXPECT_EQ(las::test::DescribeDifference(classes[1], classes[0]), "");
        EXPECT_EQ(las::test::DescribeDifference(dtms[1], dtms[0]), "");
    }
}

TEST(RunCommand, AFailedOutputDoesNotCostTheOthers)
{
    PLENMARK_REQUIRE_REAL_DATA();
    CTempDir dir;
    const auto classified = dir.path() / "missing" / "cloud_OUT.las";
    const auto dtmText = dir.path() / "cloud_DTM.txt";
    const CliRun run = RunCli({"run", test::DataDir() + "/las12_fmt1_Topography.las", "--classified",
                               classified.string(), "--dtm-txt", dtmText.string(), "--quiet"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "plenmark-cli: " + classified.string() + ": " + las::kWriteFileOpenError +
                           " (No such file or directory)\n");
    EXPECT_FALSE(HasLine(run.out, "Written: " + classified.string()));
    EXPECT_TRUE(HasLine(run.out, "Written: " + dtmText.string()));
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"cloud_DTM.txt"});
}

TEST(RunCommand, AsAProgramShowsProgressLinesAndTimingsOnStderr)
{
    CTempDir dir;
    const std::string scene = (dir.path() / "scene.las").string();
    ASSERT_EQ(RunCli({"synth", scene, "--points", "20000", "--seed", "2"}).exitCode, 0);
    const auto dtmText = dir.path() / "scene_DTM.txt";
    const auto out = dir.path() / "out.txt";
    const auto err = dir.path() / "err.txt";
    const std::string command = std::string(PLENMARK_CLI_PATH) + " run '" + scene + "' --dtm-txt '" +
                                dtmText.string() + "' --timings >'" + out.string() + "' 2>'" + err.string() +
                                "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string outText = las::test::AsString(las::test::ReadFileBytes(out));
    const std::string errText = las::test::AsString(las::test::ReadFileBytes(err));
    EXPECT_TRUE(outText.starts_with("Grid: ")) << outText;
    EXPECT_TRUE(HasLine(outText, "Written: " + dtmText.string())) << outText;
    // Not a terminal: plain lines, no bar redrawn in place.
    EXPECT_EQ(errText.find('\r'), std::string::npos);
    // Each stage's line, numbered and with the file it reads or writes, then its steps below it.
    EXPECT_TRUE(errText.starts_with("[1/4] Load scene.las\n  Reading: 0 %\n")) << errText;
    EXPECT_TRUE(HasLine(errText, "[4/4] Write DTM text scene_DTM.txt")) << errText;
    // By default as many threads as the CPUs this process may use, which the program inherits.
    EXPECT_TRUE(HasLine(errText, "Threads: " + std::to_string(grid::HardwareThreads()))) << errText;
    for (const char* stage : {"Load ", "Filter ", "DTM ", "Write DTM text ", "total "}) {
        const std::vector<std::string> lines = Lines(errText);
        EXPECT_TRUE(std::any_of(
            lines.begin(), lines.end(),
            [&](const std::string& line) { return line.starts_with(stage) && line.ends_with(" s"); }))
            << stage << "\n"
            << errText;
    }
    const DtmText text = ReadDtmText(dtmText);
    EXPECT_EQ(text.cellLines, static_cast<std::size_t>(text.rows) * text.cols);
}

} // namespace
} // namespace plenmark::cli
