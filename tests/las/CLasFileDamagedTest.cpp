#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "las/CLasFile.h"
#include "support/LasTestSupport.h"
#include "support/RealData.h"

namespace plenmark::las {
namespace {

using test::Bytes;
using test::LasSpec;

// The fixed text of the step that failed reading and writing back bytes, or "" when none did; with whole,
// the whole message.
std::string ReadAll(const Bytes& bytes, bool whole = false)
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
        return whole ? e.GetErrorText() : e.GetFixedText();
    }
    return "";
}

// A real file cut at every length up to a few records into its points, and then at a stride: each
// length fails with the text of the step whose region it cuts.
TEST(CLasFileDamagedTest, RealFilesCutShort)
{
    PLENMARK_REQUIRE_REAL_DATA();
    for (const char* name :
         {"las12_fmt1_srs_vertcs_gap220.las", "las10_fmt1_Example.las", "las14_fmt3_extrabytes_rl61.las",
          "las13_fmt4_simple1_3_internal_waveform.las"}) {
        const Bytes whole = test::ReadFileBytes(std::string(PLENMARK_DATA_DIR) + "/" + name);
        ASSERT_GT(whole.size(), 240u) << name;
        const std::size_t headerSize = test::GetU16(whole, test::kHeaderSizeAt);
        const std::size_t offset = test::GetU32(whole, test::kOffsetToPointsAt);
        const std::size_t endOfPoints = offset + std::size_t{test::GetU32(whole, test::kPointCountAt)} *
                                                     test::GetU16(whole, test::kRecordLengthAt);
        const std::size_t recordLength = test::GetU16(whole, test::kRecordLengthAt);
        for (std::size_t length = 0; length <= whole.size();
             length += length < offset + 3 * recordLength ? 1 : 97) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length) + " bytes");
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
    int width;
    std::uint64_t value;
    std::string expected;
};

// Header fields overwritten with values that contradict the file; a count of 4 billion points in a
// file of a few hundred bytes must fail on the size check, not on an allocation. Each message is the
// failing step's fixed text, then what was found where and what was expected.
TEST(CLasFileDamagedTest, HostileHeaderFields)
{
    const Bytes base = test::BuildLas(LasSpec().Vlrs({10, 20}).Points(5));
    const std::uint64_t size = base.size();
    const std::uint64_t offset = test::GetU32(base, test::kOffsetToPointsAt);
    const std::size_t secondVlr = 227 + 54 + 10;
    const std::string header = kReadHeaderError;
    const std::string vlr = kReadVlrError;
    const std::string points = kReadPointsError;
    const std::string format = kUnknownPointFormatError;
    const std::vector<HostileCase> cases = {
        {"header size 0", test::kHeaderSizeAt, 2, 0,
         header + ": header size 0 at byte 94, at least 227 expected"},
        {"header size 226", test::kHeaderSizeAt, 2, 226,
         header + ": header size 226 at byte 94, at least 227 expected"},
        {"header size beyond the file", test::kHeaderSizeAt, 2, 65535,
         header + ": the file ends after 505 of the header's 65535 bytes"},
        {"header size beyond the offset to point data", test::kHeaderSizeAt, 2, offset + 1,
         header + ": offset to point data 365 at byte 96 lies inside the 366-byte header"},
        {"offset to point data 0", test::kOffsetToPointsAt, 4, 0,
         header + ": offset to point data 0 at byte 96 lies inside the 227-byte header"},
        {"offset to point data 226", test::kOffsetToPointsAt, 4, 226,
         header + ": offset to point data 226 at byte 96 lies inside the 227-byte header"},
        {"offset to point data at 4 GiB", test::kOffsetToPointsAt, 4, 0xFFFFFFFF,
         vlr + ": the file ends at byte 505, before the point data at byte 4294967295"},
        {"offset to point data past the end", test::kOffsetToPointsAt, 4, size + 1,
         vlr + ": the file ends at byte 505, before the point data at byte 506"},
        {"offset to point data at the end", test::kOffsetToPointsAt, 4, size,
         points + ": the file ends after 0 of 5 point records (record 1 would start at byte 505)"},
        {"VLR count 4 billion", test::kVlrCountAt, 4, 0xFFFFFFFF,
         vlr + ": 4294967295 VLRs of 54 header bytes each don't fit in the 138 bytes between the header and "
               "the point data"},
        {"VLR count one too many", test::kVlrCountAt, 4, 3,
         vlr + ": 3 VLRs of 54 header bytes each don't fit in the 138 bytes between the header and the point "
               "data"},
        {"first VLR longer than the block", 227 + 20, 2, 65535,
         vlr +
             ": VLR 1 of 2 at byte 227 counts 65535 bytes after its header, running to byte 65816, past the "
             "point data at byte 365"},
        {"last VLR one byte past the point data", secondVlr + 20, 2, 21,
         vlr +
             ": VLR 2 of 2 at byte 291 counts 21 bytes after its header, running to byte 366, past the point "
             "data at byte 365"},
        {"format 6", test::kFormatAt, 1, 6,
         format + ": point data format 6 in a LAS 1.2 file with a 227-byte header, formats 6 to 10 need LAS "
                  "1.4 and a 375-byte header"},
        {"format byte with the LAZ bit, no compression VLR", test::kFormatAt, 1, 0x81,
         std::string(kReadLazVlrMissingError) +
             ": none of the 2 VLRs has the user ID \"laszip encoded\" and record ID 22204"},
        {"format 255", test::kFormatAt, 1, 255,
         format + ": point data format 63 at byte 104 (its top two bits, the compression flags, left aside), "
                  "0 to 10 expected"},
        {"record length 0", test::kRecordLengthAt, 2, 0,
         points + ": point data record length 0 at byte 105, at least the 28 bytes of format 1 expected"},
        {"record length one short of the format", test::kRecordLengthAt, 2, 27,
         points + ": point data record length 27 at byte 105, at least the 28 bytes of format 1 expected"},
        {"record length one long for the file", test::kRecordLengthAt, 2, 29,
         points + ": the file ends after 4 of 5 point records (record 5 would start at byte 481)"},
        {"record length 65535", test::kRecordLengthAt, 2, 65535,
         points + ": the file ends after 0 of 5 point records (record 1 would start at byte 365)"},
        {"4 billion points", test::kPointCountAt, 4, 0xFFFFFFFF,
         points + ": the file ends after 5 of 4294967295 point records (record 6 would start at byte 505)"},
        {"one point more than the file holds", test::kPointCountAt, 4, 6,
         points + ": the file ends after 5 of 6 point records (record 6 would start at byte 505)"},
        {"0 points", test::kPointCountAt, 4, 0, ""},
        {"version 255.255", 24, 2, 0xFFFF,
         header + ": version 255.255 at bytes 24 and 25, 1.0 to 1.4 expected"},
        {"version 1.5", 25, 1, 5, header + ": version 1.5 at bytes 24 and 25, 1.0 to 1.4 expected"},
        {"version 0.2", 24, 1, 0, header + ": version 0.2 at bytes 24 and 25, 1.0 to 1.4 expected"},
        {"version 2.0", 24, 2, 0x0002, header + ": version 2.0 at bytes 24 and 25, 1.0 to 1.4 expected"},
        {"signature WASF", 0, 4, 0x46534157, header + ": the file begins with \"WASF\", not \"LASF\""},
        {"signature of bytes that don't print", 0, 4, 0x225C0001,
         header + ": the file begins with \"\\x01\\x00\\x5C\\x22\", not \"LASF\""},
    };
    ASSERT_EQ(offset, 365u);
    ASSERT_EQ(size, 505u);
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = base;
        for (int i = 0; i < c.width; ++i) {
            bytes[c.at + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
        }
        EXPECT_EQ(ReadAll(bytes, true), c.expected);
    }
}

} // namespace
} // namespace plenmark::las
