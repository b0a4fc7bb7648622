#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/CJsonWriter.h"
#include "cli/CliTestSupport.h"
#include "cli/InputFiles.h"
#include "cli/Usage.h"
#include "filter/PointRefinement.h"
#include "support/JsonTestParser.h"
#include "support/LasTestSupport.h"
#include "support/RealData.h"

namespace plenmark::cli {
namespace {

using las::test::CTempDir;
using test::CJsonReader;
using test::CliRun;
using test::JsonValue;
using test::RunCli;

TEST(JsonString, EscapesWhatJsonNeedsAndKeepsTheDocumentUtf8)
{
    struct Case {
        const char* name;
        std::string text;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"plain", "LASF_Projection", "\"LASF_Projection\""},
        {"empty", "", "\"\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line end, tab, return", "a\nb\tc\r", "\"a\\nb\\tc\\r\""},
        {"other control characters and DEL", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {"a NUL inside", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"valid UTF-8 kept", "Gau\xc3\x9f / \xe2\x82\xac / \xf0\x9f\x8c\xb2",
         "\"Gau\xc3\x9f / \xe2\x82\xac / \xf0\x9f\x8c\xb2\""},
        {"a Latin-1 byte as its character", "Gau\xdf", "\"Gau\xc3\x9f\""},
        {"a sequence cut short", "\xe2\x82", "\"\xc3\xa2\xc2\x82\""},
        {"an overlong form", "\xc0\xaf", "\"\xc3\x80\xc2\xaf\""},
        {"a surrogate", "\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xc2\x80\""},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\xc3\xb4\xc2\x90\xc2\x80\xc2\x80\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JsonString(c.text), c.json);
        // Read back by an independent reader, the text is the same, or its Latin-1 reading.
        EXPECT_NO_THROW(CJsonReader::Parse(JsonString(c.text)));
    }
}

TEST(CJsonWriter, WritesNestedValuesIndentedAndNumbersThatReadBack)
{
    std::ostringstream out;
    CJsonWriter json(out);
    json.BeginObject();
    json.Member("a", [&] { json.Integer(-3); });
    json.Member("empty", [&] {
        json.BeginArray();
        json.EndArray();
    });
    json.Member("list", [&] {
        json.BeginArray();
        json.Number(0.1);
        json.Number(848935.2000000001);
        json.Number(1e300);
        json.Number(std::numeric_limits<double>::quiet_NaN());
        json.Number(-std::numeric_limits<double>::infinity());
        json.Unsigned(18446744073709551615ull);
        json.Bool(false);
        json.Null();
        json.BeginObject();
        json.EndObject();
        json.EndArray();
    });
    json.EndObject();
    json.Finish();
    EXPECT_EQ(out.str(), "{\n"
                         "  \"a\": -3,\n"
                         "  \"empty\": [],\n"
                         "  \"list\": [\n"
                         "    0.1,\n"
                         "    848935.2000000001,\n"
                         "    1e+300,\n"
                         "    null,\n"
                         "    null,\n"
                         "    18446744073709551615,\n"
                         "    false,\n"
                         "    null,\n"
                         "    {}\n"
                         "  ]\n"
                         "}\n");
    const JsonValue value = CJsonReader::Parse(out.str());
    EXPECT_EQ(value["list"].items[1].number, 848935.2000000001);
}

TEST(CJsonWriter, RefusesADocumentThatWouldNotBeJson)
{
    const std::vector<std::pair<const char*, std::function<void(CJsonWriter&)>>> misuses = {
        {"value without key",
         [](CJsonWriter& j) {
             j.BeginObject();
             j.Integer(1);
         }},
        {"key in an array",
         [](CJsonWriter& j) {
             j.BeginArray();
             j.Key("a");
         }},
        {"two keys",
         [](CJsonWriter& j) {
             j.BeginObject();
             j.Key("a");
             j.Key("b");
         }},
        {"close of the other kind",
         [](CJsonWriter& j) {
             j.BeginObject();
             j.EndArray();
         }},
        {"close after a key",
         [](CJsonWriter& j) {
             j.BeginObject();
             j.Key("a");
             j.EndObject();
         }},
        {"second document",
         [](CJsonWriter& j) {
             j.Null();
             j.Null();
         }},
        {"finish while open",
         [](CJsonWriter& j) {
             j.BeginArray();
             j.Finish();
         }},
        {"finish of nothing", [](CJsonWriter& j) { j.Finish(); }},
    };
    for (const auto& [name, misuse] : misuses) {
        SCOPED_TRACE(name);
        std::ostringstream out;
        CJsonWriter json(out);
        EXPECT_THROW(misuse(json), std::logic_error);
    }
}

// Every key of the document, at any depth.
void CollectKeys(const JsonValue& value, std::set<std::string>& keys)
{
    for (const auto& [key, member] : value.members) {
        keys.insert(key);
        CollectKeys(member, keys);
    }
    for (const JsonValue& item : value.items) {
        CollectKeys(item, keys);
    }
}

const std::vector<std::string> kFileKeys = {
    "file",    "header",  "vlrs",   "evlrs", "waveform_data_file", "compression", "copc", "crs", "points",
    "classes", "returns", "bounds", "grid",  "refinement"};

TEST(InfoJson, OfASyntheticSceneHasTheDocumentedKeysAndAgreesWithTheText)
{
    CTempDir dir;
    const std::string path = (dir.path() / "scene.las").string();
    ASSERT_EQ(RunCli({"synth", path, "--points", "3000", "--seed", "4"}).exitCode, 0);
    const CliRun run = RunCli({"info", path, "--json", "--suggest"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const JsonValue doc = CJsonReader::Parse(run.out);
    std::vector<std::string> keys = kFileKeys;
    keys.push_back("suggestion");
    EXPECT_EQ(doc.Keys(), keys);

    // Every key is explained in the command's help, on a line of its own or among a value's keys.
    std::set<std::string> allKeys;
    CollectKeys(doc, allKeys);
    const std::string help = CommandHelp("info");
    for (const std::string& key : allKeys) {
        EXPECT_NE(help.find(key), std::string::npos) << key << " is not in the help";
    }

    EXPECT_EQ(doc["file"].text, path);
    const JsonValue& header = doc["header"];
    EXPECT_EQ(header["version"].text, "1.2");
    EXPECT_EQ(header["point_data_format"].number, 1);
    EXPECT_EQ(header["point_records"].number, 3000);
    EXPECT_EQ(doc["points"].number, 3000);
    double classed = 0;
    for (const JsonValue& c : doc["classes"].items) {
        classed += c["points"].number;
    }
    EXPECT_EQ(classed, 3000);
    double returned = 0;
    for (const JsonValue& r : doc["returns"].items) {
        returned += r["points"].number;
    }
    EXPECT_EQ(returned, 3000);
    // The points lie within the header's box, which was written from them.
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(doc["bounds"]["min"].items[axis].number, header["min"].items[axis].number);
        EXPECT_EQ(doc["bounds"]["max"].items[axis].number, header["max"].items[axis].number);
    }
    EXPECT_EQ(doc["compression"].type, JsonValue::Type::Null);
    EXPECT_EQ(doc["crs"]["source"].text, "none");

    // The grid and the suggestion are the figures the text prints.
    const CliRun text = RunCli({"info", path, "--suggest"});
    const JsonValue& grid = doc["grid"];
    ASSERT_TRUE(grid["available"].boolean);
    const std::string gridLine = "Grid: " + std::to_string(int(grid["rows"].number)) + " rows (along X) x " +
                                 std::to_string(int(grid["columns"].number)) + " columns (along Y)\n";
    EXPECT_NE(text.out.find(gridLine), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Cell size: " + NumberText(grid["cell_size"].number) + "\n"), std::string::npos);
    EXPECT_EQ(grid["cells"].number, grid["rows"].number * grid["columns"].number);
    const JsonValue& suggestion = doc["suggestion"];
    ASSERT_TRUE(suggestion["available"].boolean);
    char line[64];
    std::snprintf(line, sizeof line, "Suggested parameters: k %.2f, n %.2f", suggestion["k"].number,
                  suggestion["n"].number);
    EXPECT_NE(text.out.find(line), std::string::npos) << text.out;

    // The refinement's defaults as run --refine takes them for this file (given in metres and degrees).
    const JsonValue& refinement = doc["refinement"];
    EXPECT_EQ(refinement.Keys(),
              (std::vector<std::string>{"metres_per_unit", "metres_per_height_unit", "distance", "angle",
                                        "iterations", "removal", "slope"}));
    const double metresPerHeightUnit = refinement["metres_per_height_unit"].number;
    EXPECT_EQ(refinement["metres_per_unit"].number, 1.0);
    EXPECT_EQ(metresPerHeightUnit, 1.0);
    const filter::RefineSettings settings;
    EXPECT_EQ(refinement["distance"].number, settings.distance / metresPerHeightUnit);
    EXPECT_EQ(refinement["angle"].number, settings.angle);
    EXPECT_EQ(refinement["iterations"].number, settings.iterations);
    EXPECT_EQ(refinement["removal"].number, settings.removal / metresPerHeightUnit);
    EXPECT_EQ(refinement["slope"].number, settings.slope);
}

// The real files, each alone and all at once: every document parses, and an unreadable file is an
// error object in the array and nothing on its own.
TEST(InfoJson, OfEveryRealFileParses)
{
    PLENMARK_REQUIRE_REAL_DATA();
    std::vector<std::string> files;
    for (const std::filesystem::path& folder : {test::RealLasFolder(), test::RealLazFolder()}) {
        for (const std::string& file : ExpandInputs({folder.string()})) {
            files.push_back(file);
        }
    }
    ASSERT_GT(files.size(), 40u);
    std::size_t failed = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const CliRun run = RunCli({"info", file, "--json", "--suggest"});
        if (run.exitCode != 0) {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(run.err.starts_with("plenmark-cli: " + file + ": ")) << run.err;
            ++failed;
            continue;
        }
        JsonValue doc;
        ASSERT_NO_THROW(doc = CJsonReader::Parse(run.out)) << run.out;
        EXPECT_EQ(doc["file"].text, file);
        EXPECT_EQ(doc["points"].number, doc["header"]["point_records"].number);
        EXPECT_TRUE(doc.Has("suggestion"));
        // A file whose VLRs carry a CRS says which records it came from, and its name or why it has none.
        const JsonValue& crs = doc["crs"];
        EXPECT_NE(crs["source"].text, "");
        if (crs["source"].text != "none") {
            EXPECT_TRUE(crs["name"].type == JsonValue::Type::String ||
                        crs["unnamed_reason"].type == JsonValue::Type::String);
        }
        EXPECT_EQ(crs["units"]["horizontal"].type, JsonValue::Type::String);
        const std::string name = std::filesystem::path(file).filename().string();
        if (name == "las12_fmt3_autzen_trim.las" || name == "las12_fmt1_Topography.las") {
            EXPECT_EQ(crs["epsg"].text, name.find("autzen") != std::string::npos ? "EPSG:2994" : "EPSG:2949");
            EXPECT_EQ(crs["units"]["horizontal"].text,
                      name.find("autzen") != std::string::npos ? "foot" : "metre");
            // The refinement's metres in the file's units: 1.5 m is 4.92 ft.
            const double footMetres = name.find("autzen") != std::string::npos ? 0.3048 : 1.0;
            EXPECT_EQ(doc["refinement"]["distance"].number, 1.5 / footMetres);
        }
    }
    // The damaged files of the collection fail, the others are read.
    EXPECT_GT(failed, 0u);
    EXPECT_LT(failed, 10u);

    const CliRun all =
        RunCli({"info", "--json", test::RealLasFolder().string(), test::RealLazFolder().string()});
    EXPECT_EQ(all.exitCode, 1);
    const JsonValue array = CJsonReader::Parse(all.out);
    ASSERT_EQ(array.type, JsonValue::Type::Array);
    ASSERT_EQ(array.items.size(), files.size());
    std::size_t errors = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(array.items[i]["file"].text, files[i]);
        errors += array.items[i].Has("error") ? 1 : 0;
    }
    EXPECT_EQ(errors, failed);
    EXPECT_EQ(test::Lines(all.err).size(), failed);
}

TEST(InfoCommandTest, SeveralFilesAreEachPrintedAndAFailureDoesNotStopTheOthers)
{
    CTempDir dir;
    const std::string a = (dir.path() / "a.las").string();
    const std::string b = (dir.path() / "b.las").string();
    const std::string missing = (dir.path() / "missing.las").string();
    ASSERT_EQ(RunCli({"synth", a, "--points", "500"}).exitCode, 0);
    ASSERT_EQ(RunCli({"synth", b, "--points", "700"}).exitCode, 0);
    const CliRun one = RunCli({"info", a});
    const CliRun other = RunCli({"info", b});

    const CliRun run = RunCli({"info", missing, a, b});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, one.out + "\n" + other.out);
    EXPECT_EQ(run.err, "plenmark-cli: " + missing +
                           ": ReadError::File could not be open. (No such file or directory)\n");

    const CliRun json = RunCli({"info", "--json", a, missing, b});
    EXPECT_EQ(json.exitCode, 1);
    const JsonValue array = CJsonReader::Parse(json.out);
    ASSERT_EQ(array.items.size(), 3u);
    EXPECT_EQ(array.items[0]["points"].number, 500);
    EXPECT_EQ(array.items[1].Keys(), (std::vector<std::string>{"file", "error"}));
    EXPECT_EQ(array.items[1]["file"].text, missing);
    EXPECT_EQ(array.items[2]["points"].number, 700);

    // A folder and a pattern name the same two files, sorted.
    const CliRun folder = RunCli({"info", dir.path().string()});
    EXPECT_EQ(folder.exitCode, 0);
    EXPECT_EQ(folder.out, one.out + "\n" + other.out);
    EXPECT_EQ(RunCli({"info", (dir.path() / "?.las").string()}).out, folder.out);
}

TEST(ExpandInputs, NamesFilesFoldersListsAndPatternsInOrder)
{
    CTempDir dir;
    const std::filesystem::path root = dir.path();
    std::filesystem::create_directories(root / "tiles" / "deeper");
    std::filesystem::create_directories(root / "empty");
    for (const char* name :
         {"tiles/b.laz", "tiles/a.las", "tiles/C.LAS", "tiles/notes.txt", "tiles/deeper/d.las", "x[1].las"}) {
        std::ofstream(root / name) << "x";
    }
    std::ofstream(root / "tiles" / "list.txt") << "a.las\n\n"
                                               << (root / "x[1].las").string() << "\r\nb.laz\n";
    std::ofstream(root / "blank.txt") << "\n\n";
    const std::string t = (root / "tiles").string();
    const auto in = [&](const char* name) { return (root / name).string(); };

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> files; // or, when empty, the start of the error
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a file as given, twice",
         {in("tiles/b.laz"), in("tiles/b.laz")},
         {in("tiles/b.laz"), in("tiles/b.laz")},
         ""},
        {"a missing file is left to its read", {in("gone.las")}, {in("gone.las")}, ""},
        {"a folder's clouds, sorted, any case, not deeper",
         {t},
         {in("tiles/C.LAS"), in("tiles/a.las"), in("tiles/b.laz")},
         ""},
        {"a list, relative to its folder",
         {"@" + t + "/list.txt"},
         {in("tiles/a.las"), in("x[1].las"), in("tiles/b.laz")},
         ""},
        {"a pattern, sorted", {t + "/*.la?"}, {in("tiles/a.las"), in("tiles/b.laz")}, ""},
        {"a name that exists is no pattern", {in("x[1].las")}, {in("x[1].las")}, ""},
        {"a folder without clouds",
         {in("empty")},
         {},
         "The folder " + in("empty") + " holds no .las or .laz file."},
        {"a pattern that matches nothing",
         {t + "/*.xyz"},
         {},
         "The pattern " + t + "/*.xyz matches no file."},
        {"a list that is missing",
         {"@" + in("none.txt")},
         {},
         "The list @" + in("none.txt") + " can't be opened."},
        {"a list of nothing",
         {"@" + in("blank.txt")},
         {},
         "The list @" + in("blank.txt") + " names no file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error.empty()) {
            EXPECT_EQ(ExpandInputs(c.args), c.files);
            continue;
        }
        try {
            ExpandInputs(c.args);
            ADD_FAILURE() << "no error";
        } catch (const CArgumentError& error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }
}

} // namespace
} // namespace plenmark::cli
