/*
 * Gives CLasFile shortened and contradictory LAS images and compares the text of the first failing
 * step with the one expected. Both tests go through ReadAll, which runs header, VLRs, points and a
 * write on a fresh object and turns the outcome into a string, "" for success. One test cuts data
 * files and derives the expected text from the cut length. The other overwrites header and VLR
 * fields of a small built image from a table.
 */
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "las/CLasFile.h"
#include "support/LasTestSupport.h"

namespace plenmark::las {
namespace {

using test::Bytes;
using test::LasSpec;

// The first step that throws decides the text, so a case also shows that the steps before it
// accepted the bytes. Only CLasException is caught: a std::bad_alloc from an oversized request
// would escape and fail the test.
std::string ReadAll(const Bytes& bytes)
{
    CLasFile file;
    std::istringstream in(test::AsString(bytes));
    try {
        file.ReadHeader(in);
        file.ReadVLRs(in);
        file.ReadPoints(in);
        std::ostringstream out;
        file.Write(out);
    } catch (const CLasException& e) {
        return e.GetErrorText();
    }
    return "";
}

// A real file cut at every length up to a few records into its points, and then at a stride: each
// length fails with the text of the step whose region it cuts.
TEST(CLasFileDamagedTest, RealFilesCutShort)
{
    for (const char* name :
         {"las12_fmt1_srs_vertcs_gap220.las", "las10_fmt1_Example.las", "las14_fmt3_extrabytes_rl61.las",
          "las13_fmt4_simple1_3_internal_waveform.las"}) {
        const Bytes whole = test::ReadFileBytes(std::string(PLENMARK_DATA_DIR) + "/" + name);
        ASSERT_GT(whole.size(), 240u) << name;
        const std::size_t headerSize = test::GetU16(whole, test::kHeaderSizeAt);
        const std::size_t offset = test::GetU32(whole, test::kOffsetToPointsAt);
        // The count is widened to size_t first, so the product is not formed in 32 bits.
        const std::size_t endOfPoints = offset + std::size_t{test::GetU32(whole, test::kPointCountAt)} *
                                                     test::GetU16(whole, test::kRecordLengthAt);
        const std::size_t recordLength = test::GetU16(whole, test::kRecordLengthAt);
        for (std::size_t length = 0; length <= whole.size();
             length += length < offset + 3 * recordLength ? 1 : 97) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length) + " bytes");
            // The conditions follow the file order. The header step wants 240 bytes even where the
            // header has 227, so a file whose points start at 240 or below gets no VLR text at any
            // length.
            const char* expected = length < std::max<std::size_t>(240, headerSize) ? kReadHeaderError
                                   : length < offset                               ? kReadVlrError
                                   : length < endOfPoints                          ? kReadPointsError
                                                                                   : "";
            ASSERT_EQ(ReadAll(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length))),
                      expected);
        }
    }
}

struct HostileCase {
    const char* name;
    std::size_t at;
    // Number of bytes replaced from at on; 0 leaves the image as built.
    int width;
    std::uint64_t value;
    const char* expected;
};

// Header fields overwritten with values that contradict the file; a count of 4 billion points in a
// file of a few hundred bytes must fail on the size check, not on an allocation.
TEST(CLasFileDamagedTest, HostileHeaderFields)
{
    const Bytes base = test::BuildLas(LasSpec().Vlrs({10, 20}).Points(5));
    const std::uint64_t size = base.size();
    const std::uint64_t offset = test::GetU32(base, test::kOffsetToPointsAt);
    // The first VLR follows the 227-byte header with its own 54-byte header and 10 data bytes, so
    // the second starts at 291. The 2-byte data length lies 20 bytes into a VLR header.
    const std::size_t secondVlr = 227 + 54 + 10;
    // Five records of 28 bytes take 140 bytes; six would need 168 and a record length of 29 would
    // need 145, so both are refused. The second VLR with 21 data bytes would end at 291 + 54 + 21
    // = 366, one past the points' start at 365.
    const std::vector<HostileCase> cases = {
        {"header size 0", test::kHeaderSizeAt, 2, 0, kReadHeaderError},
        {"header size 226", test::kHeaderSizeAt, 2, 226, kReadHeaderError},
        {"header size beyond the file", test::kHeaderSizeAt, 2, 65535, kReadHeaderError},
        {"header size beyond the offset to point data", test::kHeaderSizeAt, 2, offset + 1, kReadHeaderError},
        {"offset to point data 0", test::kOffsetToPointsAt, 4, 0, kReadHeaderError},
        {"offset to point data 226", test::kOffsetToPointsAt, 4, 226, kReadHeaderError},
        {"offset to point data at 4 GiB", test::kOffsetToPointsAt, 4, 0xFFFFFFFF, kReadVlrError},
        {"offset to point data past the end", test::kOffsetToPointsAt, 4, size + 1, kReadVlrError},
        {"offset to point data at the end", test::kOffsetToPointsAt, 4, size, kReadPointsError},
        {"VLR count 4 billion", test::kVlrCountAt, 4, 0xFFFFFFFF, kReadVlrError},
        {"VLR count one too many", test::kVlrCountAt, 4, 3, kReadVlrError},
        {"first VLR longer than the block", 227 + 20, 2, 65535, kReadVlrError},
        {"last VLR one byte past the point data", secondVlr + 20, 2, 21, kReadVlrError},
        {"format 6", test::kFormatAt, 1, 6, kUnknownPointFormatError},
        {"format byte with the LAZ bit, no compression VLR", test::kFormatAt, 1, 0x81,
         kReadLazVlrMissingError},
        {"format 255", test::kFormatAt, 1, 255, kUnknownPointFormatError},
        {"record length 0", test::kRecordLengthAt, 2, 0, kReadPointsError},
        {"record length one short of the format", test::kRecordLengthAt, 2, 27, kReadPointsError},
        {"record length one long for the file", test::kRecordLengthAt, 2, 29, kReadPointsError},
        {"record length 65535", test::kRecordLengthAt, 2, 65535, kReadPointsError},
        {"4 billion points", test::kPointCountAt, 4, 0xFFFFFFFF, kReadPointsError},
        {"one point more than the file holds", test::kPointCountAt, 4, 6, kReadPointsError},
        {"0 points", test::kPointCountAt, 4, 0, ""},
        {"version 255.255", 24, 2, 0xFFFF, ""},
        {"signature not LASF", 0, 4, 0x46534157, ""},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = base;
        // LAS numbers are little-endian, so the lowest byte goes first: 366 = 0x016E is stored as
        // 6E 01.
        for (int i = 0; i < c.width; ++i) {
            bytes[c.at + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
        }
        EXPECT_EQ(ReadAll(bytes), c.expected);
    }
}

} // namespace
} // namespace plenmark::las
