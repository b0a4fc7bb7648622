#include "las/CLasFile.h"
#include "las/Copc.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <ostream>
#include <string_view>
#include <system_error>

#include "grid/ParallelFor.h"
#include "grid/ReplacingFile.h"
#include "las/ByteOrder.h"
#include "las/LASPoints.h"
#include "las/LasHeaderCodec.h"
#include "las/RecordSummary.h"
#include "las/laz/LazCodec.h"

namespace plenmark::las {

namespace {

constexpr std::size_t kFlushInterval = 50000;
// Records made on the fly come in larger blocks, so that a source can share each block among threads.
constexpr std::size_t kRecordChunkBytes = std::size_t{8} << 20;
constexpr char kLazVlrDescription[] = "compressed point data";

// True when path ends in ending (given in lower case), in any case.
bool EndsWithNoCase(const std::string& path, std::string_view ending)
{
    if (path.size() < ending.size()) {
        return false;
    }
    return std::equal(ending.begin(), ending.end(), path.end() - static_cast<std::ptrdiff_t>(ending.size()),
                      [](char want, char c) { return std::tolower(static_cast<unsigned char>(c)) == want; });
}

// A path the writer compresses: one ending in ".laz", in any case.
bool IsLazPath(const std::string& path) { return EndsWithNoCase(path, ".laz"); }

void WriteBytes(std::ostream& out, const void* bytes, std::size_t count, const char* error)
{
    errno = 0;
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    if (!out) {
        throw CLasException(error, Digits(count) + " bytes could not be written", SystemReason(errno));
    }
}

// A stream that failed when it was flushed at the end of a step.
[[noreturn]] void ThrowFlushFailure(const char* error, int systemError)
{
    throw CLasException(error, "the data could not be flushed to the file", SystemReason(systemError));
}

bool IsLas14Format(const LASHeader& header) { return header.pointDataFormatId >= kFirstLas14PointFormat; }

} // namespace

bool IsCopcPath(const std::string& path) { return EndsWithNoCase(path, ".copc.laz"); }

void CLasFile::WriteHeaderStep(std::ostream& out, const OutputForm& form) const
{
    LASHeader header = form.changed ? form.header : *m_header;
    if (header.versionMajor != 1 || header.versionMinor > 4) {
        throw CLasException(kWriteHeaderError, "version " + Digits(header.versionMajor) + "." +
                                                   Digits(header.versionMinor) + ", 1.0 to 1.4 expected");
    }
    if (form.summary) {
        ApplySummary(header, *form.summary, form.exactBounds);
    }
    if (header.headerSize < kShortHeaderFields) {
        throw CLasException(kWriteHeaderError, "header size " + Digits(header.headerSize) + ", at least " +
                                                   Digits(kShortHeaderFields) + " expected");
    }
    if (header.offsetToPointData < header.headerSize) {
        throw CLasException(kWriteHeaderError, "offset to point data " + Digits(header.offsetToPointData) +
                                                   " lies inside the " + Digits(header.headerSize) +
                                                   "-byte header");
    }
    if (IsMarked(header)) {
        header.numberOfVariableLengthRecords = 0;
    }
    // Whatever the header held: a file this writes is a LAS file.
    header.fileSignature = {'L', 'A', 'S', 'F'};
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
                throw CLasException(kWriteHeaderError, Digits(count) + " records of " + Digits(recordLength) +
                                                           " bytes from byte " +
                                                           Digits(header.offsetToPointData) +
                                                           " end beyond 64-bit file offsets");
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
    AssembleRecords(m_pointList, first, count, out);
}

void CLasFile::AssembleRecords(const std::vector<LASPoint*>& list, std::size_t first, std::size_t count,
                               std::uint8_t* out) const
{
    const std::size_t recordLength = m_header->pointDataRecordLength;
    for (std::size_t i = first; i < first + count; ++i, out += recordLength) {
        const LASPoint* point = list[i];
        if (point == nullptr) {
            throw CLasException(kWritePointError,
                                "entry " + Digits(i + 1) + " of the point list holds no point");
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

const std::uint8_t* CLasFile::GetExtraBytesOf(const LASPoint* point) const
{
    if (m_extraBytesPerPoint == 0) {
        return nullptr;
    }
    const std::size_t index = m_points.IndexOf(point);
    return index < m_points.size() ? m_extraPointBytes.data() + index * m_extraBytesPerPoint : nullptr;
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
    if (!IsSupportedPointFormat(header)) {
        throw CLasException(kWritePointError, "point data format " + Digits(header.pointDataFormatId) +
                                                  " can't be written under a LAS " +
                                                  Digits(header.versionMajor) + "." +
                                                  Digits(header.versionMinor) + " header");
    }
    if (m_pointList.size() < count) {
        throw CLasException(kWritePointError, "the header counts " + Digits(count) +
                                                  " points, the point list holds " +
                                                  Digits(m_pointList.size()));
    }
    if (form.compressed) {
        WriteBytes(out, form.points.data(), form.points.size(), kWritePointError);
        errno = 0;
        out.flush();
        if (!out) {
            ThrowFlushFailure(kWritePointError, errno);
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
                    // Checked here: a full disk shows in the flush, with its reason.
                    errno = 0;
                    out.flush();
                    if (!out) {
                        ThrowFlushFailure(kWritePointError, errno);
                    }
                }
                written = pieceEnd;
            }
        });
    errno = 0;
    out.flush();
    if (!out) {
        ThrowFlushFailure(kWritePointError, errno);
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
        throw CLasException(kWriteVlrError,
                            "the bytes before the points are one opaque VLR, with no room for "
                            "a change of compression");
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
        // COPC's info VLR describes chunks that a plain write does not keep: without it, the file's hierarchy
        // EVLR is one that no reader looks into.
        if ((vlr.userId == laz::kLazVlrUserId && vlr.recordId == laz::kLazVlrRecordId) ||
            (vlr.userId == kCopcUserId && vlr.recordId == kCopcInfoRecordId)) {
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
        LASVlrHeader vlr;
        vlr.userId = laz::kLazVlrUserId;
        vlr.recordId = laz::kLazVlrRecordId;
        vlr.recordLengthAfterHeader = static_cast<std::uint16_t>(payload.size());
        vlr.description = kLazVlrDescription;
        std::uint8_t vlrHeader[kVlrHeaderSize];
        EncodeVlrHeader(vlr, vlrHeader);
        form.gap.insert(form.gap.end(), vlrHeader, vlrHeader + kVlrHeaderSize);
        form.gap.insert(form.gap.end(), payload.begin(), payload.end());
        ++count;
        header.pointDataFormatId |= kCompressedBit;
    }
    form.gap.insert(form.gap.end(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(chainEnd, gap)),
                    bytes.end());
    if (header.headerSize + form.gap.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw CLasException(kWriteVlrError, Digits(form.gap.size()) + " bytes of VLRs after the " +
                                                Digits(header.headerSize) +
                                                "-byte header end beyond 32-bit offsets to point data");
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
        if (source != nullptr) {
            RecordSummary summary;
            summary.AddRecords(records.data(), static_cast<std::size_t>(points), recordLength,
                               IsLas14Format(*m_header));
            form.summary = summary;
            form.exactBounds = true;
        }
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
    OutputForm form = PrepareOutput(false);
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

RecordSummary CLasFile::WriteRecordsStep(std::ostream& out, const OutputForm& form,
                                         const RecordSource& source) const
{
    const LASHeader& header = *m_header;
    const std::uint64_t count = PointCount(header);
    RecordSummary summary;
    if (count == 0) {
        return summary;
    }
    if (!IsSupportedPointFormat(header) || header.pointDataRecordLength == 0) {
        throw CLasException(kWritePointError, "point data format " + Digits(header.pointDataFormatId) +
                                                  " with records of " + Digits(header.pointDataRecordLength) +
                                                  " bytes can't be written");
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
                const std::uint8_t* bytes = chunk[buffer].data();
                summary.AddRecords(bytes, records(part), recordLength, IsLas14Format(header));
                WriteBytes(out, bytes, records(part) * recordLength, kWritePointError);
            });
    }
    errno = 0;
    out.flush();
    if (!out) {
        ThrowFlushFailure(kWritePointError, errno);
    }
    return summary;
}

// The summary of the records source makes, made once just to be summarised: for an output whose header
// can't be written again after the records.
RecordSummary CLasFile::SummariseSource(const RecordSource& source) const
{
    const LASHeader& header = *m_header;
    const std::uint64_t count = PointCount(header);
    const std::size_t recordLength = header.pointDataRecordLength;
    RecordSummary summary;
    if (count == 0 || recordLength == 0 || !IsSupportedPointFormat(header)) {
        return summary;
    }
    const std::size_t blockRecords =
        std::min<std::size_t>(count, std::max(kRecordChunkBytes / recordLength, std::size_t{1}));
    std::vector<std::uint8_t> block;
    for (std::uint64_t first = 0; first < count; first += blockRecords) {
        const std::size_t records =
            static_cast<std::size_t>(std::min<std::uint64_t>(blockRecords, count - first));
        block.assign(records * recordLength, 0);
        source(static_cast<std::size_t>(first), records, block.data(), m_threads);
        summary.AddRecords(block.data(), records, recordLength, IsLas14Format(header));
    }
    return summary;
}

void CLasFile::WriteRecords(std::ostream& out, const RecordSource& source) const
{
    if (!m_header) {
        return;
    }
    OutputForm form = PrepareOutput(false, &source);
    // A stream can't be gone back on: the records are made once for the header, once to be written.
    form.summary = SummariseSource(source);
    form.exactBounds = true;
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
    if (IsCopcPath(path)) {
        WriteCopc(path, source, progress);
        return;
    }
    OutputForm form = PrepareOutput(IsLazPath(path), source);
    SetFileName(path);
    grid::CReplacingTarget target(path);
    const std::string& temporary = target.TemporaryPath();
    // Records made on the fly are summarised as they are written, and the header written again after
    // them; a device or FIFO, which can't be gone back on, has them made once more for the header.
    const bool headerAfterRecords = source != nullptr && !form.summary && !target.IsDirect();
    if (source != nullptr && !form.summary && target.IsDirect()) {
        form.summary = SummariseSource(*source);
        form.exactBounds = true;
    }
    // A device or FIFO is opened once for every step: a reader of a FIFO would take a close for the end.
    std::unique_ptr<std::ostream> direct;
    if (target.IsDirect()) {
        errno = 0;
        direct = OpenWriteStep(temporary, false);
        if (!direct) {
            throw CLasException(kWriteFileOpenError, {}, SystemReason(errno));
        }
    }
    // One step: open (creating the file on the first step, appending after), write one region, close.
    auto step = [&](bool append, const char* error, auto&& body) {
        std::unique_ptr<std::ostream> opened;
        std::ostream* out = direct.get();
        if (out == nullptr) {
            errno = 0;
            opened = OpenWriteStep(temporary, append);
            if (!opened) {
                throw CLasException(kWriteFileOpenError, {}, SystemReason(errno));
            }
            out = opened.get();
        }
        body(*out);
        errno = 0;
        out->flush();
        if (!*out) {
            ThrowFlushFailure(error, errno);
        }
    };
    step(false, kWriteHeaderError, [&](std::ostream& out) { WriteHeaderStep(out, form); });
    if (HasGapStep(form)) {
        step(true, !form.changed && WritesSignature() ? kWriteSignatureError : kWriteVlrError,
             [&](std::ostream& out) { WriteGapStep(out, form); });
    }
    RecordSummary written;
    if (HasPointsStep()) {
        step(true, kWritePointError, [&](std::ostream& out) {
            if (source != nullptr) {
                written = WriteRecordsStep(out, form, *source);
            } else {
                WritePointsStep(out, form);
            }
        });
    }
    if (HasEvlrStep()) {
        step(true, kWriteVlrError, [&](std::ostream& out) { WriteEvlrStep(out); });
    }
    if (headerAfterRecords) {
        form.summary = written;
        form.exactBounds = true;
        errno = 0;
        std::fstream out(temporary, std::ios::binary | std::ios::in | std::ios::out);
        if (!out.is_open()) {
            throw CLasException(kWriteFileOpenError,
                                "the header could not be written again after the records",
                                SystemReason(errno));
        }
        WriteHeaderStep(out, form);
        errno = 0;
        out.flush();
        if (!out) {
            ThrowFlushFailure(kWriteHeaderError, errno);
        }
    }
    if (const std::error_code failure = target.Commit(progress)) {
        throw CLasException(kWriteFileOpenError,
                            "the written file could not be synced or moved onto the target",
                            failure.message());
    }
}

} // namespace plenmark::las
