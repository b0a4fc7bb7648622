#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <ostream>

#include "grid/ParallelFor.h"
#include "grid/ReplacingFile.h"
#include "las/ByteOrder.h"
#include "las/CLasFile.h"
#include "las/Copc.h"
#include "las/LASPoints.h"
#include "las/LasHeaderCodec.h"
#include "las/RecordSummary.h"
#include "las/laz/LazCodec.h"

namespace plenmark::las {

namespace {

constexpr char kInfoDescription[] = "COPC info";
constexpr char kHierarchyDescription[] = "COPC hierarchy";
constexpr char kLazDescription[] = "compressed point data";

void AppendVlr(std::vector<std::uint8_t>& block, const char* userId, std::uint16_t recordId,
               const char* description, const std::vector<std::uint8_t>& payload)
{
    LASVlrHeader vlr;
    vlr.userId = userId;
    vlr.recordId = recordId;
    vlr.recordLengthAfterHeader = static_cast<std::uint16_t>(payload.size());
    vlr.description = description;
    const std::size_t at = block.size();
    block.resize(at + kVlrHeaderSize);
    EncodeVlrHeader(vlr, block.data() + at);
    block.insert(block.end(), payload.begin(), payload.end());
}

void Put(std::ostream& out, const std::vector<std::uint8_t>& bytes)
{
    errno = 0;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw CLasException(kWritePointError, Digits(bytes.size()) + " bytes could not be written",
                            SystemReason(errno));
    }
}

} // namespace

// A COPC file of the point list's records: the octree's nodes each one chunk in key order, the info VLR
// first, the other VLRs and EVLRs after COPC's own (the compression VLR and any COPC records of the file
// read replaced by new ones).
void CLasFile::WriteCopc(const std::string& path, const RecordSource* source, const grid::Progress& progress)
{
    LASHeader header = *m_header;
    const int format = header.pointDataFormatId;
    if (format < 6 || format > 8) {
        throw CLasException(kWriteCopcError, "point format " + Digits(static_cast<std::uint64_t>(format)) +
                                                 "; COPC holds formats 6, 7 and 8 only: write a .laz or .las "
                                                 "file instead");
    }
    const std::size_t recordLength = header.pointDataRecordLength;
    if (recordLength < static_cast<std::size_t>(FormatRecordLength(format))) {
        throw CLasException(kWriteCopcError,
                            "record length " + Digits(recordLength) + ", at least " +
                                Digits(static_cast<std::uint64_t>(FormatRecordLength(format))) + " expected");
    }
    const std::uint64_t count64 = PointCount(header);
    if (count64 > m_pointList.size()) {
        throw CLasException(kWritePointError, "the header counts " + Digits(count64) +
                                                  " points, the point list holds " +
                                                  Digits(m_pointList.size()));
    }
    const auto count = static_cast<std::size_t>(count64);

    // The octree from the coordinates alone, then the records assembled in its order.
    constexpr std::size_t kCoordinates = 12;
    std::vector<std::uint8_t> xyz(count * kCoordinates);
    grid::ParallelFor(m_threads, count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const LASPoint* point = m_pointList[i];
            if (point == nullptr) {
                throw CLasException(kWritePointError,
                                    "entry " + Digits(i + 1) + " of the point list holds no point");
            }
            std::memcpy(xyz.data() + i * kCoordinates, point->GetRecordBytes(), kCoordinates);
        }
    });
    CopcOctree octree = BuildCopcOctree(xyz.data(), count, kCoordinates, header, m_threads);
    xyz = {};
    std::vector<LASPoint*> list;
    if (source == nullptr) {
        list.resize(count);
        grid::ParallelFor(m_threads, count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                list[i] = m_pointList[octree.order[i]];
            }
        });
        octree.order = {};
    }

    CopcInfo info = octree.info;
    if (count == 0) {
        info.halfSize = 1.0;
        info.spacing = 2.0 / kCopcGridCells;
    }
    // The VLRs: the info first (its place is fixed), the compression VLR, then the file's own.
    const laz::LazVlr lazVlr = laz::VlrForFormat(format, recordLength, laz::kVariableChunkSize);
    std::vector<std::uint8_t> vlrs;
    AppendVlr(vlrs, kCopcUserId, kCopcInfoRecordId, kInfoDescription, info.Serialize());
    AppendVlr(vlrs, laz::kLazVlrUserId, laz::kLazVlrRecordId, kLazDescription, lazVlr.Serialize());
    std::uint32_t vlrCount = 2;
    for (std::size_t i = 0; i < m_vlrList.size() && !HasVlrMark(); ++i) {
        const LASVlrHeader vlr = GetVlr(i);
        if (vlr.userId == kCopcUserId ||
            (vlr.userId == laz::kLazVlrUserId && vlr.recordId == laz::kLazVlrRecordId)) {
            continue;
        }
        vlrs.insert(vlrs.end(), m_vlrBlock.begin() + static_cast<std::ptrdiff_t>(vlr.blockOffset),
                    m_vlrBlock.begin() + static_cast<std::ptrdiff_t>(vlr.blockOffset + vlr.byteCount));
        ++vlrCount;
    }
    const std::uint64_t pointDataOffset = kLas14HeaderSize + vlrs.size();
    if (pointDataOffset > std::numeric_limits<std::uint32_t>::max()) {
        throw CLasException(kWriteCopcError, "the VLRs take " + Digits(vlrs.size()) + " bytes, too many");
    }

    std::vector<std::uint32_t> counts;
    counts.reserve(octree.nodes.size());
    for (const CopcOctree::Node& node : octree.nodes) {
        if (node.count > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
            throw CLasException(kWriteCopcError,
                                Digits(node.count) + " points at one place, more than a node holds");
        }
        counts.push_back(node.count);
    }
    // Each chunk's records are assembled on the thread that encodes them, and summarised there: the
    // counts by return, the box and the GPS times are the same merged in any order.
    std::vector<RecordSummary> summaries(counts.size());
    std::vector<std::array<double, 2>> times(counts.size());
    const laz::CompressedChunks chunks = laz::CompressChunks(
        lazVlr,
        [&](std::size_t chunk, std::uint64_t first, std::uint32_t records, std::uint8_t* out) {
            if (source == nullptr) {
                AssembleRecords(list, static_cast<std::size_t>(first), records, out);
            } else {
                // The source's records arrive zeroed, as it expects.
                std::memset(out, 0, std::size_t{records} * recordLength);
                for (std::uint32_t r = 0; r < records; ++r) {
                    (*source)(octree.order[static_cast<std::size_t>(first) + r], 1,
                              out + std::size_t{r} * recordLength, 1);
                }
            }
            double low = std::numeric_limits<double>::infinity();
            double high = -std::numeric_limits<double>::infinity();
            for (std::uint32_t r = 0; r < records; ++r) {
                const std::uint8_t* record = out + std::size_t{r} * recordLength;
                summaries[chunk].Add(record, true);
                const double time = LoadLE<double>(record + kPointLayouts[format].gpsTimeOffset);
                low = std::min(low, time);
                high = std::max(high, time);
            }
            times[chunk] = {low, high};
        },
        counts, recordLength, pointDataOffset, m_threads);
    list = {};
    RecordSummary summary;
    info.gpsTimeMin = count == 0 ? 0.0 : std::numeric_limits<double>::infinity();
    info.gpsTimeMax = count == 0 ? 0.0 : -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < counts.size(); ++i) {
        summary.Merge(summaries[i]);
        info.gpsTimeMin = std::min(info.gpsTimeMin, times[i][0]);
        info.gpsTimeMax = std::max(info.gpsTimeMax, times[i][1]);
    }

    // The hierarchy, one page of every node, as the first EVLR.
    const std::uint64_t evlrStart = pointDataOffset + chunks.bytes.size();
    std::vector<std::uint8_t> page(octree.nodes.size() * kCopcEntrySize);
    std::uint64_t chunkOffset = pointDataOffset + 8;
    for (std::size_t i = 0; i < octree.nodes.size(); ++i) {
        std::uint8_t* entry = page.data() + i * kCopcEntrySize;
        const CopcKey& key = octree.nodes[i].key;
        StoreLE(entry, key.level);
        StoreLE(entry + 4, key.x);
        StoreLE(entry + 8, key.y);
        StoreLE(entry + 12, key.z);
        StoreLE(entry + 16, chunkOffset);
        StoreLE(entry + 24, static_cast<std::int32_t>(chunks.chunkSizes[i]));
        StoreLE(entry + 28, static_cast<std::int32_t>(counts[i]));
        chunkOffset += chunks.chunkSizes[i];
    }
    info.rootHierarchyOffset = evlrStart + kEvlrHeaderSize;
    info.rootHierarchySize = page.size();
    const std::vector<std::uint8_t> infoBytes = info.Serialize();
    std::memcpy(vlrs.data() + kVlrHeaderSize, infoBytes.data(), infoBytes.size());

    std::vector<std::uint8_t> evlrs(kEvlrHeaderSize);
    LASEvlrHeader hierarchy;
    hierarchy.userId = kCopcUserId;
    hierarchy.recordId = kCopcHierarchyRecordId;
    hierarchy.recordLengthAfterHeader = page.size();
    hierarchy.description = kHierarchyDescription;
    EncodeEvlrHeader(hierarchy, evlrs.data());
    evlrs.insert(evlrs.end(), page.begin(), page.end());
    std::uint32_t evlrCount = 1;
    if (HasLas14Fields(*m_header)) {
        for (std::size_t i = 0; i < m_evlrList.size(); ++i) {
            const LASEvlrHeader evlr = GetEvlr(i);
            if (evlr.userId == kCopcUserId) {
                continue;
            }
            const auto begin = m_evlrBlock.begin() + static_cast<std::ptrdiff_t>(evlr.blockOffset);
            evlrs.insert(evlrs.end(), begin,
                         begin + static_cast<std::ptrdiff_t>(kEvlrHeaderSize + evlr.recordLengthAfterHeader));
            ++evlrCount;
        }
    }

    header.fileSignature = {'L', 'A', 'S', 'F'};
    header.versionMajor = 1;
    header.versionMinor = 4;
    header.headerSize = kLas14HeaderSize;
    header.extraBytes.clear();
    header.offsetToPointData = static_cast<std::uint32_t>(pointDataOffset);
    header.numberOfVariableLengthRecords = vlrCount;
    header.startOfWaveformDataPacketRecord = 0;
    header.startOfFirstEvlr = evlrStart;
    header.numberOfEvlrs = evlrCount;
    SetPointCount(header, count);
    ApplySummary(header, summary, true);
    header.pointDataFormatId = static_cast<std::uint8_t>(format | kCompressedBit);

    SetFileName(path);
    grid::CReplacingTarget target(path);
    errno = 0;
    const std::unique_ptr<std::ostream> out = OpenWriteStep(target.TemporaryPath(), false);
    if (!out) {
        throw CLasException(kWriteFileOpenError, {}, SystemReason(errno));
    }
    Put(*out, EncodeHeader(header));
    Put(*out, vlrs);
    Put(*out, chunks.bytes);
    Put(*out, evlrs);
    errno = 0;
    out->flush();
    if (!*out) {
        throw CLasException(kWritePointError, "the data could not be flushed to the file",
                            SystemReason(errno));
    }
    if (const std::error_code failure = target.Commit(progress)) {
        throw CLasException(kWriteFileOpenError,
                            "the written file could not be synced or moved onto the target",
                            failure.message());
    }
}

} // namespace plenmark::las
