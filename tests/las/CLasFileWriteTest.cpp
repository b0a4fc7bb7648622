#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "las/CLasFile.h"
#include "las/LASPoints.h"
#include "support/LasTestSupport.h"

namespace plenmark::las {
namespace {

using test::Bytes;
using test::LasSpec;
using test::ReadFromMemory;
using test::WriteToMemory;

std::size_t OffsetOf(const Bytes& bytes) { return test::GetU32(bytes, test::kOffsetToPointsAt); }
std::size_t HeaderSizeOf(const Bytes& bytes) { return test::GetU16(bytes, test::kHeaderSizeAt); }
// Uses the record length stored in the header, not the one implied by the format, so extra bytes
// per record are counted. With an offset of 227 and 3 records of 20 bytes the result is 287. The
// count is widened to size_t first so that the product is not computed in 32 bits.
std::size_t EndOfPoints(const Bytes& bytes)
{
    return OffsetOf(bytes) +
           std::size_t{test::GetU32(bytes, test::kPointCountAt)} * test::GetU16(bytes, test::kRecordLengthAt);
}

// The file as a reader that keeps everything it reads must write it back: up to the end of the point
// records.
Bytes UpToEndOfPoints(const Bytes& bytes) { return Bytes(bytes.begin(), bytes.begin() + EndOfPoints(bytes)); }

// One image to read and the image that writing it back must give. The two differ where bytes
// follow the points, or where the writer puts in its own signature.
struct RoundTripCase {
    std::string name;
    Bytes input;
    Bytes expected;
};

// Starts with the 24 combinations of minor versions 0 to 3 and formats 0 to 5, then adds odd
// header sizes, long records, stray bytes before the points and data after them.
std::vector<RoundTripCase> RoundTripCases()
{
    std::vector<RoundTripCase> cases;
    // Adds a case whose output is the input itself, minus whatever comes after the point records.
    auto same = [&](std::string name, const LasSpec& spec) {
        const Bytes bytes = test::BuildLas(spec);
        cases.push_back({std::move(name), bytes, UpToEndOfPoints(bytes)});
    };
    for (int minor = 0; minor <= 3; ++minor) {
        for (int format = 0; format <= 5; ++format) {
            same("1." + std::to_string(minor) + " format " + std::to_string(format),
                 LasSpec().Minor(minor).Format(format).Vlrs({12, 0}).Points(4));
        }
    }
    same("1.2 header of 229 bytes", LasSpec().HeaderSize(229).Vlrs({3}));
    same("1.4 header of 375 bytes, format 3", LasSpec().Minor(4).HeaderSize(375).Format(3).Vlrs({20}));
    same("1.3 header of 230 bytes", LasSpec().Minor(3).HeaderSize(230));
    same("format 1 records of 36 bytes", LasSpec().Format(1).RecordLength(36).Points(5));
    same("format 5 records of 67 bytes", LasSpec().Minor(3).Format(5).RecordLength(67).Points(5));
    same("VLR mark: 0 VLRs and 10 bytes before the points", LasSpec().AfterVlrs(Bytes(10, 0x33)));
    // With VLRs present the two bytes 0xCC 0xDD come back as they were read. Without VLRs a 1.0
    // file gets them replaced, as the last case below expects.
    same("1.0 with VLRs and a byte-swapped signature after them",
         LasSpec().Minor(0).Vlrs({64, 39}).AfterVlrs({0xCC, 0xDD}));
    // Two bytes in the place where a 1.0 file has its signature are plain data in a 1.2 file, so
    // the zeros have to survive.
    same("1.2, no VLRs and 2 zero bytes before the points", LasSpec().Minor(2).AfterVlrs({0, 0}));
    same("1.2, no VLRs and 1 byte before the points", LasSpec().Minor(2).AfterVlrs({0x7E}));
    same("VLRs followed by 220 bytes", LasSpec().Vlrs({5, 9}).AfterVlrs(Bytes(220, 0x21)));
    same("0 points with VLRs", LasSpec().Vlrs({30}).Points(0).Trailing(20));
    // The expected image keeps the header bytes as built, including what WaveformStart put there,
    // although the 160 trailing bytes are dropped.
    same("waveform packets after the points are not written",
         LasSpec().Minor(3).Format(4).Vlrs({26}).WaveformStart(777).Trailing(160));

    // The one case where output differs from input before the end of the points. The header takes
    // 227 bytes, so the signature sits at indexes 227 and 228, and 0xCC 0xDD must come out as 0xDD
    // 0xCC.
    const Bytes swapped = test::BuildLas(LasSpec().Minor(0).AfterVlrs({0xCC, 0xDD}));
    Bytes withSignature = swapped;
    withSignature[227] = 0xDD;
    withSignature[228] = 0xCC;
    cases.push_back({"1.0, no VLRs: 0xDD 0xCC whatever the 2 bytes held", swapped, withSignature});
    return cases;
}

TEST(CLasFileWriteTest, ReadAndWrittenBackUnchangedGivesTheSameBytes)
{
    for (const RoundTripCase& c : RoundTripCases()) {
        SCOPED_TRACE(c.name);
        CLasFile file;
        ReadFromMemory(file, c.input);
        // The first output is compared with the expected image and then serves as the reference
        // for the two later writes. This catches a write that alters the object as well as output
        // that does not read back to the same content.
        const Bytes first = WriteToMemory(file);
        EXPECT_EQ(test::DescribeDifference(c.expected, first), "");
        // Writing again gives the same file, and so does reading what was written.
        EXPECT_EQ(test::DescribeDifference(first, WriteToMemory(file)), "");
        CLasFile again;
        ReadFromMemory(again, first);
        EXPECT_EQ(test::DescribeDifference(first, WriteToMemory(again)), "");
    }
}

TEST(CLasFileWriteTest, PathWriteGivesTheStreamImageAndChangesOnlyTheFileName)
{
    test::CTempDir dir;
    // Ten bytes before the points and no VLRs make the reader mark the header in memory, which
    // lets the test see whether writing disturbs that mark.
    const Bytes input = test::BuildLas(LasSpec().AfterVlrs(Bytes(10, 1)).Points(3));
    CLasFile file;
    ReadFromMemory(file, input);
    // A copy by value, since a pointer to the header would show any change made by Write on both
    // sides of the comparison.
    const LASHeader headerBefore = *file.GetHeader();
    const std::vector<LASPoint*> listBefore = file.GetPointList();
    const auto path = dir.path() / "out.las";

    file.Write(path.string());
    EXPECT_EQ(test::DescribeDifference(UpToEndOfPoints(input), test::ReadFileBytes(path)), "");
    EXPECT_EQ(file.GetFileName(), path.string());
    // Compares pointers, so the same point objects must still be there in the same order.
    EXPECT_EQ(file.GetPointList(), listBefore);
    EXPECT_EQ(file.GetHeader()->fileSignature, headerBefore.fileSignature); // still marked
    // The count in memory is 1 although the input has no VLRs. The output still matches the input,
    // so the mark must not reach the written bytes.
    EXPECT_EQ(file.GetHeader()->numberOfVariableLengthRecords, 1u);
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"out.las"});

    // Over an existing file: replaced whole.
    test::WriteFileBytes(path, Bytes(100000, 0xEE));
    // The old content is far longer than the new image, so any part of it left in place would show
    // up as a difference in length.
    file.Write(path.string());
    EXPECT_EQ(test::DescribeDifference(UpToEndOfPoints(input), test::ReadFileBytes(path)), "");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"out.las"});
}

// A write without a header is not an error: it returns without creating a file, leaves the file
// name alone and sends no bytes to a stream.
TEST(CLasFileWriteTest, WithoutAHeaderNothingIsWritten)
{
    test::CTempDir dir;
    CLasFile file;
    file.SetFileName("kept.las");
    file.Write((dir.path() / "out.las").string());
    EXPECT_TRUE(dir.Files().empty());
    EXPECT_EQ(file.GetFileName(), "kept.las");
    EXPECT_TRUE(WriteToMemory(file).empty());
}

TEST(CLasFileWriteTest, FlushesAfterEvery50000thPointAndAfterTheLast)
{
    // One more than 100001, so that the flush after the last point falls at a different position
    // from the periodic flush just before it.
    const std::uint32_t count = 100002;
    CLasFile file;
    ReadFromMemory(file, test::BuildLas(LasSpec().Format(0).Vlrs({4}).Points(count)));
    test::CCountingStreamBuf buffer;
    std::ostream out(&buffer);
    file.Write(out);
    const std::size_t offset = file.GetHeader()->offsetToPointData;
    auto after = [&](std::size_t points) { return offset + 20 * points; };
    // The periodic flush comes after the points with index 0, 50000 and 100000, not after 50000
    // points. At 20 bytes each, the positions are the offset plus 20, 1000020, 2000020 and, for
    // the last point, 2000040.
    EXPECT_EQ(buffer.syncPositions(),
              (std::vector<std::size_t>{after(1), after(50001), after(100001), after(count)}));
    EXPECT_EQ(buffer.data().size(), after(count));
}

// The records are assembled in chunks shared among the threads: chunk boundaries, flush points and the
// bytes kept beyond a format's record length are the same for every thread count.
TEST(CLasFileWriteTest, ThreadsChangeNeitherTheBytesNorTheFlushes)
{
    // Three chunks of assembled records, records with 6 bytes beyond format 0's 20.
    const std::uint32_t count = 900002;
    const std::size_t recordLength = 26;
    const Bytes input = test::BuildLas(LasSpec().Format(0).RecordLength(26).Vlrs({4}).Points(count));
    CLasFile file;
    ReadFromMemory(file, input);
    const std::size_t offset = file.GetHeader()->offsetToPointData;
    std::vector<std::size_t> flushes;
    // Indexes 0 to 900000 in steps of 50000 give 19 periodic flushes. The final one, after point
    // 900002, is added separately and makes 20.
    for (std::size_t i = 0; i < count; i += 50000) {
        flushes.push_back(offset + recordLength * (i + 1));
    }
    flushes.push_back(offset + recordLength * count);
    for (const int threads : {1, 2, 7}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // The same loaded file is written for each thread count, so the thread setting is the only
        // thing that changes between rounds.
        file.SetThreadCount(threads);
        test::CCountingStreamBuf buffer;
        std::ostream out(&buffer);
        file.Write(out);
        EXPECT_EQ(test::DescribeDifference(UpToEndOfPoints(input),
                                           Bytes(buffer.data().begin(), buffer.data().end())),
                  "");
        EXPECT_EQ(buffer.syncPositions(), flushes);
    }
}

// Which text a write must throw when its stream takes only the first n bytes.
const char* ExpectedWriteError(const Bytes& image, std::size_t n, bool signature)
{
    // The stream takes n bytes, so the byte at index n is the first one refused and its region
    // decides the text. For a 1.0 image with a 227-byte header and a signature, n = 226 is a
    // header error, 227 and 228 are signature errors and 229 is a point error.
    if (n < HeaderSizeOf(image)) {
        return kWriteHeaderError;
    }
    if (n < OffsetOf(image)) {
        return signature ? kWriteSignatureError : kWriteVlrError;
    }
    return kWritePointError;
}

TEST(CLasFileWriteTest, AStreamThatFailsAfterNBytesGivesTheTextOfItsRegion)
{
    struct Case {
        const char* name;
        LasSpec spec;
        bool signature;
    };
    const std::vector<Case> cases = {
        {"1.2 with VLRs", LasSpec().Vlrs({6, 0}).Points(3), false},
        {"1.0 with the 2-byte signature", LasSpec().Minor(0).AfterVlrs({0xDD, 0xCC}).Points(2), true},
    };
    for (const Case& c : cases) {
        CLasFile file;
        const Bytes input = test::BuildLas(c.spec);
        ReadFromMemory(file, input);
        const Bytes image = WriteToMemory(file);
        for (std::size_t n = 0; n < image.size(); ++n) {
            SCOPED_TRACE(std::string(c.name) + ", stream fails after " + std::to_string(n) + " bytes");
            test::CFailingStreamBuf buffer(n);
            std::ostream out(&buffer);
            try {
                file.Write(out);
                ADD_FAILURE() << "no exception";
            } catch (const CLasException& e) {
                EXPECT_STREQ(e.GetFixedText(), ExpectedWriteError(image, n, c.signature));
            }
        }
        test::CFailingStreamBuf enough(image.size());
        std::ostream out(&enough);
        EXPECT_NO_THROW(file.Write(out));
    }
}

// Records go out a chunk of 8 MiB at a time, each written while the next is made on the other threads:
// points from the list and records from a source give the same file on every thread count, and a stream
// that fails in a later chunk stops the write with the points' error.
TEST(CLasFileWriteTest, ChunksWrittenWhileTheNextIsMadeGiveTheSameFileOnEveryThreadCount)
{
    // Two and a half chunks of 20-byte records.
    const std::uint32_t points = 1'050'000;
    const Bytes input = test::BuildLas(LasSpec().Format(0).Points(points));
    const auto bytesOf = [](std::size_t first, std::size_t count, std::uint8_t* records, int) {
        for (std::size_t i = 0; i < count * 20; ++i) {
            records[i] = static_cast<std::uint8_t>((first * 20 + i) * 7 % 251);
        }
    };
    test::CTempDir dir;
    const std::string path = (dir.path() / "out.las").string();
    Bytes fromRecords;
    for (const int threads : {1, 2, 7}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        CLasFile file;
        ReadFromMemory(file, input);
        file.SetThreadCount(threads);
        EXPECT_EQ(test::DescribeDifference(input, WriteToMemory(file)), "");
        file.WriteRecords(path, bytesOf);
        const Bytes written = test::ReadFileBytes(path);
        if (threads == 1) {
            fromRecords = written;
            ASSERT_EQ(fromRecords.size(), input.size());
            EXPECT_EQ(fromRecords[OffsetOf(input) + 20 * 700'000 + 3], (20 * 700'000 + 3) * 7 % 251);
        } else {
            EXPECT_TRUE(written == fromRecords);
        }
        test::CFailingStreamBuf buffer(OffsetOf(input) + 20 * 900'000);
        std::ostream out(&buffer);
        try {
            file.Write(out);
            ADD_FAILURE() << "no exception";
        } catch (const CLasException& e) {
            EXPECT_STREQ(e.GetFixedText(), kWritePointError);
        }
    }
}

// Passes bytes on to a real file until a budget shared by every step of one write runs out.
class CBudgetStreamBuf : public std::streambuf {
public:
    CBudgetStreamBuf(std::streambuf* target, std::size_t& budget) : m_target(target), m_budget(budget) {}

protected:
    // No put area is set up, so single characters arrive here one by one and are charged to the
    // budget through xsputn.
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    // Takes what the budget still allows and returns that number. With 5 bytes left and 8 offered,
    // 5 go to the file and 5 is returned; the short count makes the ostream set badbit.
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        const auto taken =
            static_cast<std::streamsize>(std::min<std::size_t>(m_budget, static_cast<std::size_t>(n)));
        m_budget -= static_cast<std::size_t>(taken);
        return m_target->sputn(s, taken);
    }
    // Passes flushes on, so the bytes that were accepted really reach the file beneath.
    int sync() override { return m_target->pubsync(); }

private:
    std::streambuf* m_target;
    // A reference, so that streams opened one after another for the same write draw on one total
    // instead of each starting afresh.
    std::size_t& m_budget;
};

class CBudgetStream : public std::ostream {
public:
    // The base class is built before the members, so it starts with a null buffer and gets the
    // real one in the body; rdbuf also clears the badbit that the null buffer caused. The buffer's
    // initializer uses m_file, which must therefore stay declared before m_buffer.
    CBudgetStream(std::unique_ptr<std::ostream> file, std::size_t& budget)
        : std::ostream(nullptr), m_file(std::move(file)), m_buffer(m_file->rdbuf(), budget)
    {
        rdbuf(&m_buffer);
    }

private:
    std::unique_ptr<std::ostream> m_file;
    CBudgetStreamBuf m_buffer;
};

// A CLasFile whose write steps go to the real temporary file but stop taking bytes after a budget.
class CFailingDiskLasFile : public CLasFile {
public:
    // Bytes that may still be written. It counts down during a write and is not refilled, so it
    // has to be set before each Write; at 0 the first byte is refused.
    std::size_t m_budget = 0;

protected:
    std::unique_ptr<std::ostream> OpenWriteStep(const std::string& path, bool append) const override
    {
        std::unique_ptr<std::ostream> file = CLasFile::OpenWriteStep(path, append);
        // A failed open is handed back as null, as the base class reported it, because
        // CBudgetStream would dereference the stream.
        if (!file) {
            return nullptr;
        }
        // The override is const, but the budget has to shrink. The cast is valid because the
        // CFailingDiskLasFile object itself is not declared const.
        return std::make_unique<CBudgetStream>(std::move(file), const_cast<std::size_t&>(m_budget));
    }
};

TEST(CLasFileWriteTest, AFailedPathWriteLeavesTheTargetAsItWasAndNoOtherFile)
{
    const Bytes input = test::BuildLas(LasSpec().Vlrs({6}).Points(3));
    const Bytes image = UpToEndOfPoints(input);
    const Bytes oldTarget(500, 0x4F);
    for (std::size_t n : {std::size_t{0}, std::size_t{100}, HeaderSizeOf(image), OffsetOf(image) - 1,
                          OffsetOf(image), OffsetOf(image) + 30, image.size() - 1}) {
        for (bool targetExists : {true, false}) {
            SCOPED_TRACE("fails after " + std::to_string(n) + " bytes, target " +
                         (targetExists ? "exists" : "absent"));
            test::CTempDir dir;
            const auto target = dir.path() / "cloud_OUT.las";
            if (targetExists) {
                test::WriteFileBytes(target, oldTarget);
            }
            CFailingDiskLasFile file;
            ReadFromMemory(file, input);
            file.m_budget = n;
            try {
                file.Write(target.string());
                ADD_FAILURE() << "no exception";
            } catch (const CLasException& e) {
                EXPECT_STREQ(e.GetFixedText(), ExpectedWriteError(image, n, false));
            }
            EXPECT_EQ(dir.Files(),
                      targetExists ? std::vector<std::string>{"cloud_OUT.las"} : std::vector<std::string>{});
            if (targetExists) {
                EXPECT_EQ(test::ReadFileBytes(target), oldTarget);
            }
            EXPECT_EQ(file.GetFileName(), target.string());
        }
    }
}

TEST(CLasFileWriteTest, AFolderThatDoesNotExist)
{
    test::CTempDir dir;
    CLasFile file;
    ReadFromMemory(file, test::BuildLas(LasSpec()));
    const auto target = dir.path() / "missing" / "out.las";
    try {
        file.Write(target.string());
        ADD_FAILURE() << "no exception";
    } catch (const CLasException& e) {
        // The system's reason travels inside the exception.
        EXPECT_STREQ(e.GetFixedText(), kWriteFileOpenError);
        EXPECT_EQ(e.GetReason(), "No such file or directory");
        EXPECT_EQ(std::string(e.GetErrorText()),
                  std::string(kWriteFileOpenError) + " (No such file or directory)");
    }
    EXPECT_FALSE(std::filesystem::exists(target.parent_path()));
    EXPECT_TRUE(dir.Files().empty());
}

// The DTM export puts its own points in place for one write; the bytes of a record beyond the point's
// own record then come out zero, and the loaded points get theirs back afterwards.
TEST(CLasFileWriteTest, ExtraRecordBytesFollowTheirPoints)
{
    const Bytes input = test::BuildLas(LasSpec().Format(1).RecordLength(36).Points(3));
    CLasFile file;
    ReadFromMemory(file, input);
    const std::size_t offset = OffsetOf(input);

    // Two points of format 1, whose own record is 28 bytes. The file's records are 36 bytes long,
    // which leaves 8 bytes per record that these points have no data for.
    CPointBlock own = CPointBlock::Create(1, 2);
    own.GetPoint(1)->SetX(-2);
    std::vector<LASPoint*> ownList;
    own.FillPointList(ownList);
    // Swapping keeps the loaded list in ownList for the way back. The header count has to change
    // with it, since a count that exceeds the list makes the write throw.
    std::swap(file.GetPointList(), ownList);
    file.GetHeader()->numberOfPointRecords = 2;
    const Bytes dtm = WriteToMemory(file);
    std::swap(file.GetPointList(), ownList);
    file.GetHeader()->numberOfPointRecords = 3;

    Bytes expectedRecords(72, 0);
    // X is the first field of a record, so the second point's -2 appears at byte 36 as 0xFFFFFFFE.
    // The other bytes, including the 8 extra ones, are expected to be zero.
    test::PutU32(expectedRecords, 36, 0xFFFFFFFE);
    EXPECT_EQ(Bytes(dtm.begin() + static_cast<std::ptrdiff_t>(offset), dtm.end()), expectedRecords);
    EXPECT_EQ(test::DescribeDifference(UpToEndOfPoints(input), WriteToMemory(file)), "");

    // Reordered, each record keeps its own extra bytes.
    std::reverse(file.GetPointList().begin(), file.GetPointList().end());
    const Bytes reversed = WriteToMemory(file);
    for (std::size_t i = 0; i < 3; ++i) {
        // Output record i must equal input record 2 - i in all 36 bytes: record 0 is compared with
        // the input at offset + 72.
        const auto from = input.begin() + static_cast<std::ptrdiff_t>(offset + (2 - i) * 36);
        const auto to = reversed.begin() + static_cast<std::ptrdiff_t>(offset + i * 36);
        EXPECT_TRUE(std::equal(from, from + 36, to)) << "record " << i;
    }
}

TEST(CLasFileWriteTest, ACloudMadeInMemory)
{
    CLasFile file;
    CLasFile reader;
    const Bytes input = test::BuildLas(LasSpec().Format(2).Points(2));
    ReadFromMemory(reader, input);
    file.SetHeader(*reader.GetHeader());
    CPointBlock block = CPointBlock::Create(2, 2);
    for (std::size_t i = 0; i < 2; ++i) {
        // 26 bytes is the full record of format 2, so the new points carry the same data as those
        // that were read.
        std::copy_n(reader.GetPointList()[i]->GetRecordBytes(), 26, block.GetPoint(i)->GetRecordBytes());
    }
    file.SetPoints(std::move(block));
    ASSERT_EQ(file.GetPointList().size(), 2u);
    EXPECT_EQ(test::DescribeDifference(UpToEndOfPoints(input), WriteToMemory(file)), "");
}

TEST(CLasFileWriteTest, PointListsThatCannotBeWritten)
{
    struct Case {
        const char* name;
        void (*spoil)(CLasFile&);
    };
    const std::vector<Case> cases = {
        {"list shorter than the count", [](CLasFile& f) { f.GetPointList().pop_back(); }},
        {"a null entry", [](CLasFile& f) { f.GetPointList()[1] = nullptr; }},
        {"points of an unknown format", [](CLasFile& f) { f.GetHeader()->pointDataFormatId = 6; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CTempDir dir;
        CLasFile file;
        ReadFromMemory(file, test::BuildLas(LasSpec().Points(3)));
        c.spoil(file);
        try {
            file.Write((dir.path() / "out.las").string());
            ADD_FAILURE() << "no exception";
        } catch (const CLasException& e) {
            EXPECT_STREQ(e.GetFixedText(), kWritePointError);
        }
        EXPECT_TRUE(dir.Files().empty());
    }
}

} // namespace
} // namespace plenmark::las
