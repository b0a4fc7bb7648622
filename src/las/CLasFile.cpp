#include "las/CLasFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <mutex>
#include <new>
#include <ostream>
#include <span>
#include <system_error>
#include <type_traits>

#include "grid/LargeBlockAllocator.h"
#include "grid/ParallelFor.h"
#include "grid/ReplacingFile.h"
#include "las/ByteOrder.h"
#include "las/LASPoints.h"
#include "las/laz/LazCodec.h"

namespace plenmark::las {

namespace {

constexpr std::size_t kShortHeaderFields = 227;              // up to min Z: versions 1.0 to 1.2
constexpr std::size_t kLongHeaderFields = 235;               // with the start of waveform data: 1.3
constexpr std::size_t kLas14HeaderFields = kLas14HeaderSize; // with the EVLRs and 64-bit counts: 1.4
constexpr std::size_t kHeaderReadSize = 240;
constexpr std::size_t kVlrHeaderSize = 54;
constexpr std::size_t kVlrLengthOffset = 20;
constexpr std::size_t kEvlrHeaderSize = 60;
constexpr std::size_t kEvlrLengthOffset = 20;
constexpr std::size_t kFlushInterval = 50000;
// Point records move through a buffer of this size, so that one read or write call carries many.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
// Records made on the fly come in larger blocks, so that a source can share each block among threads.
constexpr std::size_t kRecordChunkBytes = std::size_t{8} << 20;
// The point format byte of a LAZ file: the format in the low bits, compression in the top two.
constexpr std::uint8_t kCompressionBits = 0xC0;
constexpr std::uint8_t kCompressedBit = 0x80;
constexpr char kLazVlrDescription[] = "compressed point data";

template <typename T> struct IsStdArray : std::false_type {
};
template <typename T, std::size_t N> struct IsStdArray<std::array<T, N>> : std::true_type {
};

// Calls field(member) for every header field from file offset 0 to min Z (227 bytes), in file order:
// reading and writing use the same list, so that they stay mirror images.
template <typename Header, typename Field> void ForEachShortHeaderField(Header& h, Field&& field)
{
    field(h.fileSignature);
    field(h.fileSourceId);
    field(h.globalEncoding);
    field(h.projectIdGuidData1);
    field(h.projectIdGuidData2);
    field(h.projectIdGuidData3);
    field(h.projectIdGuidData4);
    field(h.versionMajor);
    field(h.versionMinor);
    field(h.systemIdentifier);
    field(h.generatingSoftware);
    field(h.fileCreationDayOfYear);
    field(h.fileCreationYear);
    field(h.headerSize);
    field(h.offsetToPointData);
    field(h.numberOfVariableLengthRecords);
    field(h.pointDataFormatId);
    field(h.pointDataRecordLength);
    field(h.numberOfPointRecords);
    field(h.numberOfPointsByReturn);
    field(h.xScaleFactor);
    field(h.yScaleFactor);
    field(h.zScaleFactor);
    field(h.xOffset);
    field(h.yOffset);
    field(h.zOffset);
    field(h.maxX);
    field(h.minX);
    field(h.maxY);
    field(h.minY);
    field(h.maxZ);
    field(h.minZ);
}

// Calls field(member) for the header fields that follow the start of waveform data in a 1.4 header,
// from file offset 235 to 375, in file order.
template <typename Header, typename Field> void ForEachLas14HeaderField(Header& h, Field&& field)
{
    field(h.startOfFirstEvlr);
    field(h.numberOfEvlrs);
    field(h.numberOfPointRecords64);
    field(h.numberOfPointsByReturn64);
}

// Bytes at the start of the header that hold the fields of the struct: 227 for versions 1.0 to 1.2 and
// for any header too short for the start of waveform data, 375 for a 1.4 header that holds the 1.4
// fields, 235 otherwise. The rest of the header size is kept as extraBytes.
std::size_t HeaderFieldsLength(const LASHeader& header)
{
    if (HasLas14Fields(header)) {
        return kLas14HeaderFields;
    }
    const bool shortVersion = header.versionMajor == 1 && header.versionMinor < 3;
    return shortVersion || header.headerSize < kLongHeaderFields ? kShortHeaderFields : kLongHeaderFields;
}

// Field reader over a byte buffer that holds at least the fields' bytes.
struct FieldLoader {
    const std::uint8_t* at;
    template <typename T> void operator()(T& value)
    {
        if constexpr (IsStdArray<T>::value) {
            for (auto& element : value) {
                (*this)(element);
            }
        } else {
            value = LoadLE<T>(at);
            at += sizeof(T);
        }
    }
};

struct FieldStorer {
    std::uint8_t* at;
    template <typename T> void operator()(const T& value)
    {
        if constexpr (IsStdArray<T>::value) {
            for (const auto& element : value) {
                (*this)(element);
            }
        } else {
            StoreLE<T>(at, value);
            at += sizeof(T);
        }
    }
};

// The header as header-size bytes in the file layout.
std::vector<std::uint8_t> EncodeHeader(const LASHeader& header)
{
    const std::size_t fieldsLength = HeaderFieldsLength(header);
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(header.headerSize, kLongHeaderFields), 0);
    FieldStorer storer{bytes.data()};
    ForEachShortHeaderField(header, storer);
    if (fieldsLength >= kLongHeaderFields) {
        storer(header.startOfWaveformDataPacketRecord);
    }
    if (fieldsLength == kLas14HeaderFields) {
        ForEachLas14HeaderField(header, storer);
    }
    const std::size_t extraLength = std::min(header.extraBytes.size(), bytes.size() - fieldsLength);
    std::copy_n(header.extraBytes.begin(), extraLength, bytes.begin() + fieldsLength);
    bytes.resize(header.headerSize);
    return bytes;
}

// A path the writer compresses: one ending in ".laz", in any case.
bool IsLazPath(const std::string& path)
{
    if (path.size() < 4) {
        return false;
    }
    std::string ending = path.substr(path.size() - 4);
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ending == ".laz";
}

bool IsMarked(const LASHeader& header)
{
    return header.fileSignature[0] == 'V' && header.numberOfVariableLengthRecords == 1 &&
           header.offsetToPointData > header.headerSize && header.offsetToPointData - header.headerSize > 2;
}

// Size of a seekable stream, or -1 when it can't be told. Leaves the stream's state cleared.
std::int64_t StreamSize(std::istream& in)
{
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.clear();
    return in ? static_cast<std::int64_t>(size) : -1;
}

// Reads count bytes at offset into out; false if fewer arrive.
bool ReadAt(std::istream& in, std::uint64_t offset, char* out, std::size_t count)
{
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in) {
        return false;
    }
    in.read(out, static_cast<std::streamsize>(count));
    return static_cast<std::size_t>(in.gcount()) == count;
}

void WriteBytes(std::ostream& out, const void* bytes, std::size_t count, const char* error)
{
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    if (!out) {
        throw CLasException(error);
    }
}

} // namespace

CLasFile::CLasFile() = default;
CLasFile::~CLasFile() = default;
CLasFile::CLasFile(CLasFile&&) noexcept = default;
CLasFile& CLasFile::operator=(CLasFile&&) noexcept = default;

void CLasFile::SetFileName(const std::string& path) { m_fileName = path; }

void CLasFile::ReadHeader()
{
    m_header.reset();
    m_waveformFileName.clear();
    std::ifstream in(m_fileName, std::ios::binary);
    if (!in.is_open()) {
        throw CLasException(kReadFileOpenError);
    }
    ReadHeader(in);
}

void CLasFile::ReadHeader(std::istream& in)
{
    m_header.reset();
    m_waveformFileName.clear();

    std::vector<std::uint8_t> bytes(kHeaderReadSize);
    if (!ReadAt(in, 0, reinterpret_cast<char*>(bytes.data()), bytes.size())) {
        throw CLasException(kReadHeaderError);
    }
    LASHeader header;
    header.headerSize = LoadLE<std::uint16_t>(bytes.data() + 94);
    if (header.headerSize < kShortHeaderFields) {
        throw CLasException(kReadHeaderError);
    }
    if (header.headerSize > bytes.size()) {
        bytes.resize(header.headerSize);
        if (!ReadAt(in, 0, reinterpret_cast<char*>(bytes.data()), bytes.size())) {
            throw CLasException(kReadHeaderError);
        }
    }
    ForEachShortHeaderField(header, FieldLoader{bytes.data()});
    if (header.offsetToPointData < header.headerSize) {
        throw CLasException(kReadHeaderError);
    }
    m_compressed = (header.pointDataFormatId & kCompressionBits) != 0;
    header.pointDataFormatId &= static_cast<std::uint8_t>(~kCompressionBits);
    const std::size_t fieldsLength = HeaderFieldsLength(header);
    if (fieldsLength >= kLongHeaderFields) {
        header.startOfWaveformDataPacketRecord = LoadLE<std::uint64_t>(bytes.data() + kShortHeaderFields);
    }
    if (fieldsLength == kLas14HeaderFields) {
        ForEachLas14HeaderField(header, FieldLoader{bytes.data() + kLongHeaderFields});
    } else if (header.versionMajor == 1 && header.versionMinor == 4 &&
               header.pointDataFormatId >= kFirstLas14PointFormat &&
               header.pointDataFormatId <= kMaxPointFormat) {
        // Points of the 1.4 formats are counted only by the 1.4 fields, which this header is too short for.
        throw CLasException(kReadHeaderError);
    }
    header.extraBytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(fieldsLength),
                             bytes.begin() + header.headerSize);

    const int format = header.pointDataFormatId;
    const bool wavePackets =
        format == 4 || format == 5 || (HasLas14Fields(header) && (format == 9 || format == 10));
    if (wavePackets) {
        if (header.startOfWaveformDataPacketRecord != 0) {
            m_waveformFileName = m_fileName;
        } else if (!m_fileName.empty()) {
            const std::size_t keep = m_fileName.size() >= 4 ? m_fileName.size() - 4 : 0;
            const std::string candidate = m_fileName.substr(0, keep) + ".wdp";
            if (std::ifstream(candidate, std::ios::binary).is_open()) {
                m_waveformFileName = candidate;
            }
        }
    }
    m_header = std::move(header);
}

namespace {

// True when a 1.4 header counts EVLRs after the point data.
bool CountsEvlrs(const LASHeader& header) { return HasLas14Fields(header) && header.numberOfEvlrs != 0; }

} // namespace

void CLasFile::ReadVLRs()
{
    ReleaseVlrs();
    if (!m_header) {
        throw CLasException(kReadVlrError);
    }
    if (m_header->offsetToPointData == m_header->headerSize && m_header->numberOfVariableLengthRecords == 0 &&
        !CountsEvlrs(*m_header)) {
        return;
    }
    std::ifstream in(m_fileName, std::ios::binary);
    if (!in.is_open()) {
        throw CLasException(kReadFileOpenError);
    }
    ReadVLRs(in);
}

void CLasFile::ReadVLRs(std::istream& in)
{
    ReleaseVlrs();
    if (!m_header) {
        throw CLasException(kReadVlrError);
    }
    LASHeader& header = *m_header;
    if (header.offsetToPointData < header.headerSize) {
        throw CLasException(kReadVlrError);
    }
    const std::size_t gap = header.offsetToPointData - header.headerSize;
    const std::uint32_t count = header.numberOfVariableLengthRecords;
    const bool hasVlrs = gap != 0 || count != 0;
    if (!hasVlrs && !CountsEvlrs(header)) {
        return;
    }
    const std::int64_t size = StreamSize(in);
    if (size < 0 || static_cast<std::uint64_t>(size) < header.offsetToPointData) {
        throw CLasException(kReadVlrError);
    }

    std::vector<std::size_t> list;
    std::vector<std::uint8_t> block;
    const bool marked = hasVlrs && (IsMarked(header) || (count == 0 && gap > 2));
    if (hasVlrs) {
        // Every VLR needs its 54-byte header inside the block; checked before the list is allocated.
        if (!marked && gap / kVlrHeaderSize < count) {
            throw CLasException(kReadVlrError);
        }
        block.resize(gap);
        if (!ReadAt(in, header.headerSize, reinterpret_cast<char*>(block.data()), gap)) {
            throw CLasException(kReadVlrError);
        }
        if (marked) {
            // The bytes are kept as one opaque VLR; Write restores the file's signature and count.
            list.push_back(0);
        } else {
            list.reserve(count);
            std::size_t entry = 0;
            for (std::uint32_t i = 0; i < count; ++i) {
                if (gap - entry < kVlrHeaderSize) {
                    throw CLasException(kReadVlrError);
                }
                list.push_back(entry);
                entry += kVlrHeaderSize + LoadLE<std::uint16_t>(block.data() + entry + kVlrLengthOffset);
                if (entry > gap) {
                    throw CLasException(kReadVlrError);
                }
            }
        }
    }

    std::vector<std::size_t> evlrList;
    std::vector<std::uint8_t> evlrBlock;
    if (CountsEvlrs(header)) {
        ReadEvlrs(in, static_cast<std::uint64_t>(size), evlrList, evlrBlock);
    }

    if (marked) {
        header.numberOfVariableLengthRecords = 1;
        header.fileSignature[0] = 'V';
    }
    m_vlrBlock = std::move(block);
    m_vlrList = std::move(list);
    m_evlrBlock = std::move(evlrBlock);
    m_evlrList = std::move(evlrList);
}

// The chain of EVLRs from the header's start of the first one: every 60-byte header and its data must
// lie inside the file, and the EVLRs after the point data. Sizes are compared against what remains of
// the file, so that no sum of 64-bit lengths can wrap.
void CLasFile::ReadEvlrs(std::istream& in, std::uint64_t size, std::vector<std::size_t>& list,
                         std::vector<std::uint8_t>& block) const
{
    const LASHeader& header = *m_header;
    const std::uint64_t start = header.startOfFirstEvlr;
    const std::uint32_t count = header.numberOfEvlrs;
    if (start < header.offsetToPointData || start > size || (size - start) / kEvlrHeaderSize < count) {
        throw CLasException(kReadVlrError);
    }
    list.reserve(count);
    std::uint64_t entry = 0;
    const std::uint64_t room = size - start;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t evlrHeader[kEvlrHeaderSize];
        if (room - entry < kEvlrHeaderSize ||
            !ReadAt(in, start + entry, reinterpret_cast<char*>(evlrHeader), kEvlrHeaderSize)) {
            throw CLasException(kReadVlrError);
        }
        const auto length = LoadLE<std::uint64_t>(evlrHeader + kEvlrLengthOffset);
        if (length > room - entry - kEvlrHeaderSize) {
            throw CLasException(kReadVlrError);
        }
        list.push_back(static_cast<std::size_t>(entry));
        entry += kEvlrHeaderSize + length;
    }
    // The chain lies inside the file, so its length fits memory as far as the file did.
    try {
        block.resize(static_cast<std::size_t>(entry));
    } catch (const std::bad_alloc&) {
        throw CLasException(kReadVlrError);
    }
    if (!ReadAt(in, start, reinterpret_cast<char*>(block.data()), block.size())) {
        throw CLasException(kReadVlrError);
    }
}

void CLasFile::SetHeader(const LASHeader& header) { m_header = header; }

void CLasFile::SetPoints(CPointBlock block)
{
    ReleasePoints();
    block.FillPointList(m_pointList);
    m_points = std::move(block);
}

void CLasFile::CreatePoints()
{
    ReleasePoints();
    const std::size_t count = m_header ? PointCount(*m_header) : 0;
    try {
        // The storage first, in huge pages where they are given, then the null entries: a list of
        // millions of entries would otherwise fault every 4 KiB while it is filled.
        m_pointList.reserve(count);
        grid::AdviseLargePages(m_pointList.data(), count * sizeof(LASPoint*));
        m_pointList.assign(count, nullptr);
    } catch (const std::bad_alloc&) {
        throw CLasException(kCreatePointsMemoryError);
    } catch (const std::length_error&) {
        throw CLasException(kCreatePointsMemoryError);
    }
}

void CLasFile::ReadPoints()
{
    ReleasePoints();
    if (!m_header) {
        throw CLasException(kReadPointsError);
    }
    if (!IsSupportedPointFormat(*m_header)) {
        throw CLasException(kUnknownPointFormatError);
    }
    if (PointCount(*m_header) == 0) {
        return;
    }
    std::ifstream in(m_fileName, std::ios::binary);
    if (!in.is_open()) {
        throw CLasException(kReadFileOpenError);
    }
    // Each thread reads its own pieces through a stream of its own, none waiting for another's read.
    ReadPointsFrom(in, [this]() -> std::unique_ptr<std::istream> {
        auto stream = std::make_unique<std::ifstream>(m_fileName, std::ios::binary);
        if (!stream->is_open()) {
            throw CLasException(kReadPointsError);
        }
        return stream;
    });
}

void CLasFile::ReadPoints(std::istream& in) { ReadPointsFrom(in, {}); }

void CLasFile::ReadPointsFrom(std::istream& in, const StreamOpener& open)
{
    ReleasePoints();
    if (!m_header) {
        throw CLasException(kReadPointsError);
    }
    const LASHeader& header = *m_header;
    const int format = header.pointDataFormatId;
    if (!IsSupportedPointFormat(header)) {
        throw CLasException(kUnknownPointFormatError);
    }
    const std::uint64_t count64 = PointCount(header);
    if (count64 > std::numeric_limits<std::size_t>::max()) {
        throw CLasException(kReadPointsError);
    }
    const std::size_t count = static_cast<std::size_t>(count64);
    if (count == 0) {
        return;
    }
    const std::size_t formatLength = static_cast<std::size_t>(FormatRecordLength(format));
    const std::size_t recordLength = header.pointDataRecordLength;
    if (recordLength < formatLength) {
        throw CLasException(kReadPointsError);
    }
    // The file must hold every record the header counts, before the EVLRs of a 1.4 file; this also
    // bounds every allocation below by the file's size.
    const std::int64_t fileSize = StreamSize(in);
    const std::uint64_t size =
        CountsEvlrs(header)
            ? std::min<std::uint64_t>(static_cast<std::uint64_t>(fileSize), header.startOfFirstEvlr)
            : static_cast<std::uint64_t>(fileSize);
    if (fileSize < 0 || size < header.offsetToPointData) {
        throw CLasException(kReadPointsError);
    }
    if (m_compressed) {
        ReadCompressedPoints(in, size);
        return;
    }
    if ((size - header.offsetToPointData) / recordLength < count) {
        throw CLasException(kReadPointsError);
    }

    CreatePoints();
    const std::size_t extraPerPoint = recordLength - formatLength;
    try {
        m_points = CPointBlock::CreateUnconstructed(format, count);
        m_extraPointBytes.resize(count * extraPerPoint);
    } catch (const std::bad_alloc&) {
        ReleasePoints();
        throw CLasException(kReadPointsMemoryError);
    }
    m_extraBytesPerPoint = extraPerPoint;

    // Fixed pieces of records, a contiguous run of them per thread: a thread reads its next piece while
    // the others make the points of theirs, from a stream of its own where open gives one, else from
    // the one stream in turn.
    const std::size_t pieceRecords = std::min(count, std::max(kChunkBytes / recordLength, std::size_t{1}));
    const std::size_t pieces = (count - 1) / pieceRecords + 1;
    std::mutex streamLock;
    try {
        grid::ParallelFor(m_threads, pieces, [&](std::size_t begin, std::size_t end) {
            std::vector<char> piece(pieceRecords * recordLength);
            const std::unique_ptr<std::istream> own = open && begin != 0 ? open() : nullptr;
            for (std::size_t p = begin; p < end; ++p) {
                const std::size_t first = p * pieceRecords;
                const std::size_t records = std::min(pieceRecords, count - first);
                const std::uint64_t at = header.offsetToPointData + std::uint64_t{first} * recordLength;
                if (own) {
                    if (!ReadAt(*own, at, piece.data(), records * recordLength)) {
                        throw CLasException(kReadPointsError);
                    }
                } else {
                    const std::lock_guard lock(streamLock);
                    if (!ReadAt(in, at, piece.data(), records * recordLength)) {
                        throw CLasException(kReadPointsError);
                    }
                }
                AddRecords(first, records, reinterpret_cast<const std::uint8_t*>(piece.data()));
            }
        });
    } catch (...) {
        ReleasePoints();
        throw;
    }
    m_points.FillPointList(m_pointList, m_threads);
}

// Makes points first .. first + count - 1 of the block from CreateUnconstructed with their records, one
// after another the header's record length apart, and keeps the bytes of each beyond its format's length.
void CLasFile::AddRecords(std::size_t first, std::size_t count, const std::uint8_t* records)
{
    const std::size_t recordLength = m_header->pointDataRecordLength;
    m_points.ConstructPoints(first, count, records, recordLength);
    const std::size_t extraPerPoint = m_extraBytesPerPoint;
    if (extraPerPoint != 0) {
        const std::size_t formatLength = recordLength - extraPerPoint;
        std::uint8_t* extra = m_extraPointBytes.data() + first * extraPerPoint;
        for (std::size_t i = 0; i < count; ++i, records += recordLength, extra += extraPerPoint) {
            std::memcpy(extra, records + formatLength, extraPerPoint);
        }
    }
}

// The points of a LAZ file, whose compressed data run from the offset to point data to end: the
// compression VLR is read and checked against the header, the data against the point count, before
// the records are allocated.
void CLasFile::ReadCompressedPoints(std::istream& in, std::uint64_t end)
{
    const LASHeader& header = *m_header;
    const std::size_t count = static_cast<std::size_t>(PointCount(header));
    const std::size_t recordLength = header.pointDataRecordLength;
    const std::size_t formatLength = static_cast<std::size_t>(FormatRecordLength(header.pointDataFormatId));
    const LASVlrHeader* found = nullptr;
    LASVlrHeader vlr;
    for (std::size_t i = 0; i < m_vlrList.size() && !HasVlrMark(); ++i) {
        vlr = GetVlr(i);
        if (vlr.userId == laz::kLazVlrUserId && vlr.recordId == laz::kLazVlrRecordId) {
            found = &vlr;
            break;
        }
    }
    if (found == nullptr) {
        throw CLasException(kReadLazVlrMissingError);
    }
    const std::span<const std::uint8_t> payload(m_vlrBlock.data() + found->blockOffset + kVlrHeaderSize,
                                                found->recordLengthAfterHeader);
    const laz::LazVlr lazVlr = laz::LazVlr::Parse(payload, header.pointDataFormatId, recordLength);

    // The compressed data are no larger than the file, which is there.
    // Not zeroed first, and in huge pages: the read overwrites every byte.
    const std::size_t dataSize = static_cast<std::size_t>(end - header.offsetToPointData);
    const std::unique_ptr<std::uint8_t[]> dataBytes =
        std::make_unique_for_overwrite<std::uint8_t[]>(dataSize);
    grid::AdviseLargePages(dataBytes.get(), dataSize);
    const std::span<const std::uint8_t> data(dataBytes.get(), dataSize);
    if (!ReadAt(in, header.offsetToPointData, reinterpret_cast<char*>(dataBytes.get()), dataSize)) {
        throw CLasException(kReadPointsError);
    }
    const std::uint64_t chunkCount =
        laz::CheckPointCount(lazVlr, data, header.offsetToPointData, count, recordLength);

    CreatePoints();
    const std::size_t extraPerPoint = recordLength - formatLength;
    try {
        m_points = CPointBlock::CreateUnconstructed(header.pointDataFormatId, count);
        m_extraPointBytes.resize(count * extraPerPoint);
    } catch (const std::bad_alloc&) {
        ReleasePoints();
        throw CLasException(kReadPointsMemoryError);
    }
    m_extraBytesPerPoint = extraPerPoint;
    // Each chunk's points are made on its decoder's thread, from records still in that thread's cache.
    try {
        laz::DecompressPoints(
            lazVlr, data, header.offsetToPointData, count, recordLength,
            [&](std::uint64_t first, std::uint32_t records, const std::uint8_t* bytes) {
                AddRecords(static_cast<std::size_t>(first), records, bytes);
            },
            m_threads);
    } catch (...) {
        ReleasePoints();
        throw;
    }
    m_points.FillPointList(m_pointList, m_threads);
    m_lazVlr = lazVlr;
    m_lazChunkCount = chunkCount;
}

void CLasFile::Clear()
{
    ReleasePoints();
    ReleaseVlrs();
    m_header.reset();
    m_fileName.clear();
    m_waveformFileName.clear();
    m_compressed = false;
    m_lazVlr = {};
    m_lazChunkCount = 0;
}

bool CLasFile::HasVlrMark() const { return m_header && IsMarked(*m_header); }

namespace {

std::string FieldText(const std::uint8_t* at, std::size_t length)
{
    const auto* chars = reinterpret_cast<const char*>(at);
    return std::string(chars, std::find(chars, chars + length, '\0'));
}

} // namespace

LASEvlrHeader CLasFile::GetEvlr(std::size_t i) const
{
    LASEvlrHeader evlr;
    evlr.blockOffset = m_evlrList.at(i);
    // ReadVLRs made sure that every listed EVLR header lies inside the block.
    const std::uint8_t* bytes = m_evlrBlock.data() + evlr.blockOffset;
    evlr.userId = FieldText(bytes + 2, 16);
    evlr.recordId = LoadLE<std::uint16_t>(bytes + 18);
    evlr.recordLengthAfterHeader = LoadLE<std::uint64_t>(bytes + kEvlrLengthOffset);
    evlr.description = FieldText(bytes + 28, 32);
    return evlr;
}

LASVlrHeader CLasFile::GetVlr(std::size_t i) const
{
    LASVlrHeader vlr;
    vlr.blockOffset = m_vlrList.at(i);
    if (HasVlrMark()) {
        vlr.opaque = true;
        vlr.byteCount = m_vlrBlock.size();
        return vlr;
    }
    // ReadVLRs made sure that every listed VLR header lies inside the block.
    const std::uint8_t* bytes = m_vlrBlock.data() + vlr.blockOffset;
    vlr.userId = FieldText(bytes + 2, 16);
    vlr.recordId = LoadLE<std::uint16_t>(bytes + 18);
    vlr.recordLengthAfterHeader = LoadLE<std::uint16_t>(bytes + kVlrLengthOffset);
    vlr.description = FieldText(bytes + 22, 32);
    vlr.byteCount = kVlrHeaderSize + vlr.recordLengthAfterHeader;
    return vlr;
}

void CLasFile::ReleasePoints()
{
    m_pointList.clear();
    m_pointList.shrink_to_fit();
    m_points.Release();
    m_extraPointBytes.clear();
    m_extraPointBytes.shrink_to_fit();
    m_extraBytesPerPoint = 0;
}

void CLasFile::ReleaseVlrs()
{
    m_vlrList.clear();
    m_vlrList.shrink_to_fit();
    m_vlrBlock.clear();
    m_vlrBlock.shrink_to_fit();
    m_evlrList.clear();
    m_evlrList.shrink_to_fit();
    m_evlrBlock.clear();
    m_evlrBlock.shrink_to_fit();
}

// ---- writing

void CLasFile::WriteHeaderStep(std::ostream& out, const OutputForm& form) const
{
    LASHeader header = form.changed ? form.header : *m_header;
    if (header.headerSize < kShortHeaderFields || header.offsetToPointData < header.headerSize) {
        throw CLasException(kWriteHeaderError);
    }
    if (IsMarked(header)) {
        header.fileSignature[0] = 'L';
        header.numberOfVariableLengthRecords = 0;
    }
    if (HasLas14Fields(header)) {
        // The EVLRs held go right after the records written, whatever lay between them in the file read;
        // waveform data inside the EVLRs move with them.
        header.numberOfEvlrs = static_cast<std::uint32_t>(m_evlrList.size());
        if (!m_evlrList.empty()) {
            const std::uint64_t count = PointCount(header);
            const std::uint64_t recordLength = header.pointDataRecordLength;
            if (recordLength != 0 &&
                count >
                    (std::numeric_limits<std::uint64_t>::max() - header.offsetToPointData) / recordLength) {
                throw CLasException(kWriteHeaderError);
            }
            const std::uint64_t end =
                header.offsetToPointData + (form.compressed ? form.points.size() : count * recordLength);
            if (header.startOfWaveformDataPacketRecord != 0 &&
                header.startOfWaveformDataPacketRecord >= header.startOfFirstEvlr) {
                header.startOfWaveformDataPacketRecord += end - header.startOfFirstEvlr;
            }
            header.startOfFirstEvlr = end;
        }
    }
    const std::vector<std::uint8_t> bytes = EncodeHeader(header);
    WriteBytes(out, bytes.data(), bytes.size(), kWriteHeaderError);
}

bool CLasFile::HasGapStep(const OutputForm& form) const
{
    return form.changed ? !form.gap.empty() : m_header->offsetToPointData > m_header->headerSize;
}

bool CLasFile::WritesSignature() const
{
    const LASHeader& header = *m_header;
    return header.numberOfVariableLengthRecords == 0 && header.offsetToPointData - header.headerSize == 2 &&
           header.versionMajor == 1 && header.versionMinor == 0;
}

// The bytes between the header and the point data: the 1.0 start-of-point-data signature for a 1.0
// file without VLRs and a 2-byte gap, else the block as read, zero-padded to the gap so that the
// records begin where the header says.
void CLasFile::WriteGapStep(std::ostream& out, const OutputForm& form) const
{
    if (form.changed) {
        WriteBytes(out, form.gap.data(), form.gap.size(), kWriteVlrError);
        return;
    }
    const LASHeader& header = *m_header;
    const std::size_t gap = header.offsetToPointData - header.headerSize;
    if (WritesSignature()) {
        const std::uint8_t signature[2] = {0xDD, 0xCC};
        WriteBytes(out, signature, sizeof signature, kWriteSignatureError);
        return;
    }
    const std::size_t kept = std::min(gap, m_vlrBlock.size());
    WriteBytes(out, m_vlrBlock.data(), kept, kWriteVlrError);
    const std::vector<std::uint8_t> padding(gap - kept, 0);
    WriteBytes(out, padding.data(), padding.size(), kWriteVlrError);
}

bool CLasFile::HasPointsStep() const
{
    return IsSupportedPointFormat(*m_header) || PointCount(*m_header) != 0;
}

// Records first .. first + count - 1 of the point list as the file holds them, into out: each point's
// record, then the bytes read beyond it, or zeros for a point from elsewhere.
void CLasFile::AssembleRecords(std::size_t first, std::size_t count, std::uint8_t* out) const
{
    const std::size_t recordLength = m_header->pointDataRecordLength;
    for (std::size_t i = first; i < first + count; ++i, out += recordLength) {
        const LASPoint* point = m_pointList[i];
        if (point == nullptr) {
            throw CLasException(kWritePointError);
        }
        const std::size_t own = std::min(recordLength, static_cast<std::size_t>(point->GetRecordLength()));
        std::memcpy(out, point->GetRecordBytes(), own);
        std::size_t filled = own;
        if (filled < recordLength && m_extraBytesPerPoint != 0) {
            const std::size_t index = m_points.IndexOf(point);
            if (index < m_points.size()) {
                const std::size_t extra = std::min(recordLength - filled, m_extraBytesPerPoint);
                std::memcpy(out + filled, m_extraPointBytes.data() + index * m_extraBytesPerPoint, extra);
                filled += extra;
            }
        }
        std::memset(out + filled, 0, recordLength - filled);
    }
}

void CLasFile::WritePointsStep(std::ostream& out, const OutputForm& form) const
{
    const LASHeader& header = *m_header;
    const std::uint64_t count = PointCount(header);
    // Records of an unknown format can't be written, and a list shorter than the count would leave
    // the file short of what its header says.
    if (count == 0) {
        return;
    }
    if (!IsSupportedPointFormat(header) || m_pointList.size() < count) {
        throw CLasException(kWritePointError);
    }
    if (form.compressed) {
        WriteBytes(out, form.points.data(), form.points.size(), kWritePointError);
        out.flush();
        if (!out) {
            throw CLasException(kWritePointError);
        }
        return;
    }
    const std::size_t recordLength = header.pointDataRecordLength;
    const std::size_t slot = std::max<std::size_t>(recordLength, 1);
    // Records are assembled a large chunk at a time, the chunk shared among the threads (each chunk is
    // written while the next is assembled), and written in pieces that end where the stream is flushed:
    // after the first point and every 50000th, which bounds what the stream holds unwritten.
    const std::size_t chunkRecords =
        std::min<std::size_t>(count, std::max(kRecordChunkBytes / slot, std::size_t{1}));
    const std::size_t chunks = (count + chunkRecords - 1) / chunkRecords;
    std::vector<std::uint8_t> chunk[2];
    const auto recordsOf = [&](std::size_t part) {
        return std::min<std::size_t>(chunkRecords, count - part * chunkRecords);
    };
    grid::MakeWhileWriting(
        chunks, m_threads,
        [&](std::size_t part, int buffer, int threads) {
            const std::size_t first = part * chunkRecords;
            chunk[buffer].resize(chunkRecords * slot);
            std::uint8_t* const bytes = chunk[buffer].data();
            grid::ParallelFor(threads, recordsOf(part), [&](std::size_t begin, std::size_t end) {
                AssembleRecords(first + begin, end - begin, bytes + begin * recordLength);
            });
        },
        [&](std::size_t part, int buffer) {
            const std::size_t first = part * chunkRecords;
            const std::size_t records = recordsOf(part);
            const std::uint8_t* const bytes = chunk[buffer].data();
            std::size_t written = first;
            while (written < first + records) {
                // The next flush follows the first point whose index is a multiple of the interval.
                const std::size_t flushAfter =
                    (written + kFlushInterval - 1) / kFlushInterval * kFlushInterval;
                const std::size_t pieceEnd = std::min(first + records, flushAfter + 1);
                WriteBytes(out, bytes + (written - first) * recordLength, (pieceEnd - written) * recordLength,
                           kWritePointError);
                if (pieceEnd == flushAfter + 1) {
                    out.flush();
                }
                written = pieceEnd;
            }
        });
    out.flush();
    if (!out) {
        throw CLasException(kWritePointError);
    }
}

// For a compressed input or output: the VLR chain without the input's compression VLR, a new one at its
// end for a LAZ output, then whatever followed the chain (a 1.0 signature, padding), and the header's
// VLR count, offset to point data and format byte to match.
CLasFile::OutputForm CLasFile::PrepareOutput(bool compressed, const RecordSource* source) const
{
    OutputForm form;
    if (!compressed && !m_compressed) {
        return form;
    }
    if (HasVlrMark()) {
        // Opaque bytes leave no place for a VLR that a reader would find.
        throw CLasException(kWriteVlrError);
    }
    form.changed = true;
    form.compressed = compressed;
    form.header = *m_header;
    LASHeader& header = form.header;
    const std::size_t gap = header.offsetToPointData - header.headerSize;
    std::vector<std::uint8_t> bytes(m_vlrBlock.begin(),
                                    m_vlrBlock.begin() + std::min(gap, m_vlrBlock.size()));
    bytes.resize(gap, 0);
    std::size_t chainEnd = 0;
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < m_vlrList.size(); ++i) {
        const LASVlrHeader vlr = GetVlr(i);
        const std::size_t end = vlr.blockOffset + kVlrHeaderSize + vlr.recordLengthAfterHeader;
        chainEnd = std::max(chainEnd, end);
        if (vlr.userId == laz::kLazVlrUserId && vlr.recordId == laz::kLazVlrRecordId) {
            continue;
        }
        form.gap.insert(form.gap.end(), bytes.begin() + static_cast<std::ptrdiff_t>(vlr.blockOffset),
                        bytes.begin() + static_cast<std::ptrdiff_t>(end));
        ++count;
    }
    laz::LazVlr lazVlr;
    if (compressed) {
        lazVlr = laz::VlrForFormat(header.pointDataFormatId, header.pointDataRecordLength);
        const std::vector<std::uint8_t> payload = lazVlr.Serialize();
        std::uint8_t vlrHeader[kVlrHeaderSize] = {};
        std::memcpy(vlrHeader + 2, laz::kLazVlrUserId, std::strlen(laz::kLazVlrUserId));
        StoreLE<std::uint16_t>(vlrHeader + 18, laz::kLazVlrRecordId);
        StoreLE<std::uint16_t>(vlrHeader + kVlrLengthOffset, static_cast<std::uint16_t>(payload.size()));
        std::memcpy(vlrHeader + 22, kLazVlrDescription, sizeof kLazVlrDescription - 1);
        form.gap.insert(form.gap.end(), vlrHeader, vlrHeader + kVlrHeaderSize);
        form.gap.insert(form.gap.end(), payload.begin(), payload.end());
        ++count;
        header.pointDataFormatId |= kCompressedBit;
    }
    form.gap.insert(form.gap.end(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(chainEnd, gap)),
                    bytes.end());
    if (header.headerSize + form.gap.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw CLasException(kWriteVlrError);
    }
    header.numberOfVariableLengthRecords = count;
    header.offsetToPointData = static_cast<std::uint32_t>(header.headerSize + form.gap.size());

    const std::uint64_t points = PointCount(*m_header);
    if (compressed && points != 0 && IsSupportedPointFormat(*m_header) &&
        (source != nullptr || m_pointList.size() >= points)) {
        const std::size_t recordLength = m_header->pointDataRecordLength;
        std::vector<std::uint8_t> records(static_cast<std::size_t>(points) * recordLength);
        if (source != nullptr) {
            (*source)(0, static_cast<std::size_t>(points), records.data(), m_threads);
        } else {
            AssembleRecords(0, static_cast<std::size_t>(points), records.data());
        }
        form.points = laz::CompressPoints(lazVlr, records.data(), points, recordLength,
                                          header.offsetToPointData, m_threads);
    }
    return form;
}

bool CLasFile::HasEvlrStep() const { return HasLas14Fields(*m_header) && !m_evlrList.empty(); }

void CLasFile::WriteEvlrStep(std::ostream& out) const
{
    WriteBytes(out, m_evlrBlock.data(), m_evlrBlock.size(), kWriteVlrError);
}

void CLasFile::Write(std::ostream& out) const
{
    if (!m_header) {
        return;
    }
    const OutputForm form = PrepareOutput(false);
    WriteHeaderStep(out, form);
    if (HasGapStep(form)) {
        WriteGapStep(out, form);
    }
    if (HasPointsStep()) {
        WritePointsStep(out, form);
    }
    if (HasEvlrStep()) {
        WriteEvlrStep(out);
    }
}

std::unique_ptr<std::ostream> CLasFile::OpenWriteStep(const std::string& path, bool append) const
{
    const auto mode = std::ios::binary | (append ? std::ios::app : std::ios::trunc);
    auto stream = std::make_unique<std::ofstream>(path, mode | std::ios::out);
    if (!stream->is_open()) {
        return nullptr;
    }
    return stream;
}

void CLasFile::WriteRecordsStep(std::ostream& out, const OutputForm& form, const RecordSource& source) const
{
    const LASHeader& header = *m_header;
    const std::uint64_t count = PointCount(header);
    if (count == 0) {
        return;
    }
    if (!IsSupportedPointFormat(header) || header.pointDataRecordLength == 0) {
        throw CLasException(kWritePointError);
    }
    if (form.compressed) {
        WriteBytes(out, form.points.data(), form.points.size(), kWritePointError);
    } else {
        const std::size_t recordLength = header.pointDataRecordLength;
        const std::size_t chunkRecords =
            std::min<std::size_t>(count, std::max(kRecordChunkBytes / recordLength, std::size_t{1}));
        const std::size_t chunks = (count + chunkRecords - 1) / chunkRecords;
        std::vector<std::uint8_t> chunk[2];
        const auto records = [&](std::size_t part) {
            return std::min<std::size_t>(chunkRecords, count - part * chunkRecords);
        };
        grid::MakeWhileWriting(
            chunks, m_threads,
            [&](std::size_t part, int buffer, int threads) {
                std::vector<std::uint8_t>& bytes = chunk[buffer];
                bytes.assign(chunkRecords * recordLength, 0);
                source(part * chunkRecords, records(part), bytes.data(), threads);
            },
            [&](std::size_t part, int buffer) {
                WriteBytes(out, chunk[buffer].data(), records(part) * recordLength, kWritePointError);
            });
    }
    out.flush();
    if (!out) {
        throw CLasException(kWritePointError);
    }
}

void CLasFile::WriteRecords(std::ostream& out, const RecordSource& source) const
{
    if (!m_header) {
        return;
    }
    const OutputForm form = PrepareOutput(false, &source);
    WriteHeaderStep(out, form);
    if (HasGapStep(form)) {
        WriteGapStep(out, form);
    }
    if (HasPointsStep()) {
        WriteRecordsStep(out, form, source);
    }
    if (HasEvlrStep()) {
        WriteEvlrStep(out);
    }
}

void CLasFile::Write(const std::string& path) { WriteSteps(path, nullptr, grid::Progress()); }

void CLasFile::Write(const std::string& path, const grid::Progress& progress)
{
    WriteSteps(path, nullptr, progress);
}

void CLasFile::WriteRecords(const std::string& path, const RecordSource& source,
                            const grid::Progress& progress)
{
    WriteSteps(path, &source, progress);
}

// The steps of a write to path, with the records from the point list or, when source is given, from it.
void CLasFile::WriteSteps(const std::string& path, const RecordSource* source, const grid::Progress& progress)
{
    if (!m_header) {
        return;
    }
    const OutputForm form = PrepareOutput(IsLazPath(path), source);
    SetFileName(path);
    grid::CReplacingTarget target(path);
    const std::string& temporary = target.TemporaryPath();
    // A device or FIFO is opened once for every step: a reader of a FIFO would take a close for the end.
    std::unique_ptr<std::ostream> direct;
    if (target.IsDirect()) {
        direct = OpenWriteStep(temporary, false);
        if (!direct) {
            throw CLasException(kWriteFileOpenError);
        }
    }
    // One step: open (creating the file on the first step, appending after), write one region, close.
    auto step = [&](bool append, const char* error, auto&& body) {
        std::unique_ptr<std::ostream> opened;
        std::ostream* out = direct.get();
        if (out == nullptr) {
            opened = OpenWriteStep(temporary, append);
            if (!opened) {
                throw CLasException(kWriteFileOpenError);
            }
            out = opened.get();
        }
        body(*out);
        out->flush();
        if (!*out) {
            throw CLasException(error);
        }
    };
    step(false, kWriteHeaderError, [&](std::ostream& out) { WriteHeaderStep(out, form); });
    if (HasGapStep(form)) {
        step(true, !form.changed && WritesSignature() ? kWriteSignatureError : kWriteVlrError,
             [&](std::ostream& out) { WriteGapStep(out, form); });
    }
    if (HasPointsStep()) {
        step(true, kWritePointError, [&](std::ostream& out) {
            if (source != nullptr) {
                WriteRecordsStep(out, form, *source);
            } else {
                WritePointsStep(out, form);
            }
        });
    }
    if (HasEvlrStep()) {
        step(true, kWriteVlrError, [&](std::ostream& out) { WriteEvlrStep(out); });
    }
    if (target.Commit(progress)) {
        throw CLasException(kWriteFileOpenError);
    }
}

} // namespace plenmark::las
