#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "las/CLasFile.h"
#include "support/JsonTestParser.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"
#include "support/RealData.h"

namespace plenmark::las {
namespace {

namespace fs = std::filesystem;
using plenmark::test::JsonValue;
using test::Bytes;

const fs::path kDataDir = PLENMARK_DATA_DIR;

JsonValue LoadManifest()
{
    std::ifstream in(kDataDir / "manifest.json");
    std::stringstream text;
    text << in.rdbuf();
    const std::string json = text.str();
    return plenmark::test::CJsonReader::Parse(json);
}

// The number of point records: a 1.4 file's 64-bit count, unless that is 0 for a legacy format.
double TruePointCount(const JsonValue& facts)
{
    // Formats above 5 always use the 64-bit count, even when it is 0. The Topography twin below
    // has a header count of 0 and a 64-bit count of 73403, so the result is 73403.
    if (facts.Has("n_points_64") && (facts["n_points_64"].number != 0 || facts["format"].number > 5)) {
        return facts["n_points_64"].number;
    }
    return facts["n_points_header"].number;
}

// What reading a file must give, from the facts the manifest holds about it, in the order of the
// read steps: "" when the file is read and must write back unchanged.
std::string ExpectedReadError(const JsonValue& facts)
{
    // The checks follow the order of the read steps, so a file with several defects is expected to
    // report the earliest one. Reordering them would change the prediction for such files.
    if (facts["bytes"].number < 240) {
        return kReadHeaderError;
    }
    if (facts["bytes_after_vlrs"].number < 0) {
        return kReadVlrError;
    }
    const double format = facts["format"].number;
    // Formats 6 to 10 are accepted only in a 1.4 file; a format 6 file marked 1.3 must be refused.
    if (format > 10 || (format > 5 && facts["version"].text != "1.4")) {
        return kUnknownPointFormatError;
    }
    // For a LAZ file, record count times record length does not give the size of the stored point
    // data, so a shortfall of bytes predicts nothing there.
    if (!facts["laz"].boolean && facts["bytes_after_points"].number < 0) {
        return kReadPointsError;
    }
    return "";
}

// Compares integers with the manifest's doubles, which is exact up to 2^53. Scales, offsets and
// bounds are compared without a tolerance as well, so the manifest must give enough digits to
// restore the same double.
void CheckHeaderAgainstFacts(const CLasFile& file, const JsonValue& facts)
{
    const LASHeader& h = *file.GetHeader();
    EXPECT_EQ(std::to_string(h.versionMajor) + "." + std::to_string(h.versionMinor), facts["version"].text);
    EXPECT_EQ(h.globalEncoding, facts["global_encoding"].number);
    EXPECT_EQ(h.headerSize, facts["header_size"].number);
    EXPECT_EQ(h.offsetToPointData, facts["offset_to_points"].number);
    EXPECT_EQ(h.pointDataFormatId, facts["format"].number);
    EXPECT_EQ(h.pointDataRecordLength, facts["record_length"].number);
    EXPECT_EQ(h.numberOfPointRecords, facts["n_points_header"].number);
    EXPECT_EQ(PointCount(h), TruePointCount(facts));
    // The manifest has the 64-bit count exactly for those files whose header is long enough to
    // carry the 1.4 fields, so its presence is itself a fact to check.
    EXPECT_EQ(HasLas14Fields(h), facts.Has("n_points_64"));
    if (facts.Has("n_points_64")) {
        EXPECT_EQ(h.numberOfPointRecords64, facts["n_points_64"].number);
        EXPECT_EQ(h.numberOfEvlrs, facts["n_evlr"].number);
        EXPECT_EQ(file.GetEvlrCount(), facts["n_evlr"].number);
    }
    const double scaleOffset[6] = {h.xScaleFactor, h.yScaleFactor, h.zScaleFactor,
                                   h.xOffset,      h.yOffset,      h.zOffset};
    // The order is that of the manifest: the three minima, then the three maxima.
    const double bounds[6] = {h.minX, h.minY, h.minZ, h.maxX, h.maxY, h.maxZ};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(scaleOffset[i], facts["scale"].items[i].number);
        EXPECT_EQ(scaleOffset[3 + i], facts["offset"].items[i].number);
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(bounds[i], facts["bounds"].items[i].number);
    }
    if (facts.Has("waveform_start")) {
        EXPECT_EQ(h.startOfWaveformDataPacketRecord, facts["waveform_start"].number);
    }

    // Without VLRs, a gap of more than 2 bytes before the points is expected to show up as one
    // marked VLR. A 227-byte header with points at 229 leaves a gap of 2 and counts 0 VLRs; with
    // points at 300 the gap is 73 and the count is 1.
    const std::size_t gap = h.offsetToPointData - h.headerSize;
    const bool marked = facts["n_vlr"].number == 0 && gap > 2;
    EXPECT_EQ(file.HasVlrMark(), marked);
    EXPECT_EQ(file.GetVlrCount(), marked ? 1 : facts["n_vlr"].number);
    const auto& vlrs = facts["vlrs"].items;
    // A marked gap has no entry in the manifest, and a list of another length cannot be matched by
    // index, so the texts are compared only where both sides line up.
    if (!marked && vlrs.size() == file.GetVlrCount()) {
        for (std::size_t i = 0; i < vlrs.size(); ++i) {
            // Rebuilds the manifest's notation of user id, record id and payload length, as in
            // "LASF_Projection/2112:641".
            const LASVlrHeader vlr = file.GetVlr(i);
            EXPECT_EQ(vlr.userId + "/" + std::to_string(vlr.recordId) + ":" +
                          std::to_string(vlr.recordLengthAfterHeader),
                      vlrs[i].text);
        }
    }
}

// Recomputes class counts and coordinate ranges from the decoded records. Header bounds do not
// enter here: the ranges are held against point_bounds, which the manifest keeps apart from the
// header's bounds.
void CheckPointsAgainstFacts(const CLasFile& file, const JsonValue& facts)
{
    const LASHeader& h = *file.GetHeader();
    std::map<int, double> classes;
    // Start values far outside real coordinates, so that the first point replaces both ends on
    // each axis.
    double low[3] = {1e300, 1e300, 1e300};
    double high[3] = {-1e300, -1e300, -1e300};
    for (const LASPoint* p : file.GetPointList()) {
        // From format 6 on the whole byte is the class.
        ++classes[p->GetFormat() >= 6 ? p->GetClassification() : p->GetClassification() & 0x1F];
        // The raw integers are scaled and then shifted in double precision. Because the ranges
        // must match exactly, a change in the order of these operations could alter the last bit.
        // With a scale of 0.01 and an offset of 0, a raw 63600176 gives 636001.76.
        const double world[3] = {p->GetX() * h.xScaleFactor + h.xOffset,
                                 p->GetY() * h.yScaleFactor + h.yOffset,
                                 p->GetZ() * h.zScaleFactor + h.zOffset};
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], world[k]);
            high[k] = std::max(high[k], world[k]);
        }
    }
    // A file without class facts must have no points. The return comes before point_bounds is
    // read, since looking up a missing member throws.
    if (!facts.Has("classes")) {
        EXPECT_TRUE(file.GetPointList().empty());
        return;
    }
    const JsonValue& expected = facts["classes"];
    // Some entries record only how many different codes occur, so there the counts per code stay
    // unchecked.
    if (expected.Has("distinct codes")) {
        EXPECT_EQ(classes.size(), expected["distinct codes"].number);
    } else {
        // JSON keys are text; converting them to int lets the two maps compare code by code, and a
        // missing or additional class fails as well as a wrong count.
        std::map<int, double> wanted;
        for (const auto& [code, count] : expected.members) {
            wanted[std::stoi(code)] = count.number;
        }
        EXPECT_EQ(classes, wanted);
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(low[k], facts["point_bounds"].items[k].number) << "axis " << k;
        EXPECT_EQ(high[k], facts["point_bounds"].items[3 + k].number) << "axis " << k;
    }
}

// The file written back: the bytes read up to the end of the point records, or the whole file when it
// has EVLRs (which lie right after the records in every file here); a 1.0 file without VLRs and a
// 2-byte gap gets the start-of-point-data signature 0xDD 0xCC there.
Bytes ExpectedWriteBack(const Bytes& original, const JsonValue& facts)
{
    const std::size_t offset = static_cast<std::size_t>(facts["offset_to_points"].number);
    const bool evlrs = facts.Has("n_evlr") && facts["n_evlr"].number != 0;
    // Bytes behind the last record are kept only if there are EVLRs. For the format 6 twin the end
    // is 1765 + 73403 * 30 = 2203855, which is the whole file.
    const std::size_t end = evlrs ? original.size()
                                  : offset + static_cast<std::size_t>(TruePointCount(facts)) *
                                                 static_cast<std::size_t>(facts["record_length"].number);
    Bytes expected(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(end));
    // The signature takes the place of the two gap bytes, so the length stays the same and the
    // points do not move.
    if (facts["version"].text == "1.0" && facts["n_vlr"].number == 0 &&
        offset - static_cast<std::size_t>(facts["header_size"].number) == 2) {
        expected[offset - 2] = 0xDD;
        expected[offset - 1] = 0xCC;
    }
    return expected;
}

TEST(RealFilesTest, EveryFileOfTheDataFolder)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const JsonValue manifest = LoadManifest();
    std::set<std::string> listed;
    test::CTempDir out;
    for (const JsonValue& facts : manifest.items) {
        const std::string name = facts["file"].text;
        listed.insert(name);
        const fs::path path = kDataDir / name;
        const std::string expectedError = ExpectedReadError(facts);
        SCOPED_TRACE(name + (expectedError.empty() ? ": round trip" : ": fails with " + expectedError));

        CLasFile file;
        file.SetFileName(path.string());
        std::string error;
        try {
            file.ReadHeader();
            file.ReadVLRs();
            file.ReadPoints();
        } catch (const CLasException& e) {
            error = e.GetFixedText();
        }
        ASSERT_EQ(error, expectedError);
        if (!error.empty()) {
            continue;
        }
        CheckHeaderAgainstFacts(file, facts);
        if (facts["laz"].boolean) {
            // The facts of a LAZ file stop at its header; its records are compared with its twin's.
            EXPECT_EQ(file.GetPointList().size(), facts["n_points_header"].number);
        } else {
            CheckPointsAgainstFacts(file, facts);
        }
        const bool waveformInside = facts.Has("waveform_start") && facts["waveform_start"].number != 0;
        EXPECT_EQ(file.GetWaveformFileName(), waveformInside ? path.string() : "");

        const fs::path written = out.path() / name;
        file.Write(written.string());
        if (facts["laz"].boolean) {
            // Compressed by our writer: the same records come back (the file's bytes are another writer's).
            CLasFile reread;
            plenmark::test::ReadLas(reread, written.string());
            EXPECT_EQ(test::DescribeDifference(test::RecordBytesOf(file), test::RecordBytesOf(reread)), "");
        } else {
            EXPECT_EQ(test::DescribeDifference(ExpectedWriteBack(test::ReadFileBytes(path), facts),
                                               test::ReadFileBytes(written)),
                      "");
        }
        fs::remove(written);
    }

    std::set<std::string> present;
    for (const auto& entry : fs::directory_iterator(kDataDir)) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".las" || extension == ".laz") {
            present.insert(entry.path().filename().string());
        }
    }
    EXPECT_EQ(present, listed);
    EXPECT_GE(listed.size(), 50u);
}

// Every file of both data folders read on 7 threads: the same points, or the same failure, as on one.
TEST(RealFilesTest, EveryFileReadsAlikeOnSevenThreads)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const auto read = [](const fs::path& path, int threads, CLasFile& file) -> std::string {
        file.SetThreadCount(threads);
        file.SetFileName(path.string());
        try {
            file.ReadHeader();
            file.ReadVLRs();
            file.ReadPoints();
        } catch (const CLasException& e) {
            return e.GetFixedText();
        }
        return "";
    };
    std::size_t files = 0;
    for (const fs::path& dir : {kDataDir, kDataDir / ".." / "laz"}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".las" && extension != ".laz") {
                continue;
            }
            SCOPED_TRACE(entry.path().filename().string());
            ++files;
            CLasFile one;
            CLasFile seven;
            ASSERT_EQ(read(entry.path(), 7, seven), read(entry.path(), 1, one));
            EXPECT_TRUE(test::RecordBytesOf(one) == test::RecordBytesOf(seven));
        }
    }
    EXPECT_GE(files, 60u);
}

// The uncompressed 1.4 twins of the LAZ folder: their header facts, as the data folder's fact script
// prints them, read back and written back byte for byte.
TEST(RealFilesTest, Las14TwinsOfTheLazFolder)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const std::string json =
        "["
        R"({"file": "las14_fmt6_Topography.las", "bytes": 2203855, "version": "1.4", "global_encoding": 17, "header_size": 375, "offset_to_points": 1765, "n_vlr": 2, "format": 6, "laz": false, "record_length": 30, "n_points_header": 0, "scale": [0.00025, 0.00025, 0.00025], "offset": [270000.0, 5270000.0, 0.0], "bounds": [273357.14475, 5274357.1435, 788.99325, 273642.8565, 5274642.8475, 829.75825], "waveform_start": 0, "n_evlr": 0, "n_points_64": 73403, "vlrs": ["LASF_Projection/2112:641", "liblas/2112:641"], "bytes_after_vlrs": 0, "bytes_after_points": 0, "classes": {"1": 61347, "2": 8159, "9": 3897}, "point_bounds": [273357.14475, 5274357.1435, 788.99325, 273642.8565, 5274642.8475, 829.75825]},)"
        R"({"file": "las14_fmt7_autzen_trim.las", "bytes": 3961779, "version": "1.4", "global_encoding": 16, "header_size": 375, "offset_to_points": 1779, "n_vlr": 2, "format": 7, "laz": false, "record_length": 36, "n_points_header": 0, "scale": [0.01, 0.01, 0.01], "offset": [0.0, 0.0, 0.0], "bounds": [636001.76, 848935.2000000001, 406.26, 637179.22, 849497.9, 520.51], "waveform_start": 0, "n_evlr": 0, "n_points_64": 110000, "vlrs": ["LASF_Projection/2112:648", "liblas/2112:648"], "bytes_after_vlrs": 0, "bytes_after_points": 0, "classes": {"1": 83893, "2": 26107}, "point_bounds": [636001.76, 848935.2000000001, 406.26, 637179.22, 849497.9, 520.51]},)"
        R"({"file": "las14_fmt8_autzen_trim.las", "bytes": 4181779, "version": "1.4", "global_encoding": 16, "header_size": 375, "offset_to_points": 1779, "n_vlr": 2, "format": 8, "laz": false, "record_length": 38, "n_points_header": 0, "scale": [0.01, 0.01, 0.01], "offset": [0.0, 0.0, 0.0], "bounds": [636001.76, 848935.2000000001, 406.26, 637179.22, 849497.9, 520.51], "waveform_start": 0, "n_evlr": 0, "n_points_64": 110000, "vlrs": ["LASF_Projection/2112:648", "liblas/2112:648"], "bytes_after_vlrs": 0, "bytes_after_points": 0, "classes": {"1": 83893, "2": 26107}, "point_bounds": [636001.76, 848935.2000000001, 406.26, 637179.22, 849497.9, 520.51]})"
        "]";
    const JsonValue twins = plenmark::test::CJsonReader::Parse(json);
    const fs::path lazDir = kDataDir / ".." / "laz";
    test::CTempDir out;
    ASSERT_EQ(twins.items.size(), 3u);
    for (const JsonValue& facts : twins.items) {
        const std::string name = facts["file"].text;
        SCOPED_TRACE(name);
        const fs::path path = lazDir / name;
        ASSERT_EQ(ExpectedReadError(facts), "");
        CLasFile file;
        file.SetFileName(path.string());
        file.ReadHeader();
        file.ReadVLRs();
        file.ReadPoints();
        EXPECT_EQ(fs::file_size(path), facts["bytes"].number);
        CheckHeaderAgainstFacts(file, facts);
        CheckPointsAgainstFacts(file, facts);
        const fs::path written = out.path() / name;
        file.Write(written.string());
        EXPECT_EQ(test::DescribeDifference(ExpectedWriteBack(test::ReadFileBytes(path), facts),
                                           test::ReadFileBytes(written)),
                  "");

        // The LAZ file of the same cloud holds the same records.
        CLasFile laz;
        plenmark::test::ReadLas(laz, (lazDir / ("laz" + name.substr(3, name.size() - 6) + "laz")).string());
        EXPECT_TRUE(laz.IsCompressed());
        EXPECT_EQ(laz.GetHeader()->pointDataFormatId, static_cast<int>(facts["format"].number));
        EXPECT_EQ(PointCount(*laz.GetHeader()), TruePointCount(facts));
        EXPECT_EQ(test::DescribeDifference(test::RecordBytesOf(file), test::RecordBytesOf(laz)), "");
    }
}

} // namespace
} // namespace plenmark::las
