#include "support/LasTestSupport.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace plenmark::las::test {

namespace {

// Point record length in bytes, indexed by point format 0 to 10.
constexpr int kFormatLengths[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

// Cuts text at width and pads the rest with zeros; a text that fills the width gets no terminator.
// The indexing is unchecked, so the caller must have sized bytes to hold the whole field.
void PutText(Bytes& bytes, std::size_t at, const std::string& text, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) {
        bytes[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
    }
}

void PutDouble(Bytes& bytes, std::size_t at, double value)
{
    // Copying the bits lets PutU64 fix the byte order, whatever the host's own is.
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutU64(bytes, at, bits);
}

} // namespace

void PutU8(Bytes& bytes, std::size_t at, std::uint8_t value) { bytes.at(at) = value; }

void PutU16(Bytes& bytes, std::size_t at, std::uint16_t value)
{
    // Low byte first: 0x1234 is stored as 34 12. at() throws std::out_of_range when the field runs
    // past the end.
    for (int i = 0; i < 2; ++i) {
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void PutU32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void PutU64(Bytes& bytes, std::size_t at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i) {
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint16_t GetU16(const Bytes& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

std::uint32_t GetU32(const Bytes& bytes, std::size_t at)
{
    // The high half is widened before the shift; left as a 16-bit value it would be promoted to
    // int, and a set top bit would be shifted into the sign.
    return static_cast<std::uint32_t>(GetU16(bytes, at)) | static_cast<std::uint32_t>(GetU16(bytes, at + 2))
                                                               << 16;
}

std::uint64_t GetU64(const Bytes& bytes, std::size_t at)
{
    return static_cast<std::uint64_t>(GetU32(bytes, at)) | static_cast<std::uint64_t>(GetU32(bytes, at + 4))
                                                               << 32;
}

// The layout is header, VLRs, afterVlrs, point records, EVLRs, trailing bytes. All sizes are
// summed first so that the buffer is allocated once and the parts are then written over filler.
// Version 1.2 with two points of format 0 and nothing else gives 227 + 2 * 20 = 267 bytes.
Bytes BuildLas(const LasSpec& spec)
{
    const int standardSize = spec.versionMinor >= 4 ? 375 : (spec.versionMinor >= 3 ? 235 : 227);
    const int headerSize = spec.headerSize != 0 ? spec.headerSize : standardSize;
    // The 1.4 fields are written only if the header has room for them, so a spec can pair version
    // 1.4 with a shorter header.
    const bool las14 = spec.versionMinor == 4 && headerSize >= 375;
    // Formats outside 0 to 10 get a length of 30, which allows images with an unknown format to be
    // built.
    const int formatLength = spec.format >= 0 && spec.format <= 10 ? kFormatLengths[spec.format] : 30;
    const int recordLength = spec.recordLength != 0 ? spec.recordLength : formatLength;
    std::size_t vlrBytes = 0;
    for (int payload : spec.vlrPayloads) {
        // 54 bytes of VLR header precede each payload; an EVLR header takes 60, as its length
        // field is 64 bits wide.
        vlrBytes += 54 + static_cast<std::size_t>(payload);
    }
    const std::size_t offset = static_cast<std::size_t>(headerSize) + vlrBytes + spec.afterVlrs.size();
    const std::size_t pointBytes = static_cast<std::size_t>(spec.pointCount) * recordLength;
    std::size_t evlrBytes = 0;
    for (std::uint64_t payload : spec.evlrPayloads) {
        evlrBytes += 60 + static_cast<std::size_t>(payload);
    }
    Bytes bytes(offset + pointBytes + evlrBytes + spec.trailingBytes, 0);

    // Header: every byte of it, so that a reader dropping or shifting any field shows in a round trip.
    for (int i = 0; i < headerSize; ++i) {
        // Filler runs from 0x40 to 0x7C, so it is never zero and repeats only after 61 bytes.
        bytes[i] = static_cast<std::uint8_t>(0x40 + i % 61);
    }
    PutText(bytes, 0, "LASF", 4);
    PutU16(bytes, 4, 17);
    PutU16(bytes, 6, 0);
    PutU8(bytes, 24, 1);
    PutU8(bytes, 25, static_cast<std::uint8_t>(spec.versionMinor));
    PutText(bytes, 26, "plenmark test system", 32);
    PutText(bytes, 58, "plenmark test writer", 32);
    PutU16(bytes, 90, 123);
    PutU16(bytes, 92, 2024);
    PutU16(bytes, kHeaderSizeAt, static_cast<std::uint16_t>(headerSize));
    PutU32(bytes, kOffsetToPointsAt, static_cast<std::uint32_t>(offset));
    // An explicit vlrCount lets the header claim a number of VLRs other than the one written.
    PutU32(bytes, kVlrCountAt, spec.vlrCount.value_or(static_cast<std::uint32_t>(spec.vlrPayloads.size())));
    PutU8(bytes, kFormatAt, static_cast<std::uint8_t>(spec.format));
    PutU16(bytes, kRecordLengthAt, static_cast<std::uint16_t>(recordLength));
    PutU32(bytes, kPointCountAt, spec.pointCount);
    // Every point is counted as a first return; the other four return counts are zero.
    PutU32(bytes, 111, spec.pointCount);
    for (int i = 1; i < 5; ++i) {
        PutU32(bytes, 111 + 4 * i, 0);
    }
    // Scales for x, y, z, then offsets, then maximum and minimum for each axis. The twelve doubles
    // fill bytes 131 to 226, the end of a 227-byte header.
    const double values[12] = {0.01,   0.02,   0.001,  1000.0, 2000.0, 30.0,
                               1100.0, 1000.0, 2200.0, 2000.0, 60.0,   30.0};
    for (int i = 0; i < 12; ++i) {
        PutDouble(bytes, 131 + 8 * i, values[i]);
    }
    if (headerSize >= 235) {
        PutU64(bytes, 227, spec.waveformStart);
    }
    if (las14) {
        const bool legacyCounts = spec.format < 6;
        // Replaces the 32-bit counts written above: formats 6 and up leave them at zero and carry
        // the number of points in the 64-bit count alone.
        PutU32(bytes, kPointCountAt, legacyCounts ? spec.pointCount : 0);
        PutU32(bytes, 111, legacyCounts ? spec.pointCount : 0);
        PutU64(bytes, kEvlrStartAt, spec.evlrPayloads.empty() ? 0 : offset + pointBytes);
        PutU32(bytes, kEvlrCountAt, static_cast<std::uint32_t>(spec.evlrPayloads.size()));
        PutU64(bytes, kPointCount64At, spec.pointCount);
        for (int i = 0; i < 15; ++i) {
            PutU64(bytes, 255 + 8 * i, i == 0 ? spec.pointCount : 0);
        }
    }

    std::size_t at = headerSize;
    for (std::size_t v = 0; v < spec.vlrPayloads.size(); ++v) {
        PutU16(bytes, at, 0);
        PutText(bytes, at + 2, "TEST_VLR", 16);
        PutU16(bytes, at + 18, static_cast<std::uint16_t>(1000 + v));
        PutU16(bytes, at + 20, static_cast<std::uint16_t>(spec.vlrPayloads[v]));
        PutText(bytes, at + 22, "test vlr " + std::to_string(v), 32);
        for (int i = 0; i < spec.vlrPayloads[v]; ++i) {
            // The start value depends on the VLR, so equal-sized payloads differ: VLR 0 starts 0,
            // 1, 2 and VLR 1 starts 7, 8, 9.
            bytes[at + 54 + i] = static_cast<std::uint8_t>(v * 7 + i);
        }
        at += 54 + spec.vlrPayloads[v];
    }
    // at now stands just behind the last VLR; these bytes fill the gap up to offset.
    std::copy(spec.afterVlrs.begin(), spec.afterVlrs.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));

    // The fixed seed gives the same image on every run. This must come before the EVLR headers are
    // written, since it covers everything from the first point to the end; EVLR payloads and
    // trailing bytes keep the random values.
    std::mt19937 random(12345);
    for (std::size_t i = offset; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(random());
    }
    at = offset + pointBytes;
    for (std::size_t e = 0; e < spec.evlrPayloads.size(); ++e) {
        PutU16(bytes, at, 0);
        PutText(bytes, at + 2, "TEST_EVLR", 16);
        PutU16(bytes, at + 18, static_cast<std::uint16_t>(2000 + e));
        PutU64(bytes, at + 20, spec.evlrPayloads[e]);
        PutText(bytes, at + 28, "test evlr " + std::to_string(e), 32);
        at += 60 + static_cast<std::size_t>(spec.evlrPayloads[e]);
    }
    return bytes;
}

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators deliver raw bytes, without skipping whitespace. A file that can't be
    // opened reads as no bytes.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string DescribeDifference(const Bytes& expected, const Bytes& actual)
{
    if (expected == actual) {
        return "";
    }
    // Equal inputs have already returned, so this finds a differing byte or the end of the shorter
    // input. If 10 expected bytes are followed by 2 more in actual, at is 10 and the expected dump
    // shows nothing.
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    const std::size_t at = static_cast<std::size_t>(mismatch.first - expected.begin());
    std::ostringstream text;
    text << "sizes " << expected.size() << " (expected) and " << actual.size()
         << " (actual), first difference at byte " << at;
    auto dump = [&](const Bytes& bytes) {
        std::ostringstream hex;
        for (std::size_t i = at; i < bytes.size() && i < at + 8; ++i) {
            // Without the int conversion the byte would print as a character.
            hex << std::hex << int(bytes[i]) << " ";
        }
        return hex.str();
    };
    text << ": expected " << dump(expected) << "| actual " << dump(actual);
    return text.str();
}

void ReadFromMemory(CLasFile& file, const Bytes& bytes)
{
    std::istringstream in(AsString(bytes));
    file.ReadHeader(in);
    file.ReadVLRs(in);
    file.ReadPoints(in);
}

void ReadFromPath(CLasFile& file, const std::string& path, int threads)
{
    file.SetThreadCount(threads);
    file.SetFileName(path);
    file.ReadHeader();
    file.ReadVLRs();
    file.ReadPoints();
}

Bytes WriteToMemory(const CLasFile& file)
{
    std::ostringstream out;
    file.Write(out);
    return AsBytes(out.str());
}

Bytes RecordBytesOf(const CLasFile& file)
{
    Bytes bytes;
    const std::size_t extra = file.GetExtraBytesPerPoint();
    const std::vector<LASPoint*>& points = file.GetPointList();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::uint8_t* record = points[i]->GetRecordBytes();
        bytes.insert(bytes.end(), record, record + points[i]->GetRecordLength());
        // The extra bytes of all points lie in one block, extra bytes per point, so point i's
        // share starts at i * extra. Appending it to the record puts each point's bytes back
        // together.
        const std::uint8_t* beyond = file.GetExtraPointBytes().data() + i * extra;
        bytes.insert(bytes.end(), beyond, beyond + extra);
    }
    return bytes;
}

PointRecords RecordsOf(const Bytes& image)
{
    const std::uint8_t format = image.at(kFormatAt);
    PointRecords records{GetU32(image, kOffsetToPointsAt), GetU16(image, kRecordLengthAt),
                         GetU32(image, kPointCountAt),
                         format >= 6 ? kClassificationInRecord14 : kClassificationInRecord};
    // The header size is checked as well as the version, so the 64-bit count isn't taken from
    // bytes beyond a shorter header.
    const bool las14 = image.at(24) == 1 && image.at(25) == 4 && GetU16(image, kHeaderSizeAt) >= 375;
    // For formats 6 and up the 64-bit count decides even when it is zero; for older formats a zero
    // there leaves the 32-bit count in force.
    if (las14 && (GetU64(image, kPointCount64At) != 0 || format >= 6)) {
        records.count = static_cast<std::size_t>(GetU64(image, kPointCount64At));
    }
    return records;
}

std::string DifferenceBesidesClassification(const Bytes& input, const Bytes& output)
{
    const PointRecords records = RecordsOf(input);
    std::size_t end = records.End();
    // The EVLRs of a 1.4 file (here: those that end the file) are written back after the records.
    const bool las14 = input.at(24) == 1 && input.at(25) == 4 && GetU16(input, kHeaderSizeAt) >= 375;
    if (las14 && GetU32(input, kEvlrCountAt) != 0) {
        end = input.size();
    }
    // Whatever follows the records in the input is left out of the expectation, unless the file
    // has EVLRs.
    Bytes expected(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(end));
    // Classification bytes are taken over from the output so that they can't count as a
    // difference. With unequal sizes the positions might lie outside the output, so nothing is
    // copied, and the first difference reported may then be a classification.
    if (output.size() == expected.size()) {
        for (std::size_t i = 0; i < records.count; ++i) {
            const std::size_t at = records.offset + i * records.length + records.classAt;
            expected[at] = output[at];
        }
    }
    return DescribeDifference(expected, output);
}

Bytes ClassificationBytes(const Bytes& image)
{
    const PointRecords records = RecordsOf(image);
    Bytes classes;
    for (std::size_t i = 0; i < records.count; ++i) {
        // at() throws if the header claims more records than the image holds.
        classes.push_back(image.at(records.offset + i * records.length + records.classAt));
    }
    return classes;
}

CTempDir::CTempDir()
{
    std::random_device device;
    for (;;) {
        m_path = std::filesystem::temp_directory_path() / ("plenmark-las-test-" + std::to_string(device()));
        // create_directory returns false if the directory already exists, in which case another
        // number is drawn; other failures throw.
        if (std::filesystem::create_directory(m_path)) {
            break;
        }
    }
}

CTempDir::~CTempDir()
{
    // The error_code overload reports failures without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::string> CTempDir::Files() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

CFailingStreamBuf::int_type CFailingStreamBuf::overflow(int_type c)
{
    // An eof argument carries no character to store, so it succeeds even at the limit. Returning
    // eof below is what makes the writing stream set badbit.
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    if (m_data.size() >= m_limit) {
        return traits_type::eof();
    }
    m_data.push_back(traits_type::to_char_type(c));
    return c;
}

std::streamsize CFailingStreamBuf::xsputn(const char* s, std::streamsize n)
{
    // The inner min keeps the unsigned subtraction from wrapping. With a limit of 10 and 8 bytes
    // held, a write of 5 stores 2 and returns 2, and the short count makes the stream fail.
    const std::size_t room = m_limit - std::min(m_limit, m_data.size());
    const std::size_t taken = std::min(room, static_cast<std::size_t>(n));
    m_data.append(s, taken);
    return static_cast<std::streamsize>(taken);
}

CCountingStreamBuf::int_type CCountingStreamBuf::overflow(int_type c)
{
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        m_data.push_back(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
}

std::streamsize CCountingStreamBuf::xsputn(const char* s, std::streamsize n)
{
    m_data.append(s, static_cast<std::size_t>(n));
    return n;
}

int CCountingStreamBuf::sync()
{
    // Flushing the stream ends up here. Writing 3 bytes, flushing, writing 4 and flushing again
    // logs 3 and 7.
    m_syncs.push_back(m_data.size());
    return 0;
}

} // namespace plenmark::las::test
