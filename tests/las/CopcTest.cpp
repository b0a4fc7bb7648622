#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "export/ClassifiedLasOutput.h"
#include "las/ByteOrder.h"
#include "las/CLasException.h"
#include "las/CLasFile.h"
#include "las/Copc.h"
#include "las/LASPoints.h"
#include "las/laz/LazCodec.h"
#include "las/laz/LazVlr.h"
#include "support/LasTestSupport.h"
#include "support/RealData.h"
#include "synth/SyntheticLas.h"

namespace plenmark::las {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadFileBytes;

// What a COPC file holds by the published layout, read from its bytes alone: every node's records.
struct CheckedCopc {
    std::string problem; // empty when the file is valid
    std::size_t nodes = 0;
    std::size_t pages = 0;
    int levels = 0;
    Bytes records; // every node's records, node after node
    std::size_t recordLength = 0;
};

// Checks a COPC image without our reader: a LAS 1.4 header of format 6, 7 or 8 with the compression bit;
// the info VLR (user "copc", record 1, 160 bytes) right after the header; a hierarchy EVLR ("copc",
// 1000) whose pages hold every node once and are each reached once; every node's chunk where its entry
// says, the chunks one after the other up to the chunk table, which counts them; each chunk decoding to
// its count of records, each inside its node's cube; the counts adding up to the header's.
CheckedCopc CheckCopc(const Bytes& image)
{
    CheckedCopc result;
    auto fail = [&](const std::string& problem) {
        result.problem = problem;
        return result;
    };
    if (image.size() < 375 + 54 + 160 || image[24] != 1 || image[25] != 4 ||
        LoadLE<std::uint16_t>(&image[94]) != 375) {
        return fail("no LAS 1.4 header of 375 bytes");
    }
    const int format = image[104] & 0x3F;
    if ((image[104] & 0x80) == 0 || format < 6 || format > 8) {
        return fail("format byte " + std::to_string(image[104]));
    }
    const std::size_t recordLength = LoadLE<std::uint16_t>(&image[105]);
    result.recordLength = recordLength;
    const std::uint64_t pointData = LoadLE<std::uint32_t>(&image[96]);
    const std::uint64_t pointCount = LoadLE<std::uint64_t>(&image[247]);
    const std::uint64_t evlrStart = LoadLE<std::uint64_t>(&image[235]);
    const std::uint32_t evlrCount = LoadLE<std::uint32_t>(&image[243]);
    std::array<double, 3> scale{}, offset{};
    for (int a = 0; a < 3; ++a) {
        scale[a] = LoadLE<double>(&image[131 + 8 * a]);
        offset[a] = LoadLE<double>(&image[155 + 8 * a]);
    }
    const std::string firstUser(reinterpret_cast<const char*>(&image[377]), 4);
    if (firstUser != "copc" || image[381] != 0 || LoadLE<std::uint16_t>(&image[393]) != 1 ||
        LoadLE<std::uint16_t>(&image[395]) != 160) {
        return fail("the first VLR is not the COPC info VLR");
    }
    const double cx = LoadLE<double>(&image[429]);
    const double cy = LoadLE<double>(&image[437]);
    const double cz = LoadLE<double>(&image[445]);
    const double half = LoadLE<double>(&image[453]);
    const std::uint64_t rootOffset = LoadLE<std::uint64_t>(&image[469]);
    const std::uint64_t rootSize = LoadLE<std::uint64_t>(&image[477]);
    for (std::size_t b = 429 + 72; b < 429 + 160; ++b) {
        if (image[b] != 0) {
            return fail("a reserved byte of the info VLR is not 0");
        }
    }
    // The compression VLR's items, for decoding the chunks.
    std::vector<laz::LazItem> items;
    std::size_t vlrAt = 375;
    for (std::uint32_t i = 0; i < LoadLE<std::uint32_t>(&image[100]); ++i) {
        const std::uint16_t length = LoadLE<std::uint16_t>(&image[vlrAt + 20]);
        if (std::string(reinterpret_cast<const char*>(&image[vlrAt + 2])) == laz::kLazVlrUserId) {
            items = laz::LazVlr::Parse({&image[vlrAt + 54], length}, format, recordLength).items;
        }
        vlrAt += 54 + length;
    }
    if (vlrAt != pointData || items.empty()) {
        return fail("the VLRs do not end at the point data, or none is the compression VLR");
    }
    std::uint64_t hierarchyStart = 0;
    std::uint64_t hierarchyEnd = 0;
    std::uint64_t evlrAt = evlrStart;
    for (std::uint32_t i = 0; i < evlrCount; ++i) {
        const std::uint64_t length = LoadLE<std::uint64_t>(&image[evlrAt + 20]);
        if (std::string(reinterpret_cast<const char*>(&image[evlrAt + 2])) == "copc" &&
            LoadLE<std::uint16_t>(&image[evlrAt + 18]) == 1000) {
            hierarchyStart = evlrAt + 60;
            hierarchyEnd = hierarchyStart + length;
        }
        evlrAt += 60 + length;
    }
    if (hierarchyStart == 0 || evlrAt != image.size()) {
        return fail("no hierarchy EVLR, or EVLRs that do not end at the end of the file");
    }
    const std::uint64_t tableAt = LoadLE<std::uint64_t>(&image[pointData]);
    struct Entry {
        std::int32_t level, x, y, z;
        std::uint64_t offset;
        std::int32_t size, count;
    };
    std::vector<Entry> nodes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pages{{rootOffset, rootSize}};
    std::set<std::uint64_t> pagesSeen;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto [at, size] = pages[p];
        if (at < hierarchyStart || at + size > hierarchyEnd || size % 32 != 0 ||
            !pagesSeen.insert(at).second) {
            return fail("a page outside the hierarchy EVLR, of no whole entries, or reached twice");
        }
        for (std::uint64_t e = at; e < at + size; e += 32) {
            Entry entry{LoadLE<std::int32_t>(&image[e]),       LoadLE<std::int32_t>(&image[e + 4]),
                        LoadLE<std::int32_t>(&image[e + 8]),   LoadLE<std::int32_t>(&image[e + 12]),
                        LoadLE<std::uint64_t>(&image[e + 16]), LoadLE<std::int32_t>(&image[e + 24]),
                        LoadLE<std::int32_t>(&image[e + 28])};
            if (entry.count == -1) {
                pages.emplace_back(entry.offset, static_cast<std::uint64_t>(entry.size));
            } else {
                nodes.push_back(entry);
            }
        }
    }
    result.pages = pages.size();
    result.nodes = nodes.size();
    std::uint64_t total = 0;
    std::set<std::array<std::int32_t, 4>> keys;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks;
    for (const Entry& node : nodes) {
        if (!keys.insert({node.level, node.x, node.y, node.z}).second) {
            return fail("a node listed twice");
        }
        result.levels = std::max(result.levels, node.level + 1);
        total += static_cast<std::uint64_t>(node.count);
        if (node.count == 0) {
            continue;
        }
        chunks.emplace_back(node.offset, static_cast<std::uint64_t>(node.size));
        if (node.offset < pointData + 8 || node.offset + static_cast<std::uint64_t>(node.size) > tableAt) {
            return fail("a chunk outside the point data");
        }
        Bytes records(static_cast<std::size_t>(node.count) * recordLength);
        try {
            laz::DecodeLayeredChunk(items, {&image[node.offset], static_cast<std::size_t>(node.size)},
                                    static_cast<std::uint32_t>(node.count), records.data());
        } catch (const CLasException& error) {
            return fail(std::string("a chunk does not decode: ") + error.what());
        }
        const double side = 2.0 * half / std::ldexp(1.0, node.level);
        const std::array<double, 3> low{cx - half + side * node.x, cy - half + side * node.y,
                                        cz - half + side * node.z};
        const double slack = 1e-9 * half;
        for (std::int32_t r = 0; r < node.count; ++r) {
            const std::uint8_t* record = records.data() + static_cast<std::size_t>(r) * recordLength;
            for (int a = 0; a < 3; ++a) {
                const double v = LoadLE<std::int32_t>(record + 4 * a) * scale[a] + offset[a];
                if (v < low[a] - slack || v > low[a] + side + slack) {
                    return fail("a point outside its node's cube");
                }
            }
            result.records.insert(result.records.end(), record, record + recordLength);
        }
    }
    if (total != pointCount) {
        return fail("the nodes hold " + std::to_string(total) + " points, the header " +
                    std::to_string(pointCount));
    }
    std::sort(chunks.begin(), chunks.end());
    std::uint64_t expected = pointData + 8;
    for (const auto& [at, size] : chunks) {
        if (at != expected) {
            return fail("the chunks are not one after the other");
        }
        expected += size;
    }
    const Bytes data(image.begin() + static_cast<std::ptrdiff_t>(pointData),
                     image.begin() + static_cast<std::ptrdiff_t>(evlrStart));
    laz::LazVlr vlr = laz::VlrForFormat(format, recordLength, laz::kVariableChunkSize);
    if (expected != tableAt ||
        laz::CheckPointCount(vlr, data, pointData, pointCount, recordLength) != chunks.size()) {
        return fail("the chunk table is not where the chunks end, or counts other chunks");
    }
    return result;
}

// The records of a flat run, sorted: a cloud's records compared in any order.
std::vector<std::string_view> Sorted(const Bytes& all, std::size_t length)
{
    std::vector<std::string_view> records;
    records.reserve(all.size() / length);
    for (std::size_t at = 0; at < all.size(); at += length) {
        records.emplace_back(reinterpret_cast<const char*>(all.data() + at), length);
    }
    std::sort(records.begin(), records.end());
    return records;
}

// True when the validator's records are the cloud's, in some order.
bool SameRecords(const CheckedCopc& checked, const CLasFile& cloud)
{
    const Bytes records = test::RecordBytesOf(cloud);
    return checked.recordLength == cloud.GetHeader()->pointDataRecordLength &&
           Sorted(checked.records, checked.recordLength) == Sorted(records, checked.recordLength);
}

void MakeScene(int format, std::uint64_t points, CLasFile& cloud)
{
    synth::SyntheticLasOptions options;
    options.scene.points = points;
    options.scene.seed = static_cast<std::uint64_t>(format);
    options.format = format;
    options.versionMinor = 4;
    synth::BuildSyntheticCloud(options, cloud);
}

void ReadImageHeader(CLasFile& file, std::istream& in)
{
    file.ReadHeader(in);
    file.ReadVLRs(in);
}

// Our writer's COPC of the synthetic scene in formats 6 to 8, past one node's points: the same bytes on 1
// and 7 threads, valid by the published layout, more than one level, and the classified records back in
// some order.
TEST(Copc, WrittenFilesAreValidAndHoldTheRecords)
{
    test::CTempDir dir;
    for (const int format : {6, 7, 8}) {
        SCOPED_TRACE(format);
        CLasFile cloud;
        MakeScene(format, 260'000, cloud);
        const fs::path one = dir.path() / "one.copc.laz";
        const fs::path many = dir.path() / "many.COPC.LAZ";
        cloud.SetThreadCount(1);
        cloud.Write(one.string());
        cloud.SetThreadCount(7);
        cloud.Write(many.string());
        const Bytes image = ReadFileBytes(one);
        EXPECT_TRUE(image == ReadFileBytes(many));
        const CheckedCopc checked = CheckCopc(image);
        ASSERT_EQ(checked.problem, "");
        EXPECT_GE(checked.levels, 2);
        EXPECT_TRUE(SameRecords(checked, cloud));
        // Every node holds at most the bound of the rule.
        CLasFile reread;
        test::ReadFromPath(reread, one.string(), 3);
        EXPECT_TRUE(reread.IsCopc());
        const CopcHierarchy hierarchy = reread.ReadCopcHierarchy();
        for (const CopcNode& node : hierarchy.nodes) {
            EXPECT_LE(node.pointCount, kCopcMaxNodePoints);
        }
        EXPECT_TRUE(Sorted(test::RecordBytesOf(reread), cloud.GetHeader()->pointDataRecordLength) ==
                    Sorted(test::RecordBytesOf(cloud), cloud.GetHeader()->pointDataRecordLength));
        // COPC read and written again as COPC: the old octree's records left out, a new one made.
        const fs::path again = dir.path() / "again.copc.laz";
        reread.Write(again.string());
        const CheckedCopc rewritten = CheckCopc(ReadFileBytes(again));
        ASSERT_EQ(rewritten.problem, "");
        EXPECT_TRUE(SameRecords(rewritten, cloud));
    }
}

// A cloud of a format before 6 is refused by name, and the target is left alone.
TEST(Copc, FormatsBeforeSixAreRefused)
{
    test::CTempDir dir;
    synth::SyntheticLasOptions options;
    options.scene.points = 100;
    options.format = 1;
    CLasFile cloud;
    synth::BuildSyntheticCloud(options, cloud);
    const fs::path path = dir.path() / "out.copc.laz";
    try {
        cloud.Write(path.string());
        FAIL() << "written";
    } catch (const CLasException& error) {
        EXPECT_STREQ(error.GetFixedText(), kWriteCopcError);
        EXPECT_NE(std::string(error.what()).find("point format 1"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(path));
}

// A classified cloud of a legacy format written as COPC takes its 1.4 format (6, or 7 with colour) by
// the conversion rules: valid, the same bytes on 1 and 7 threads, and the records of the same cloud
// written as LAS 1.4 in that format, in some order. The real legacy tiles likewise.
TEST(Copc, LegacyCloudsAreWrittenInTheirOneFourFormat)
{
    test::CTempDir dir;
    const auto check = [&](CLasFile& cloud, int expectedFormat) {
        const fs::path one = dir.path() / "one.copc.laz";
        const fs::path many = dir.path() / "many.copc.laz";
        const fs::path flat = dir.path() / "flat.las";
        output::WriteClassifiedLas(cloud, one.string(), output::LasForm{}, 1);
        output::WriteClassifiedLas(cloud, many.string(), output::LasForm{}, 7);
        output::WriteClassifiedLas(cloud, flat.string(), output::LasForm{4, expectedFormat}, 1);
        const Bytes image = ReadFileBytes(one);
        EXPECT_TRUE(image == ReadFileBytes(many));
        const CheckedCopc checked = CheckCopc(image);
        ASSERT_EQ(checked.problem, "");
        CLasFile converted;
        test::ReadFromPath(converted, flat.string(), 3);
        ASSERT_EQ(converted.GetHeader()->pointDataFormatId, expectedFormat);
        EXPECT_TRUE(SameRecords(checked, converted));
    };
    for (const int format : {1, 3}) {
        SCOPED_TRACE(format);
        synth::SyntheticLasOptions options;
        options.scene.points = 120'000;
        options.format = format;
        CLasFile cloud;
        synth::BuildSyntheticCloud(options, cloud);
        check(cloud, format == 1 ? 6 : 7);
    }
    if (!plenmark::test::HaveRealData()) {
        GTEST_SKIP() << plenmark::test::MissingRealDataLine();
    }
    for (const auto& [name, format] :
         {std::pair{"las12_fmt1_Topography.las", 6}, {"las12_fmt3_autzen_trim.las", 7}}) {
        SCOPED_TRACE(name);
        CLasFile cloud;
        test::ReadFromPath(cloud, (plenmark::test::RealLasFolder() / name).string(), 3);
        check(cloud, format);
    }
}

// A hierarchy rewritten into two pages, the root's last entry pointing at the second: for COPC written
// by others that pages their hierarchy.
Bytes SplitHierarchy(const Bytes& image)
{
    Bytes out = image;
    const std::uint64_t rootOffset = LoadLE<std::uint64_t>(&image[469]);
    const std::uint64_t rootSize = LoadLE<std::uint64_t>(&image[477]);
    const std::size_t entries = static_cast<std::size_t>(rootSize / 32);
    const std::size_t kept = entries / 2;
    Bytes page(image.begin() + static_cast<std::ptrdiff_t>(rootOffset),
               image.begin() + static_cast<std::ptrdiff_t>(rootOffset + rootSize));
    Bytes root(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(kept * 32));
    Bytes child(page.begin() + static_cast<std::ptrdiff_t>(kept * 32), page.end());
    Bytes reference(32, 0);
    StoreLE(&reference[0], std::int32_t{1});
    StoreLE(&reference[16], rootOffset + (kept + 1) * 32);
    StoreLE(&reference[24], static_cast<std::int32_t>(child.size()));
    StoreLE(&reference[28], std::int32_t{-1});
    root.insert(root.end(), reference.begin(), reference.end());
    out.resize(static_cast<std::size_t>(rootOffset));
    out.insert(out.end(), root.begin(), root.end());
    out.insert(out.end(), child.begin(), child.end());
    StoreLE(&out[rootOffset - 60 + 20], static_cast<std::uint64_t>(root.size() + child.size()));
    StoreLE(&out[477], static_cast<std::uint64_t>(root.size()));
    return out;
}

class CopcRead : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CLasFile cloud;
        MakeScene(6, 300'000, cloud);
        test::CTempDir dir;
        const fs::path path = dir.path() / "scene.copc.laz";
        cloud.Write(path.string());
        s_image = new Bytes(ReadFileBytes(path));
    }
    static void TearDownTestSuite()
    {
        delete s_image;
        s_image = nullptr;
    }
    static const Bytes& Image() { return *s_image; }
    static inline Bytes* s_image = nullptr;
};

// Read through the hierarchy, the whole box gives the records of the plain LAZ read in the same order, in
// one page or two.
TEST_F(CopcRead, WholeBoxEqualsThePlainRead)
{
    CLasFile plain;
    test::ReadFromMemory(plain, Image());
    const Bytes expected = test::RecordBytesOf(plain);
    const double inf = std::numeric_limits<double>::infinity();
    for (const Bytes& image : {Image(), SplitHierarchy(Image())}) {
        ASSERT_EQ(CheckCopc(image).problem, "");
        for (const int threads : {1, 3}) {
            CLasFile file;
            file.SetThreadCount(threads);
            std::istringstream in(test::AsString(image));
            ReadImageHeader(file, in);
            const CopcHierarchy hierarchy = file.ReadCopcHierarchy(in);
            EXPECT_EQ(hierarchy.pages, image == Image() ? 1u : 2u);
            file.ReadPointsInBox(in, {-inf, -inf, inf, inf});
            EXPECT_EQ(test::DescribeDifference(expected, test::RecordBytesOf(file)), "") << threads;
            EXPECT_EQ(file.GetCopcNodesDecoded(), file.GetLazChunkCount());
            EXPECT_EQ(PointCount(*file.GetHeader()), PointCount(*plain.GetHeader()));
        }
    }
}

// A box read gives the whole read's records inside the box, in the same order, for boxes inside, across
// the edge of and outside the data; a small box decodes only some of the chunks.
TEST_F(CopcRead, BoxReadEqualsTheWholeReadFiltered)
{
    CLasFile plain;
    test::ReadFromMemory(plain, Image());
    const LASHeader& h = *plain.GetHeader();
    const double w = h.maxX - h.minX;
    const double d = h.maxY - h.minY;
    struct Case {
        const char* name;
        grid::Extent box;
        bool fewChunks;
    };
    const Case cases[] = {
        {"inside", {h.minX + 0.1 * w, h.minY + 0.1 * d, h.minX + 0.2 * w, h.minY + 0.2 * d}, true},
        {"across the west edge", {h.minX - 10.0, h.minY + 0.2 * d, h.minX + 0.1 * w, h.minY + 0.3 * d}, true},
        {"outside", {h.maxX + 1.0, h.maxY + 1.0, h.maxX + 50.0, h.maxY + 50.0}, true},
        {"one point's edge", {h.minX, h.minY, h.minX, h.maxY}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected;
        for (const LASPoint* point : plain.GetPointList()) {
            const double x = point->GetX() * h.xScaleFactor + h.xOffset;
            const double y = point->GetY() * h.yScaleFactor + h.yOffset;
            if (x >= c.box.minX && x <= c.box.maxX && y >= c.box.minY && y <= c.box.maxY) {
                const std::uint8_t* bytes = point->GetRecordBytes();
                expected.insert(expected.end(), bytes, bytes + h.pointDataRecordLength);
            }
        }
        for (const int threads : {1, 4}) {
            CLasFile file;
            file.SetThreadCount(threads);
            std::istringstream in(test::AsString(Image()));
            ReadImageHeader(file, in);
            file.ReadPointsInBox(in, c.box);
            EXPECT_EQ(test::DescribeDifference(expected, test::RecordBytesOf(file)), "") << threads;
            EXPECT_EQ(PointCount(*file.GetHeader()), expected.size() / h.pointDataRecordLength);
            if (c.fewChunks) {
                EXPECT_LT(file.GetCopcNodesDecoded(), file.GetLazChunkCount());
            }
        }
    }
}

// Damaged hierarchies are refused with the hierarchy's or the info's text before any point is read.
TEST_F(CopcRead, DamagedHierarchiesAreRefused)
{
    const Bytes& image = Image();
    const std::uint64_t rootOffset = LoadLE<std::uint64_t>(&image[469]);
    const std::uint64_t rootSize = LoadLE<std::uint64_t>(&image[477]);
    const std::size_t entry = static_cast<std::size_t>(rootOffset); // the first entry, the root node
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* error;
        const char* mentions;
    };
    const Case cases[] = {
        {"root page past the end", [&](Bytes& b) { StoreLE(&b[469], std::uint64_t{image.size() + 64}); },
         kReadCopcHierarchyError, "outside the hierarchy EVLR"},
        {"root page of half an entry", [&](Bytes& b) { StoreLE(&b[477], rootSize - 16); },
         kReadCopcHierarchyError, "no whole number"},
        {"a page that refers to itself",
         [&](Bytes& b) {
             StoreLE(&b[entry + 16], rootOffset);
             StoreLE(&b[entry + 24], static_cast<std::int32_t>(rootSize));
             StoreLE(&b[entry + 28], std::int32_t{-1});
         },
         kReadCopcHierarchyError, "reached twice"},
        {"a negative count", [&](Bytes& b) { StoreLE(&b[entry + 28], std::int32_t{-7}); },
         kReadCopcHierarchyError, "point count -7"},
        {"a huge count", [&](Bytes& b) { StoreLE(&b[entry + 28], std::int32_t{2'000'000'000}); },
         kReadCopcHierarchyError, "the header counts"},
        {"a chunk moved",
         [&](Bytes& b) { StoreLE(&b[entry + 16], LoadLE<std::uint64_t>(&image[entry + 16]) + 3); },
         kReadCopcHierarchyError, "starts at byte"},
        {"a chunk past the table", [&](Bytes& b) { StoreLE(&b[entry + 16], std::uint64_t{image.size()}); },
         kReadCopcHierarchyError, "inside the chunks"},
        {"a node twice", [&](Bytes& b) { std::memcpy(&b[entry + 32], &b[entry], 16); },
         kReadCopcHierarchyError, "listed twice"},
        {"a key outside its level", [&](Bytes& b) { StoreLE(&b[entry + 4], std::int32_t{1}); },
         kReadCopcHierarchyError, "outside the 1 nodes"},
        {"no half size", [&](Bytes& b) { StoreLE(&b[453], 0.0); }, kReadCopcInfoError, "half size 0"},
        {"the info VLR not first", [&](Bytes& b) { b[377] = 'C'; }, kReadCopcInfoError, "expected first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = image;
        c.damage(damaged);
        CLasFile file;
        std::istringstream in(test::AsString(damaged));
        ReadImageHeader(file, in);
        try {
            file.ReadPointsInBox(in, {0.0, 0.0, 1e12, 1e12});
            ADD_FAILURE() << "read";
        } catch (const CLasException& error) {
            EXPECT_STREQ(error.GetFixedText(), c.error) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
        }
        EXPECT_TRUE(file.GetPointList().empty());
    }
}

// The real 1.4 tiles as COPC: valid, and their records back.
TEST(Copc, RealTilesWriteValidCopc)
{
    PLENMARK_REQUIRE_REAL_DATA();
    test::CTempDir dir;
    for (const char* name :
         {"laz14_fmt6_Topography.laz", "laz14_fmt7_autzen_trim.laz", "laz14_fmt8_autzen_trim.laz"}) {
        SCOPED_TRACE(name);
        CLasFile cloud;
        test::ReadFromPath(cloud, (plenmark::test::RealLazFolder() / name).string(), 3);
        const fs::path path = dir.path() / "tile.copc.laz";
        cloud.Write(path.string());
        const CheckedCopc checked = CheckCopc(ReadFileBytes(path));
        ASSERT_EQ(checked.problem, "");
        EXPECT_TRUE(SameRecords(checked, cloud));
    }
}

// The benchmarks' 10 M-point scene as COPC, valid and holding its records: minutes and gigabytes, so run
// by hand (--gtest_also_run_disabled_tests --gtest_filter=Copc.DISABLED_*).
TEST(Copc, DISABLED_TenMillionPointSceneIsValid)
{
    CLasFile cloud;
    synth::SyntheticLasOptions options;
    options.scene.points = 10'000'000;
    options.scene.seed = 7;
    options.format = 6;
    options.versionMinor = 4;
    synth::BuildSyntheticCloud(options, cloud);
    cloud.SetThreadCount(8);
    test::CTempDir dir;
    const fs::path path = dir.path() / "scene.copc.laz";
    cloud.Write(path.string());
    const CheckedCopc checked = CheckCopc(ReadFileBytes(path));
    ASSERT_EQ(checked.problem, "");
    EXPECT_GE(checked.levels, 4);
    EXPECT_TRUE(SameRecords(checked, cloud));
}

} // namespace
} // namespace plenmark::las
