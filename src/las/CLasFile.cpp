#include "las/CLasFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <mutex>
#include <new>
#include <span>
#include <string_view>
#include <system_error>

#include "grid/LargeBlockAllocator.h"
#include "grid/ParallelFor.h"
#include "las/ByteOrder.h"
#include "las/LASPoints.h"
#include "las/LasHeaderCodec.h"
#include "las/RecordSummary.h"
#include "las/laz/LazCodec.h"

namespace plenmark::las {

namespace {

constexpr std::size_t kHeaderReadSize = 240;
constexpr std::string_view kSignature = "LASF";
// The last minor version of LAS 1 whose header this reader knows.
constexpr std::uint8_t kMaxVersionMinor = 4;
// Point records move through a buffer of this size, so that one read or write call carries many.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// Size of a seekable stream, or -1 when it can't be told. Leaves the stream's state cleared.
std::int64_t StreamSize(std::istream& in)
{
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.clear();
    return in ? static_cast<std::int64_t>(size) : -1;
}

// What a read got: the bytes that arrived and, when the system refused the read, its reason (empty when
// the data just ended). True when every byte asked for arrived.
struct ReadOutcome {
    std::size_t got = 0;
    bool complete = false;
    std::string reason;
    explicit operator bool() const { return complete; }
};

// Reads count bytes at offset into out.
ReadOutcome ReadAt(std::istream& in, std::uint64_t offset, char* out, std::size_t count)
{
    ReadOutcome outcome;
    in.clear();
    errno = 0;
    in.seekg(static_cast<std::streamoff>(offset));
    if (in) {
        in.read(out, static_cast<std::streamsize>(count));
        outcome.got = static_cast<std::size_t>(in.gcount());
    }
    outcome.complete = outcome.got == count;
    if (!outcome.complete) {
        outcome.reason = SystemReason(errno);
    }
    return outcome;
}

// What a path that exists but is neither a regular file nor a folder is, for the refusal to read it.
const char* SpecialFileKind(const std::filesystem::file_status& status)
{
    switch (status.type()) {
    case std::filesystem::file_type::fifo:
        return "a FIFO";
    case std::filesystem::file_type::character:
        return "a character device";
    case std::filesystem::file_type::block:
        return "a block device";
    case std::filesystem::file_type::socket:
        return "a socket";
    default:
        return nullptr;
    }
}

// Opens path for reading; throws the open text with the system's reason when it can't. A FIFO, device
// or socket is refused before it is opened: opening a FIFO waits for a writer, in a call that no signal
// ends, and none of them can be read at the offsets a LAS file is read at.
std::ifstream OpenForReading(const std::string& path)
{
    std::error_code ignored;
    if (const char* kind = SpecialFileKind(std::filesystem::status(path, ignored))) {
        throw CLasException(kReadFileOpenError, std::string("not a regular file but ") + kind);
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        throw CLasException(kReadFileOpenError, {}, SystemReason(errno));
    }
    return in;
}

// Bytes as text in double quotes, those that are not printable ASCII as \xNN.
std::string Quoted(const std::uint8_t* bytes, std::size_t count)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "\"";
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t c = bytes[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += static_cast<char>(c);
        } else {
            text += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return text + "\"";
}

std::string Version(const LASHeader& header)
{
    return Digits(header.versionMajor) + "." + Digits(header.versionMinor);
}

// Why a header's point format can't be read; the format must be one IsSupportedPointFormat refuses.
std::string UnknownFormatContext(const LASHeader& header, bool compressed)
{
    const int format = header.pointDataFormatId;
    if (format > kMaxPointFormat) {
        return "point data format " + Digits(static_cast<std::uint64_t>(format)) + " at byte 104" +
               (compressed ? " (its top two bits, the compression flags, left aside)" : "") + ", 0 to " +
               Digits(kMaxPointFormat) + " expected";
    }
    return "point data format " + Digits(static_cast<std::uint64_t>(format)) + " in a " +
           (compressed ? std::string("compressed ") : std::string()) + "LAS " + Version(header) +
           " file with a " + Digits(header.headerSize) +
           "-byte header, formats 6 to 10 need LAS 1.4 and a 375-byte header";
}

std::string PointDataInsideHeader(const LASHeader& header)
{
    return "offset to point data " + Digits(header.offsetToPointData) + " at byte 96 lies inside the " +
           Digits(header.headerSize) + "-byte header";
}

std::string EndsBefore(std::uint64_t size, const char* what, std::uint64_t at)
{
    return "the file ends at byte " + Digits(size) + ", before " + what + " at byte " + Digits(at);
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
    std::ifstream in = OpenForReading(m_fileName);
    // A folder opens, but reads as a file too short for a header: say what it is.
    std::error_code ignored;
    if (std::filesystem::is_directory(m_fileName, ignored)) {
        throw CLasException(kReadHeaderError, {}, SystemReason(EISDIR));
    }
    ReadHeader(in);
}

void CLasFile::ReadHeader(std::istream& in)
{
    m_header.reset();
    m_waveformFileName.clear();

    std::vector<std::uint8_t> bytes(kHeaderReadSize);
    const ReadOutcome first = ReadAt(in, 0, reinterpret_cast<char*>(bytes.data()), bytes.size());
    if (first.got >= kSignature.size() && !std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) {
        throw CLasException(kReadHeaderError, "the file begins with " +
                                                  Quoted(bytes.data(), kSignature.size()) + ", not \"LASF\"");
    }
    if (const ReadOutcome& read = first; !read) {
        throw CLasException(kReadHeaderError,
                            "the file ends after " + Digits(read.got) + " of the " + Digits(kHeaderReadSize) +
                                " bytes a header is read from",
                            read.reason);
    }
    const std::uint16_t headerSize = LoadLE<std::uint16_t>(bytes.data() + kHeaderSizeOffset);
    if (headerSize < kShortHeaderFields) {
        throw CLasException(kReadHeaderError, "header size " + Digits(headerSize) + " at byte 94, at least " +
                                                  Digits(kShortHeaderFields) + " expected");
    }
    if (headerSize > bytes.size()) {
        bytes.resize(headerSize);
        if (const ReadOutcome read = ReadAt(in, 0, reinterpret_cast<char*>(bytes.data()), bytes.size());
            !read) {
            throw CLasException(kReadHeaderError,
                                "the file ends after " + Digits(read.got) + " of the header's " +
                                    Digits(headerSize) + " bytes",
                                read.reason);
        }
    }
    LASHeader header = DecodeHeader(bytes);
    if (header.versionMajor != 1 || header.versionMinor > kMaxVersionMinor) {
        throw CLasException(kReadHeaderError, "version " + Version(header) +
                                                  " at bytes 24 and 25, 1.0 to 1." +
                                                  Digits(kMaxVersionMinor) + " expected");
    }
    if (header.offsetToPointData < header.headerSize) {
        throw CLasException(kReadHeaderError, PointDataInsideHeader(header));
    }
    m_compressed = (header.pointDataFormatId & kCompressionBits) != 0;
    header.pointDataFormatId &= static_cast<std::uint8_t>(~kCompressionBits);
    if (!HasLas14Fields(header) && header.versionMajor == 1 && header.versionMinor == 4 &&
        header.pointDataFormatId >= kFirstLas14PointFormat && header.pointDataFormatId <= kMaxPointFormat) {
        // Points of the 1.4 formats are counted only by the 1.4 fields, which this header is too short for.
        throw CLasException(kReadHeaderError, "a LAS 1.4 header of " + Digits(header.headerSize) +
                                                  " bytes has no room for the " + "point counts of format " +
                                                  Digits(header.pointDataFormatId) + ", " +
                                                  Digits(kLas14HeaderSize) + " bytes expected");
    }

    const int format = header.pointDataFormatId;
    const bool wavePackets =
        format == 4 || format == 5 || (HasLas14Fields(header) && (format == 9 || format == 10));
    if (wavePackets) {
        if (header.startOfWaveformDataPacketRecord != 0) {
            m_waveformFileName = m_fileName;
        } else if (!m_fileName.empty()) {
            const std::size_t keep = m_fileName.size() >= 4 ? m_fileName.size() - 4 : 0;
            const std::string candidate = m_fileName.substr(0, keep) + ".wdp";
            std::error_code ignored;
            if (std::filesystem::is_regular_file(candidate, ignored) &&
                std::ifstream(candidate, std::ios::binary).is_open()) {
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
        throw CLasException(kReadVlrError, "no header read");
    }
    if (m_header->offsetToPointData == m_header->headerSize && m_header->numberOfVariableLengthRecords == 0 &&
        !CountsEvlrs(*m_header)) {
        return;
    }
    std::ifstream in = OpenForReading(m_fileName);
    ReadVLRs(in);
}

void CLasFile::ReadVLRs(std::istream& in)
{
    ReleaseVlrs();
    if (!m_header) {
        throw CLasException(kReadVlrError, "no header read");
    }
    LASHeader& header = *m_header;
    if (header.offsetToPointData < header.headerSize) {
        throw CLasException(kReadVlrError, PointDataInsideHeader(header));
    }
    const std::size_t gap = header.offsetToPointData - header.headerSize;
    const std::uint32_t count = header.numberOfVariableLengthRecords;
    const bool hasVlrs = gap != 0 || count != 0;
    if (!hasVlrs && !CountsEvlrs(header)) {
        return;
    }
    const std::int64_t size = StreamSize(in);
    if (size < 0) {
        throw CLasException(kReadVlrError, "the size of the file can't be told");
    }
    if (static_cast<std::uint64_t>(size) < header.offsetToPointData) {
        throw CLasException(kReadVlrError, EndsBefore(static_cast<std::uint64_t>(size), "the point data",
                                                      header.offsetToPointData));
    }

    std::vector<std::size_t> list;
    std::vector<std::uint8_t> block;
    const bool marked = hasVlrs && (IsMarked(header) || (count == 0 && gap > 2));
    if (hasVlrs) {
        // Every VLR needs its 54-byte header inside the block; checked before the list is allocated.
        if (!marked && gap / kVlrHeaderSize < count) {
            throw CLasException(kReadVlrError, Digits(count) + " VLRs of " + Digits(kVlrHeaderSize) +
                                                   " header bytes each don't fit in the " + Digits(gap) +
                                                   " bytes between the header and the point data");
        }
        block.resize(gap);
        if (const ReadOutcome read =
                ReadAt(in, header.headerSize, reinterpret_cast<char*>(block.data()), gap);
            !read) {
            throw CLasException(kReadVlrError,
                                "only " + Digits(read.got) + " of the " + Digits(gap) + " bytes from byte " +
                                    Digits(header.headerSize) + " to the point data could be read",
                                read.reason);
        }
        if (marked) {
            // The bytes are kept as one opaque VLR; Write restores the file's signature and count.
            list.push_back(0);
        } else {
            list.reserve(count);
            std::size_t entry = 0;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::string which = "VLR " + Digits(i + 1) + " of " + Digits(count) + " at byte " +
                                          Digits(header.headerSize + entry);
                if (gap - entry < kVlrHeaderSize) {
                    throw CLasException(kReadVlrError, which + " has no room for its " +
                                                           Digits(kVlrHeaderSize) +
                                                           "-byte header before the point data at byte " +
                                                           Digits(header.offsetToPointData));
                }
                list.push_back(entry);
                const std::uint16_t length = LoadLE<std::uint16_t>(block.data() + entry + kVlrLengthOffset);
                entry += kVlrHeaderSize + length;
                if (entry > gap) {
                    throw CLasException(kReadVlrError, which + " counts " + Digits(length) +
                                                           " bytes after its header, running to byte " +
                                                           Digits(header.headerSize + entry) +
                                                           ", past the point data at byte " +
                                                           Digits(header.offsetToPointData));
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
    if (start < header.offsetToPointData) {
        throw CLasException(kReadVlrError, "the first EVLR at byte " + Digits(start) +
                                               " starts before the point data at byte " +
                                               Digits(header.offsetToPointData));
    }
    if (start > size || (size - start) / kEvlrHeaderSize < count) {
        throw CLasException(kReadVlrError, Digits(count) + " EVLRs of " + Digits(kEvlrHeaderSize) +
                                               " header bytes each from byte " + Digits(start) +
                                               " don't fit in the file of " + Digits(size) + " bytes");
    }
    list.reserve(count);
    std::uint64_t entry = 0;
    const std::uint64_t room = size - start;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string which =
            "EVLR " + Digits(i + 1) + " of " + Digits(count) + " at byte " + Digits(start + entry);
        if (room - entry < kEvlrHeaderSize) {
            throw CLasException(kReadVlrError, which + " has no room for its " + Digits(kEvlrHeaderSize) +
                                                   "-byte header before the end of the file at byte " +
                                                   Digits(size));
        }
        std::uint8_t evlrHeader[kEvlrHeaderSize];
        if (const ReadOutcome read =
                ReadAt(in, start + entry, reinterpret_cast<char*>(evlrHeader), kEvlrHeaderSize);
            !read) {
            throw CLasException(kReadVlrError, which + ": its header could not be read", read.reason);
        }
        const auto length = LoadLE<std::uint64_t>(evlrHeader + kEvlrLengthOffset);
        if (length > room - entry - kEvlrHeaderSize) {
            throw CLasException(kReadVlrError,
                                which + " counts " + Digits(length) +
                                    " bytes after its header, past the end of the file at byte " +
                                    Digits(size));
        }
        list.push_back(static_cast<std::size_t>(entry));
        entry += kEvlrHeaderSize + length;
    }
    // The chain lies inside the file, so its length fits memory as far as the file did.
    try {
        block.resize(static_cast<std::size_t>(entry));
    } catch (const std::bad_alloc&) {
        throw CLasException(kReadVlrError, "no memory for the " + Digits(entry) + " bytes of the EVLRs");
    }
    if (const ReadOutcome read = ReadAt(in, start, reinterpret_cast<char*>(block.data()), block.size());
        !read) {
        throw CLasException(kReadVlrError,
                            "only " + Digits(read.got) + " of the " + Digits(block.size()) +
                                " bytes of the EVLRs from byte " + Digits(start) + " could be read",
                            read.reason);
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
        throw CLasException(kCreatePointsMemoryError, "a list of " + Digits(count) + " points");
    } catch (const std::length_error&) {
        throw CLasException(kCreatePointsMemoryError, "a list of " + Digits(count) + " points");
    }
}

void CLasFile::ReadPoints()
{
    ReleasePoints();
    if (!m_header) {
        throw CLasException(kReadPointsError, "no header read");
    }
    if (!IsSupportedPointFormat(*m_header)) {
        throw CLasException(kUnknownPointFormatError, UnknownFormatContext(*m_header, m_compressed));
    }
    if (PointCount(*m_header) == 0) {
        return;
    }
    std::ifstream in = OpenForReading(m_fileName);
    // Each thread reads its own pieces through a stream of its own, none waiting for another's read.
    ReadPointsFrom(in, [this]() -> std::unique_ptr<std::istream> {
        errno = 0;
        auto stream = std::make_unique<std::ifstream>(m_fileName, std::ios::binary);
        if (!stream->is_open()) {
            throw CLasException(kReadPointsError, "the file could not be opened again for another thread",
                                SystemReason(errno));
        }
        return stream;
    });
}

void CLasFile::ReadPoints(std::istream& in) { ReadPointsFrom(in, {}); }

// The point block and the extra bytes of count records of format, made but not filled; out of memory,
// nothing is kept and CLasException says so.
void CLasFile::AllocatePoints(int format, std::size_t count, std::size_t extraPerPoint)
{
    try {
        m_points = CPointBlock::CreateUnconstructed(format, count);
        m_extraPointBytes.resize(count * extraPerPoint);
    } catch (const std::bad_alloc&) {
        ReleasePoints();
        throw CLasException(kReadPointsMemoryError, Digits(count) + " points of format " +
                                                        Digits(static_cast<std::uint64_t>(format)));
    }
    m_extraBytesPerPoint = extraPerPoint;
}

void CLasFile::ReadPointsFrom(std::istream& in, const StreamOpener& open)
{
    ReleasePoints();
    if (!m_header) {
        throw CLasException(kReadPointsError, "no header read");
    }
    const LASHeader& header = *m_header;
    const int format = header.pointDataFormatId;
    if (!IsSupportedPointFormat(header)) {
        throw CLasException(kUnknownPointFormatError, UnknownFormatContext(header, m_compressed));
    }
    const std::uint64_t count64 = PointCount(header);
    if (count64 > std::numeric_limits<std::size_t>::max()) {
        throw CLasException(kReadPointsError,
                            Digits(count64) + " point records are more than memory can address");
    }
    const std::size_t count = static_cast<std::size_t>(count64);
    if (count == 0) {
        return;
    }
    const std::size_t formatLength = static_cast<std::size_t>(FormatRecordLength(format));
    const std::size_t recordLength = header.pointDataRecordLength;
    if (recordLength < formatLength) {
        throw CLasException(kReadPointsError, "point data record length " + Digits(recordLength) +
                                                  " at byte 105, at least the " + Digits(formatLength) +
                                                  " bytes of format " +
                                                  Digits(static_cast<std::uint64_t>(format)) + " expected");
    }
    // The file must hold every record the header counts, before the EVLRs of a 1.4 file; this also
    // bounds every allocation below by the file's size.
    const std::int64_t fileSize = StreamSize(in);
    const std::uint64_t size =
        CountsEvlrs(header)
            ? std::min<std::uint64_t>(static_cast<std::uint64_t>(fileSize), header.startOfFirstEvlr)
            : static_cast<std::uint64_t>(fileSize);
    if (fileSize < 0) {
        throw CLasException(kReadPointsError, "the size of the file can't be told");
    }
    // Where the records must end: the end of the file, or the EVLRs after them.
    const bool endsAtEvlrs = size < static_cast<std::uint64_t>(fileSize);
    if (size < header.offsetToPointData) {
        throw CLasException(kReadPointsError,
                            endsAtEvlrs ? "the EVLRs at byte " + Digits(size) +
                                              " start before the point data at byte " +
                                              Digits(header.offsetToPointData)
                                        : EndsBefore(size, "the point data", header.offsetToPointData));
    }
    if (m_compressed) {
        ReadCompressedPoints(in, size);
        return;
    }
    if (const std::uint64_t whole = (size - header.offsetToPointData) / recordLength; whole < count) {
        throw CLasException(kReadPointsError,
                            std::string(endsAtEvlrs ? "the EVLRs start" : "the file ends") + " after " +
                                Digits(whole) + " of " + Digits(count) + " point records (record " +
                                Digits(whole + 1) + " would start at byte " +
                                Digits(header.offsetToPointData + whole * recordLength) + ")");
    }

    CheckPointMemory(count, 0);
    CreatePoints();
    const std::size_t extraPerPoint = recordLength - formatLength;
    AllocatePoints(header.pointDataFormatId, count, extraPerPoint);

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
                ReadOutcome read;
                if (own) {
                    read = ReadAt(*own, at, piece.data(), records * recordLength);
                } else {
                    const std::lock_guard lock(streamLock);
                    read = ReadAt(in, at, piece.data(), records * recordLength);
                }
                if (!read) {
                    throw CLasException(kReadPointsError,
                                        "point records " + Digits(first + 1) + " to " +
                                            Digits(first + records) + " at byte " + Digits(at) +
                                            " could not be read",
                                        read.reason);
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

// Refuses to read count points when they, with otherBytes allocated beside them, would take more than
// the memory limit: the point objects, one list entry per point and the bytes of each record beyond its
// format's length.
void CLasFile::CheckPointMemory(std::uint64_t count, std::uint64_t otherBytes) const
{
    if (m_memoryLimit == 0) {
        return;
    }
    const LASHeader& header = *m_header;
    const std::uint64_t perPoint =
        CPointBlock::PointBytes(header.pointDataFormatId) + sizeof(LASPoint*) +
        (header.pointDataRecordLength - FormatRecordLength(header.pointDataFormatId));
    const std::uint64_t room = m_memoryLimit > otherBytes ? m_memoryLimit - otherBytes : 0;
    if (count > room / perPoint) {
        const bool wraps = count > (std::numeric_limits<std::uint64_t>::max() - otherBytes) / perPoint;
        throw CLasException(
            kReadPointsMemoryError,
            Digits(count) + " points of format " + Digits(header.pointDataFormatId) + " need " +
                (wraps ? std::string("more than 2^64") : Digits(count * perPoint + otherBytes)) +
                " bytes, more than the " + Digits(m_memoryLimit) + " bytes the reading may take");
    }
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

// The compression VLR of a LAZ file, parsed and checked against the header.
laz::LazVlr CLasFile::FindLazVlr() const
{
    const LASHeader& header = *m_header;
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
        throw CLasException(kReadLazVlrMissingError, "none of the " + Digits(m_vlrList.size()) +
                                                         " VLRs has the user ID \"" + laz::kLazVlrUserId +
                                                         "\" and record ID " + Digits(laz::kLazVlrRecordId));
    }
    const std::span<const std::uint8_t> payload(m_vlrBlock.data() + found->blockOffset + kVlrHeaderSize,
                                                found->recordLengthAfterHeader);
    return laz::LazVlr::Parse(payload, header.pointDataFormatId, header.pointDataRecordLength);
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
    const laz::LazVlr lazVlr = FindLazVlr();

    // The compressed data are no larger than the file, which is there. The count is checked against
    // them before they are read, and the memory for the points, the data and the decoders' chunk
    // buffers (one per thread) against the limit.
    const std::size_t dataSize = static_cast<std::size_t>(end - header.offsetToPointData);
    laz::CheckPointCountFits(lazVlr, dataSize, header.offsetToPointData, count, recordLength);
    // Each thread's buffer holds the largest chunk it decodes, a different chunk for each: together
    // no more than every record once.
    const std::uint64_t chunkRecords =
        lazVlr.compressor == laz::kCompressorPointwise || lazVlr.chunkSize == laz::kVariableChunkSize
            ? count
            : std::min<std::uint64_t>(count, std::uint64_t{lazVlr.chunkSize} *
                                                 static_cast<std::uint64_t>(m_threads));
    CheckPointMemory(count, dataSize + chunkRecords * recordLength);
    // Not zeroed first, and in huge pages: the read overwrites every byte.
    const std::unique_ptr<std::uint8_t[]> dataBytes =
        std::make_unique_for_overwrite<std::uint8_t[]>(dataSize);
    grid::AdviseLargePages(dataBytes.get(), dataSize);
    const std::span<const std::uint8_t> data(dataBytes.get(), dataSize);
    if (const ReadOutcome read =
            ReadAt(in, header.offsetToPointData, reinterpret_cast<char*>(dataBytes.get()), dataSize);
        !read) {
        throw CLasException(kReadPointsError,
                            "only " + Digits(read.got) + " of the " + Digits(dataSize) +
                                " bytes of compressed point data from byte " +
                                Digits(header.offsetToPointData) + " could be read",
                            read.reason);
    }
    const std::uint64_t chunkCount =
        laz::CheckPointCount(lazVlr, data, header.offsetToPointData, count, recordLength);

    CreatePoints();
    const std::size_t extraPerPoint = recordLength - formatLength;
    AllocatePoints(header.pointDataFormatId, count, extraPerPoint);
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
    m_copcNodesDecoded = 0;
}

bool CLasFile::HasVlrMark() const { return m_header && IsMarked(*m_header); }

LASEvlrHeader CLasFile::GetEvlr(std::size_t i) const
{
    const std::size_t offset = m_evlrList.at(i);
    // ReadVLRs made sure that every listed EVLR header lies inside the block.
    LASEvlrHeader evlr = DecodeEvlrHeader(m_evlrBlock.data() + offset);
    evlr.blockOffset = offset;
    return evlr;
}

void CLasFile::ReplaceVlrs(const std::function<bool(const LASVlrHeader&)>& drop,
                           const std::vector<VlrRecord>& records)
{
    if (!m_header) {
        return;
    }
    if (HasVlrMark()) {
        throw CLasException(kWriteVlrError, "the bytes before the points are one opaque VLR, with no room "
                                            "for another VLR");
    }
    std::vector<std::uint8_t> block;
    std::vector<std::size_t> list;
    std::size_t chainEnd = 0;
    for (std::size_t i = 0; i < m_vlrList.size(); ++i) {
        const LASVlrHeader vlr = GetVlr(i);
        const std::size_t end = vlr.blockOffset + kVlrHeaderSize + vlr.recordLengthAfterHeader;
        chainEnd = std::max(chainEnd, end);
        if (drop(vlr)) {
            continue;
        }
        list.push_back(block.size());
        block.insert(block.end(), m_vlrBlock.begin() + static_cast<std::ptrdiff_t>(vlr.blockOffset),
                     m_vlrBlock.begin() + static_cast<std::ptrdiff_t>(end));
    }
    for (const VlrRecord& record : records) {
        if (record.payload.size() > std::numeric_limits<std::uint16_t>::max()) {
            throw CLasException(kWriteVlrError, "a VLR of " + std::to_string(record.payload.size()) +
                                                    " bytes is longer than the 65535 a VLR can hold");
        }
        LASVlrHeader vlr;
        vlr.userId = record.userId;
        vlr.recordId = record.recordId;
        vlr.recordLengthAfterHeader = static_cast<std::uint16_t>(record.payload.size());
        vlr.description = record.description;
        list.push_back(block.size());
        block.resize(block.size() + kVlrHeaderSize);
        EncodeVlrHeader(vlr, block.data() + list.back());
        block.insert(block.end(), record.payload.begin(), record.payload.end());
    }
    const std::size_t gap =
        std::min<std::size_t>(m_header->offsetToPointData - m_header->headerSize, m_vlrBlock.size());
    if (chainEnd < gap) {
        block.insert(block.end(), m_vlrBlock.begin() + static_cast<std::ptrdiff_t>(chainEnd),
                     m_vlrBlock.begin() + static_cast<std::ptrdiff_t>(gap));
    }
    if (m_header->headerSize + block.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw CLasException(kWriteVlrError, std::to_string(block.size()) +
                                                " bytes of VLRs end beyond 32-bit offsets to point data");
    }
    m_header->numberOfVariableLengthRecords = static_cast<std::uint32_t>(list.size());
    m_header->offsetToPointData = static_cast<std::uint32_t>(m_header->headerSize + block.size());
    m_vlrBlock = std::move(block);
    m_vlrList = std::move(list);
}

LASVlrHeader CLasFile::GetVlr(std::size_t i) const
{
    const std::size_t offset = m_vlrList.at(i);
    if (HasVlrMark()) {
        LASVlrHeader vlr;
        vlr.blockOffset = offset;
        vlr.opaque = true;
        vlr.byteCount = m_vlrBlock.size();
        return vlr;
    }
    // ReadVLRs made sure that every listed VLR header lies inside the block.
    LASVlrHeader vlr = DecodeVlrHeader(m_vlrBlock.data() + offset);
    vlr.blockOffset = offset;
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

bool CLasFile::IsCopc() const
{
    for (std::size_t i = 0; i < m_vlrList.size() && !HasVlrMark(); ++i) {
        const LASVlrHeader vlr = GetVlr(i);
        if (vlr.userId == kCopcUserId && vlr.recordId == kCopcInfoRecordId) {
            return true;
        }
    }
    return false;
}

CopcHierarchy CLasFile::ReadCopcHierarchy()
{
    std::ifstream in = OpenForReading(m_fileName);
    return ReadCopcHierarchy(in);
}

CopcHierarchy CLasFile::ReadCopcHierarchy(std::istream& in)
{
    if (!m_header) {
        throw CLasException(kReadCopcInfoError, "no header read");
    }
    const LASHeader& header = *m_header;
    const int format = header.pointDataFormatId;
    if (!HasLas14Fields(header) || !m_compressed || format < 6 || format > 8) {
        throw CLasException(kReadCopcInfoError, "a LAZ file of version " + Digits(header.versionMajor) + "." +
                                                    Digits(header.versionMinor) + ", point format " +
                                                    Digits(static_cast<std::uint64_t>(format)) +
                                                    (m_compressed ? "" : ", uncompressed") +
                                                    "; COPC is LAZ 1.4 of point format 6, 7 or 8");
    }
    if (m_vlrList.empty() || HasVlrMark()) {
        throw CLasException(kReadCopcInfoError, "the file has no VLRs");
    }
    const LASVlrHeader first = GetVlr(0);
    if (first.userId != kCopcUserId || first.recordId != kCopcInfoRecordId) {
        throw CLasException(kReadCopcInfoError, "the first VLR has the user ID \"" + first.userId +
                                                    "\" and record ID " + Digits(first.recordId) +
                                                    ", the info VLR (\"copc\", 1) expected first");
    }
    const CopcInfo info = CopcInfo::Parse(std::span<const std::uint8_t>(
        m_vlrBlock.data() + first.blockOffset + kVlrHeaderSize, first.recordLengthAfterHeader));
    const laz::LazVlr lazVlr = FindLazVlr();
    if (!lazVlr.IsLayered()) {
        throw CLasException(kReadCopcInfoError, "the points are compressed point-wise, layered expected");
    }
    CopcLayout layout;
    layout.pointCount = PointCount(header);
    layout.recordLength = header.pointDataRecordLength;
    layout.pointDataOffset = header.offsetToPointData;
    bool found = false;
    for (std::size_t i = 0; i < m_evlrList.size(); ++i) {
        const LASEvlrHeader evlr = GetEvlr(i);
        if (evlr.userId == kCopcUserId && evlr.recordId == kCopcHierarchyRecordId) {
            // ReadVLRs made sure that every EVLR lies inside the block.
            layout.hierarchy =
                std::span<const std::uint8_t>(m_evlrBlock.data() + evlr.blockOffset + kEvlrHeaderSize,
                                              static_cast<std::size_t>(evlr.recordLengthAfterHeader));
            layout.hierarchyOffset = header.startOfFirstEvlr + evlr.blockOffset + kEvlrHeaderSize;
            found = true;
            break;
        }
    }
    if (!found) {
        throw CLasException(kReadCopcHierarchyError, "none of the " + Digits(m_evlrList.size()) +
                                                         " EVLRs has the user ID \"copc\" and record ID " +
                                                         Digits(kCopcHierarchyRecordId));
    }
    const std::int64_t fileSize = StreamSize(in);
    if (fileSize < 0) {
        throw CLasException(kReadCopcHierarchyError, "the size of the file can't be told");
    }
    const auto size = static_cast<std::uint64_t>(fileSize);
    const std::uint64_t end = CountsEvlrs(header) ? std::min(size, header.startOfFirstEvlr) : size;
    // The chunk table's position, then the table's version and count there.
    std::uint8_t bytes[8];
    if (end < header.offsetToPointData || end - header.offsetToPointData < 16 ||
        !ReadAt(in, header.offsetToPointData, reinterpret_cast<char*>(bytes), 8)) {
        throw CLasException(kReadCopcHierarchyError, "the chunk table's position at byte " +
                                                         Digits(header.offsetToPointData) +
                                                         " could not be read before byte " + Digits(end));
    }
    const auto position = LoadLE<std::int64_t>(bytes);
    if (position < 0 || static_cast<std::uint64_t>(position) < header.offsetToPointData + 8 ||
        static_cast<std::uint64_t>(position) > end - 8) {
        throw CLasException(kReadCopcHierarchyError,
                            "the chunk table's position " + std::to_string(position) + " at byte " +
                                Digits(header.offsetToPointData) + " lies outside bytes " +
                                Digits(header.offsetToPointData + 8) + " to " + Digits(end - 8));
    }
    layout.chunkTableOffset = static_cast<std::uint64_t>(position);
    if (!ReadAt(in, layout.chunkTableOffset, reinterpret_cast<char*>(bytes), 8) ||
        LoadLE<std::uint32_t>(bytes) != 0) {
        throw CLasException(kReadCopcHierarchyError, "the chunk table at byte " +
                                                         Digits(layout.chunkTableOffset) +
                                                         " could not be read, or is not of version 0");
    }
    layout.chunkTableCount = LoadLE<std::uint32_t>(bytes + 4);
    CopcHierarchy hierarchy = WalkCopcHierarchy(info, layout);
    for (const CopcNode& node : hierarchy.nodes) {
        if (node.pointCount != 0) {
            laz::CheckPointCountFits(lazVlr, node.byteSize, node.offset, node.pointCount,
                                     layout.recordLength);
        }
    }
    return hierarchy;
}

void CLasFile::ReadPointsInBox(const grid::Extent& box)
{
    std::ifstream in = OpenForReading(m_fileName);
    ReadPointsInBox(in, box);
}

void CLasFile::ReadPointsInBox(std::istream& in, const grid::Extent& box)
{
    ReleasePoints();
    m_copcNodesDecoded = 0;
    const CopcHierarchy hierarchy = ReadCopcHierarchy(in);
    LASHeader& header = *m_header;
    const laz::LazVlr lazVlr = FindLazVlr();
    const std::size_t recordLength = header.pointDataRecordLength;
    const int format = header.pointDataFormatId;
    const std::size_t formatLength = static_cast<std::size_t>(FormatRecordLength(format));

    // The nodes whose cube meets the box, grown by a unit of the coordinates for writers that round a
    // point just outside its node; in file order.
    const double marginX = std::fabs(header.xScaleFactor);
    const double marginY = std::fabs(header.yScaleFactor);
    std::vector<CopcNode> nodes;
    std::uint64_t most = 0;
    std::uint64_t compressed = 0;
    std::uint32_t largest = 0;
    for (const CopcNode& node : hierarchy.nodes) {
        if (node.pointCount == 0) {
            continue;
        }
        const CopcCube cube = NodeCube(hierarchy.info, node.key);
        if (cube.minX - marginX <= box.maxX && box.minX <= cube.maxX + marginX &&
            cube.minY - marginY <= box.maxY && box.minY <= cube.maxY + marginY) {
            nodes.push_back(node);
            most += node.pointCount;
            compressed += node.byteSize;
            largest = std::max(largest, node.pointCount);
        }
    }
    std::sort(nodes.begin(), nodes.end(),
              [](const CopcNode& a, const CopcNode& b) { return a.offset < b.offset; });
    const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(nodes.size(), m_threads));
    CheckPointMemory(most, compressed + std::uint64_t{largest} * recordLength * parts + most * recordLength);

    // The chunks, read one after the other, then decoded and filtered on the threads.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(compressed));
    std::vector<std::size_t> dataStart(nodes.size());
    std::size_t filled = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        dataStart[i] = filled;
        if (const ReadOutcome read =
                ReadAt(in, nodes[i].offset, reinterpret_cast<char*>(data.data() + filled), nodes[i].byteSize);
            !read) {
            throw CLasException(kReadPointsError,
                                "the chunk of node " + CopcKeyText(nodes[i].key) + " at byte " +
                                    Digits(nodes[i].offset) + " could not be read",
                                read.reason);
        }
        filled += nodes[i].byteSize;
    }
    std::vector<std::vector<std::uint8_t>> inside(nodes.size());
    grid::ParallelFor(static_cast<int>(parts), nodes.size(), [&](std::size_t begin, std::size_t end) {
        std::vector<std::uint8_t> records;
        for (std::size_t i = begin; i < end; ++i) {
            const CopcNode& node = nodes[i];
            records.resize(std::max(records.size(), std::size_t{node.pointCount} * recordLength));
            try {
                laz::DecodeLayeredChunk(
                    lazVlr.items, std::span<const std::uint8_t>(data.data() + dataStart[i], node.byteSize),
                    node.pointCount, records.data());
            } catch (const CLasException& error) {
                const std::string where = "the chunk of node " + CopcKeyText(node.key) + " at byte " +
                                          Digits(node.offset) + ", " + Digits(node.pointCount) + " points";
                throw CLasException(error.GetFixedText(),
                                    error.GetContext().empty() ? where : where + ": " + error.GetContext(),
                                    error.GetReason());
            }
            std::vector<std::uint8_t>& kept = inside[i];
            for (std::uint32_t r = 0; r < node.pointCount; ++r) {
                const std::uint8_t* record = records.data() + std::size_t{r} * recordLength;
                const double x = LoadLE<std::int32_t>(record) * header.xScaleFactor + header.xOffset;
                const double y = LoadLE<std::int32_t>(record + 4) * header.yScaleFactor + header.yOffset;
                if (x >= box.minX && x <= box.maxX && y >= box.minY && y <= box.maxY) {
                    kept.insert(kept.end(), record, record + recordLength);
                }
            }
        }
    });
    data = {};
    std::vector<std::size_t> firstPoint(nodes.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        firstPoint[i] = count;
        count += inside[i].size() / recordLength;
    }
    AllocatePoints(format, count, recordLength - formatLength);
    grid::ParallelFor(static_cast<int>(parts), nodes.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            AddRecords(firstPoint[i], inside[i].size() / recordLength, inside[i].data());
        }
    });
    m_points.FillPointList(m_pointList, m_threads);
    DescribePoints(header, m_pointList);
    m_lazVlr = lazVlr;
    m_lazChunkCount =
        static_cast<std::uint64_t>(std::count_if(hierarchy.nodes.begin(), hierarchy.nodes.end(),
                                                 [](const CopcNode& node) { return node.pointCount != 0; }));
    m_copcNodesDecoded = nodes.size();
}

} // namespace plenmark::las
