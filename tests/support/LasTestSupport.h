#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "las/CLasFile.h"

namespace plenmark::las::test {

using Bytes = std::vector<std::uint8_t>;

// A LAS file to build byte by byte at the offsets of the standard, independently of the reader and
// writer under test.
struct LasSpec {
    int versionMinor = 2;
    int headerSize = 0; // 0: the version's standard size (227, 235 for 1.3, 375 for 1.4)
    int format = 1;
    int recordLength = 0; // 0: the format's record length
    std::uint32_t pointCount = 3;
    std::vector<int> vlrPayloads;          // record length after header of each VLR
    Bytes afterVlrs;                       // bytes between the last VLR and the point data
    std::optional<std::uint32_t> vlrCount; // the header's VLR count, if not the number of VLRs
    std::uint64_t waveformStart = 0;       // written only when the header holds the field
    std::size_t trailingBytes = 0;         // bytes after the point records (and the EVLRs)
    // 1.4 headers of 375 bytes or more: record length after header of each EVLR, written right after
    // the point records; the 64-bit count is pointCount, the legacy count the same for formats 0 to 5
    // and 0 for the 1.4 formats.
    std::vector<std::uint64_t> evlrPayloads;

    LasSpec& Minor(int value)
    {
        versionMinor = value;
        return *this;
    }
    LasSpec& HeaderSize(int value)
    {
        headerSize = value;
        return *this;
    }
    LasSpec& Format(int value)
    {
        format = value;
        return *this;
    }
    LasSpec& RecordLength(int value)
    {
        recordLength = value;
        return *this;
    }
    LasSpec& Points(std::uint32_t value)
    {
        pointCount = value;
        return *this;
    }
    LasSpec& Vlrs(std::vector<int> value)
    {
        vlrPayloads = std::move(value);
        return *this;
    }
    LasSpec& AfterVlrs(Bytes value)
    {
        afterVlrs = std::move(value);
        return *this;
    }
    LasSpec& VlrCount(std::uint32_t value)
    {
        vlrCount = value;
        return *this;
    }
    LasSpec& WaveformStart(std::uint64_t value)
    {
        waveformStart = value;
        return *this;
    }
    LasSpec& Trailing(std::size_t value)
    {
        trailingBytes = value;
        return *this;
    }
    LasSpec& Evlrs(std::vector<std::uint64_t> value)
    {
        evlrPayloads = std::move(value);
        return *this;
    }
};

Bytes BuildLas(const LasSpec& spec);

// Field offsets of the public header block.
inline constexpr std::size_t kHeaderSizeAt = 94;
inline constexpr std::size_t kOffsetToPointsAt = 96;
inline constexpr std::size_t kVlrCountAt = 100;
inline constexpr std::size_t kFormatAt = 104;
inline constexpr std::size_t kRecordLengthAt = 105;
inline constexpr std::size_t kPointCountAt = 107;
inline constexpr std::size_t kEvlrStartAt = 235;
inline constexpr std::size_t kEvlrCountAt = 243;
inline constexpr std::size_t kPointCount64At = 247;

void PutU8(Bytes& bytes, std::size_t at, std::uint8_t value);
void PutU16(Bytes& bytes, std::size_t at, std::uint16_t value);
void PutU32(Bytes& bytes, std::size_t at, std::uint32_t value);
void PutU64(Bytes& bytes, std::size_t at, std::uint64_t value);
std::uint16_t GetU16(const Bytes& bytes, std::size_t at);
std::uint32_t GetU32(const Bytes& bytes, std::size_t at);
std::uint64_t GetU64(const Bytes& bytes, std::size_t at);

std::string AsString(const Bytes& bytes);
Bytes AsBytes(const std::string& text);
Bytes ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes);
// First byte at which two images differ with some context, or "" when equal.
std::string DescribeDifference(const Bytes& expected, const Bytes& actual);

// Byte of the classification within a point record of formats 0 to 5, and of formats 6 to 10.
inline constexpr std::size_t kClassificationInRecord = 15;
inline constexpr std::size_t kClassificationInRecord14 = 16;
// Where the point records of a LAS file image lie, by its header (the 64-bit count of a 1.4 header),
// and which byte of a record holds the classification.
struct PointRecords {
    std::size_t offset;
    std::size_t length;
    std::size_t count;
    std::size_t classAt;
    std::size_t End() const { return offset + length * count; }
};
PointRecords RecordsOf(const Bytes& image);
// The three reading steps on a file image in memory, and the image Write makes of a cloud.
void ReadFromMemory(CLasFile& file, const Bytes& bytes);
// The three reading steps on the file at path, decoding on threads threads.
void ReadFromPath(CLasFile& file, const std::string& path, int threads);
Bytes WriteToMemory(const CLasFile& file);
// Every point record of a cloud in memory as a file holds it: the point's bytes, then those read beyond
// its format.
Bytes RecordBytesOf(const CLasFile& file);
// For a cloud written back after its points were classified: "" when output holds exactly the bytes of
// input up to the end of input's point records (and a 1.4 file's EVLRs after them), the classification
// byte of every record excepted; else the first difference.
std::string DifferenceBesidesClassification(const Bytes& input, const Bytes& output);
// The classification byte of every point record of a LAS file image, in record order.
Bytes ClassificationBytes(const Bytes& image);

// A fresh folder under the system's temporary folder, removed with its contents on destruction.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    // Names of the files in the folder, sorted.
    std::vector<std::string> Files() const;

private:
    std::filesystem::path m_path;
};

// Output buffer that takes the first limit bytes and refuses everything after them, like a full disk.
class CFailingStreamBuf : public std::streambuf {
public:
    explicit CFailingStreamBuf(std::size_t limit) : m_limit(limit) {}
    const std::string& data() const { return m_data; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    std::size_t m_limit;
    std::string m_data;
};

// Output buffer that keeps everything and records how many bytes had arrived at each flush.
class CCountingStreamBuf : public std::streambuf {
public:
    const std::string& data() const { return m_data; }
    const std::vector<std::size_t>& syncPositions() const { return m_syncs; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    std::string m_data;
    std::vector<std::size_t> m_syncs;
};

} // namespace plenmark::las::test
