#include "las/laz/LazCodec.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "grid/ParallelFor.h"
#include "las/ByteOrder.h"
#include "las/CLasException.h"
#include "las/laz/ArithmeticDecoder.h"
#include "las/laz/ArithmeticEncoder.h"
#include "las/laz/IntegerCompressor.h"

namespace plenmark::las::laz {

namespace {

constexpr std::size_t kTableOffsetSize = 8;
constexpr std::size_t kTableHeaderSize = 8;

// The most records a chunk of compressed bytes can decode to, whatever wrote it. Every decode of a
// symbol of a model with n >= 33 symbols leaves at most 1 - 2^-11 of the coder's 32-bit length: each
// symbol's count is at least 1 of a total of at most 2^15, so the widest symbol spans at most
// 2^15 - (n - 2) of the 2^15 units (the last one, whose length is what remains after the others' rounded
// down widths, at most that plus a rounding that the length of at least 2^24 makes smaller than 2^-24).
// Every other decode only shortens the length too, and the decoder reads one byte per factor 2^8 that it
// shortened, keeping at least 2^24 of an initial 2^32 - 1. A symbol thus takes at least
// 2^-11 * log2(e) bits. After its raw first record, every point-wise record decodes at least 4 such
// symbols (the changed fields' 64 symbols, the bit counts of the X, Y and Z corrections of 33 each):
// 2^14 / (4 log2 e) < 2840 records per byte, the coder's 4 initial bytes aside. A layered record decodes
// at least 3 in its XY layer (the changed fields' 128 symbols, X and Y): fewer than 3786 per byte.
constexpr std::uint64_t kMaxPointwiseRecordsPerByte = 2840;
constexpr std::uint64_t kMaxLayeredRecordsPerByte = 3786;

std::uint64_t MaxRecordsPerByte(const LazVlr& vlr)
{
    return vlr.IsLayered() ? kMaxLayeredRecordsPerByte : kMaxPointwiseRecordsPerByte;
}

// The most records that bytes of compressed data can hold: a first raw record of recordLength bytes,
// then at most MaxRecordsPerByte per byte.
std::uint64_t MaxRecordsIn(const LazVlr& vlr, std::uint64_t bytes, std::size_t recordLength)
{
    if (bytes < recordLength) {
        return 0;
    }
    const std::uint64_t rest = bytes - recordLength;
    const std::uint64_t perByte = MaxRecordsPerByte(vlr);
    return rest > (std::numeric_limits<std::uint64_t>::max() - 1) / perByte
               ? std::numeric_limits<std::uint64_t>::max()
               : 1 + rest * perByte;
}

// Where each chunk lies in the point data and how many records it holds.
struct Chunk {
    std::uint64_t start = 0; // from the start of the point data
    std::uint64_t size = 0;
    std::uint32_t count = 0;
};

// The chunks of the table, or the text of what is wrong with the table and the details.
struct TableResult {
    std::vector<Chunk> chunks;
    const char* error = nullptr;
    std::string context;
};

std::string RecordLengthContext(const LazVlr& vlr, std::size_t recordLength)
{
    return Digits(vlr.items.size()) + " items of " + Digits(vlr.RecordLength()) +
           " bytes in all, records of " + Digits(recordLength) + " bytes expected";
}

void CheckRecordLength(const LazVlr& vlr, std::size_t recordLength, const char* error)
{
    if (vlr.items.empty() || vlr.RecordLength() != recordLength) {
        throw CLasException(error, RecordLengthContext(vlr, recordLength));
    }
}

bool Chunked(const LazVlr& vlr) { return vlr.compressor != kCompressorPointwise; }

// "chunk 3 of 7 at byte 123 456": which chunk, counted from 1, and where it starts in the file.
std::string ChunkName(std::size_t index, std::size_t count, std::uint64_t dataOffset, const Chunk& chunk)
{
    return "chunk " + Digits(index + 1) + " of " + Digits(count) + " at byte " +
           Digits(dataOffset + chunk.start);
}

// Reads the chunk table the first 8 bytes point at. Every count and size is checked against the bytes
// present before anything of that size is allocated.
TableResult ReadChunkTable(const LazVlr& vlr, std::span<const std::uint8_t> data, std::uint64_t dataOffset,
                           std::size_t recordLength)
{
    TableResult result;
    const std::uint64_t end = dataOffset + data.size();
    std::int64_t position = LoadLE<std::int64_t>(data.data());
    bool atEnd = false;
    if (position == -1) {
        // A writer that could not go back stores the table's position in the last 8 bytes.
        if (data.size() < kTableOffsetSize + 8) {
            result.error = kReadLazChunkTableOutsideError;
            result.context = "its position is -1 at byte " + Digits(dataOffset) + ", and the " +
                             Digits(data.size()) + " bytes of point data have no room for it at their end";
            return result;
        }
        position = LoadLE<std::int64_t>(data.data() + data.size() - 8);
        atEnd = true;
    }
    const std::uint64_t absolute = static_cast<std::uint64_t>(position);
    if (position < 0 || absolute < dataOffset + kTableOffsetSize || absolute - dataOffset > data.size() ||
        data.size() - (absolute - dataOffset) < kTableHeaderSize) {
        result.error = kReadLazChunkTableOutsideError;
        result.context = "its position " + std::to_string(position) + " (at byte " +
                         Digits(atEnd ? end - 8 : dataOffset) + ") lies outside bytes " +
                         Digits(dataOffset + kTableOffsetSize) + " to " + Digits(end - kTableHeaderSize) +
                         " of the point data";
        return result;
    }
    const std::uint64_t tableStart = absolute - dataOffset;
    const std::uint8_t* table = data.data() + tableStart;
    const std::uint32_t version = LoadLE<std::uint32_t>(table);
    const std::uint32_t chunkCount = LoadLE<std::uint32_t>(table + 4);
    if (version != 0) {
        result.error = kReadLazChunkTableError;
        result.context = "version " + Digits(version) + " at byte " + Digits(absolute) + ", 0 expected";
        return result;
    }
    // Each chunk holds at least its raw first record.
    if (const std::uint64_t room = (tableStart - kTableOffsetSize) / recordLength; chunkCount > room) {
        result.error = kReadLazChunkTableError;
        result.context = Digits(chunkCount) + " chunks counted at byte " + Digits(absolute + 4) +
                         ", but the " + Digits(tableStart - kTableOffsetSize) +
                         " bytes before the table hold at most " + Digits(room) + " records of " +
                         Digits(recordLength) + " bytes";
        return result;
    }
    if (chunkCount == 0) {
        return result;
    }
    const bool variable = vlr.chunkSize == kVariableChunkSize;
    try {
        CArithmeticDecoder decoder(data.subspan(tableStart + kTableHeaderSize));
        decoder.Init();
        CIntegerDecompressor sizes(decoder, 32, 2);
        result.chunks.resize(chunkCount);
        std::uint32_t lastCount = 0;
        std::uint32_t lastSize = 0;
        for (Chunk& chunk : result.chunks) {
            if (variable) {
                lastCount =
                    static_cast<std::uint32_t>(sizes.Decompress(static_cast<std::int32_t>(lastCount), 0));
                chunk.count = lastCount;
            }
            lastSize = static_cast<std::uint32_t>(sizes.Decompress(static_cast<std::int32_t>(lastSize), 1));
            chunk.size = lastSize;
        }
    } catch (const CLasException& error) {
        result.chunks.clear();
        result.error = kReadLazChunkTableOutsideError;
        result.context = "its " + Digits(chunkCount) + " entries from byte " +
                         Digits(absolute + kTableHeaderSize) + " run past the end of the file at byte " +
                         Digits(end) + " (" + error.GetContext() + ")";
        return result;
    }
    std::uint64_t start = kTableOffsetSize;
    for (std::size_t i = 0; i < result.chunks.size(); ++i) {
        Chunk& chunk = result.chunks[i];
        chunk.start = start;
        if (chunk.size > tableStart - start) {
            result.error = kReadLazChunkTableError;
            result.context = ChunkName(i, result.chunks.size(), dataOffset, chunk) + " counts " +
                             Digits(chunk.size) + " bytes, past the chunk table at byte " + Digits(absolute);
            result.chunks.clear();
            return result;
        }
        start += chunk.size;
    }
    return result;
}

// Fills in the counts of fixed-size chunks and checks that the chunks hold exactly pointCount records,
// and that each chunk's bytes can hold its records.
void CheckCounts(const LazVlr& vlr, std::vector<Chunk>& chunks, std::uint64_t dataOffset,
                 std::uint64_t pointCount, std::size_t recordLength)
{
    if (vlr.chunkSize == kVariableChunkSize) {
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            if (chunks[i].count == 0) {
                throw CLasException(kReadLazChunkTableError,
                                    ChunkName(i, chunks.size(), dataOffset, chunks[i]) +
                                        " holds 0 points in the table, at least 1 expected");
            }
            total += chunks[i].count;
        }
        if (total != pointCount) {
            throw CLasException(kReadLazPointCountError,
                                "the " + Digits(chunks.size()) + " chunks of the table hold " +
                                    Digits(total) + " points, the header counts " + Digits(pointCount));
        }
    } else {
        const std::uint64_t expected = (pointCount + vlr.chunkSize - 1) / vlr.chunkSize;
        if (chunks.size() != expected) {
            throw CLasException(kReadLazPointCountError,
                                "the table lists " + Digits(chunks.size()) + " chunks, " + Digits(expected) +
                                    " expected for the header's " + Digits(pointCount) +
                                    " points in chunks of " + Digits(vlr.chunkSize));
        }
        std::uint64_t left = pointCount;
        for (Chunk& chunk : chunks) {
            chunk.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, vlr.chunkSize));
            left -= chunk.count;
        }
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const Chunk& chunk = chunks[i];
        if (const std::uint64_t most = MaxRecordsIn(vlr, chunk.size, recordLength); chunk.count > most) {
            throw CLasException(kReadLazPointCountError, ChunkName(i, chunks.size(), dataOffset, chunk) +
                                                             " claims " + Digits(chunk.count) +
                                                             " points, its " + Digits(chunk.size) +
                                                             " bytes can hold at most " + Digits(most));
        }
    }
}

// With the table lost, fixed-size chunks can still be found one after the other; pointCount is then
// bounded by the chunks that fit in the bytes present.
void CheckScannable(const LazVlr& vlr, std::span<const std::uint8_t> data, std::uint64_t pointCount,
                    std::size_t recordLength, const TableResult& table)
{
    if (vlr.chunkSize == kVariableChunkSize || vlr.IsLayered()) {
        throw CLasException(table.error, table.context);
    }
    const std::uint64_t chunks = (pointCount + vlr.chunkSize - 1) / vlr.chunkSize;
    const std::uint64_t bytes = data.size() - kTableOffsetSize;
    if (chunks > bytes / recordLength) {
        throw CLasException(kReadLazPointCountError,
                            "the chunk table is lost (" + table.context + "), and the " + Digits(bytes) +
                                " bytes of chunks hold at most " + Digits(bytes / recordLength) +
                                " chunks, the header's " + Digits(pointCount) + " points need " +
                                Digits(chunks) + " of " + Digits(vlr.chunkSize));
    }
}

// The error of a chunk's decoder with the chunk named before its own details.
CLasException InChunk(const CLasException& error, const std::string& chunk)
{
    return CLasException(error.GetFixedText(),
                         error.GetContext().empty() ? chunk : chunk + ": " + error.GetContext(),
                         error.GetReason());
}

std::size_t DecodeChunk(const LazVlr& vlr, std::span<const std::uint8_t> bytes, std::uint32_t count,
                        std::uint8_t* out)
{
    if (vlr.IsLayered()) {
        DecodeLayeredChunk(vlr.items, bytes, count, out);
        return bytes.size();
    }
    return DecodePointwiseChunk(vlr.items, bytes, count, out);
}

// Runs work(i, part) for i in [0, count) on up to threads threads, part p taking the fixed contiguous
// run of indices p; the first failure in index order is rethrown.
template <typename Work> void RunPartitioned(std::size_t count, int threads, const Work& work)
{
    const std::size_t parts =
        std::max<std::size_t>(1, std::min<std::size_t>(count, threads > 0 ? threads : 1));
    if (parts == 1) {
        for (std::size_t i = 0; i < count; ++i) {
            work(i, std::size_t{0});
        }
        return;
    }
    // As many ranges as parts: each range is one part, on a thread of its own.
    grid::ParallelFor(static_cast<int>(parts), parts, [&](std::size_t firstPart, std::size_t lastPart) {
        for (std::size_t part = firstPart; part < lastPart; ++part) {
            for (std::size_t i = count * part / parts; i < count * (part + 1) / parts; ++i) {
                work(i, part);
            }
        }
    });
}

} // namespace

void CheckPointCountFits(const LazVlr& vlr, std::uint64_t pointDataSize, std::uint64_t pointDataOffset,
                         std::uint64_t pointCount, std::size_t recordLength)
{
    if (const std::uint64_t most = MaxRecordsIn(vlr, pointDataSize, recordLength); pointCount > most) {
        throw CLasException(kReadLazPointCountError,
                            Digits(pointCount) + " points claimed, the " + Digits(pointDataSize) +
                                " bytes of compressed point data at byte " + Digits(pointDataOffset) +
                                " can hold at most " + Digits(most) + " (" + Digits(MaxRecordsPerByte(vlr)) +
                                " per byte after a raw first record)");
    }
}

namespace {

// Every check of pointCount against the data, before anything is allocated. Returns the chunks, or
// nothing when the table is lost and fixed-size chunks are to be found by decoding them in turn.
std::optional<std::vector<Chunk>> LocateChunks(const LazVlr& vlr, std::span<const std::uint8_t> data,
                                               std::uint64_t dataOffset, std::uint64_t pointCount,
                                               std::size_t recordLength)
{
    CheckRecordLength(vlr, recordLength, kReadLazItemsError);
    if (pointCount == 0) {
        return std::vector<Chunk>{};
    }
    CheckPointCountFits(vlr, data.size(), dataOffset, pointCount, recordLength);
    if (!Chunked(vlr)) {
        if (pointCount > 0xFFFFFFFFu) {
            throw CLasException(kReadLazPointCountError,
                                Digits(pointCount) + " points claimed, an unchunked stream holds at most " +
                                    Digits(0xFFFFFFFFu));
        }
        return std::vector<Chunk>{Chunk{0, data.size(), static_cast<std::uint32_t>(pointCount)}};
    }
    if (data.size() < kTableOffsetSize) {
        throw CLasException(kReadLazChunkCutError, "the point data end at byte " +
                                                       Digits(dataOffset + data.size()) +
                                                       ", before the 8 bytes of the chunk table's position");
    }
    TableResult table = ReadChunkTable(vlr, data, dataOffset, recordLength);
    if (table.error != nullptr) {
        CheckScannable(vlr, data, pointCount, recordLength, table);
        return std::nullopt;
    }
    CheckCounts(vlr, table.chunks, dataOffset, pointCount, recordLength);
    return table.chunks;
}

} // namespace

std::uint64_t CheckPointCount(const LazVlr& vlr, std::span<const std::uint8_t> pointData,
                              std::uint64_t pointDataOffset, std::uint64_t pointCount,
                              std::size_t recordLength)
{
    const std::optional<std::vector<Chunk>> chunks =
        LocateChunks(vlr, pointData, pointDataOffset, pointCount, recordLength);
    return chunks ? chunks->size() : (pointCount + vlr.chunkSize - 1) / vlr.chunkSize;
}

namespace {

// Decodes every chunk on threads threads, chunk by chunk: place(part, first, count) answers where the
// count records from record first go, done(part, first, count, records) follows once they are there.
// part is the thread's fixed run of chunks (0 for a lost table, whose chunks are found one after the
// other).
template <typename Place, typename Done>
void DecodeChunks(const LazVlr& vlr, std::span<const std::uint8_t> pointData, std::uint64_t pointDataOffset,
                  std::uint64_t pointCount, std::size_t recordLength, int threads, const Place& place,
                  const Done& done)
{
    const std::optional<std::vector<Chunk>> chunks =
        LocateChunks(vlr, pointData, pointDataOffset, pointCount, recordLength);
    if (!chunks) {
        // The table is lost: each chunk ends where its coder stopped reading.
        const std::uint64_t chunkCount = (pointCount + vlr.chunkSize - 1) / vlr.chunkSize;
        std::uint64_t position = kTableOffsetSize;
        std::uint64_t first = 0;
        for (std::uint64_t i = 0; first < pointCount; ++i) {
            const std::uint32_t count =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(pointCount - first, vlr.chunkSize));
            const std::string name = "chunk " + Digits(i + 1) + " of " + Digits(chunkCount) + " at byte " +
                                     Digits(pointDataOffset + position);
            // The chunk's buffer is bounded by the bytes left, which its records must come from.
            if (const std::uint64_t most = MaxRecordsIn(vlr, pointData.size() - position, recordLength);
                count > most) {
                throw CLasException(kReadLazPointCountError,
                                    name + " (the chunk table lost) claims " + Digits(count) +
                                        " points, the " + Digits(pointData.size() - position) +
                                        " bytes left can hold at most " + Digits(most));
            }
            std::uint8_t* records = place(std::size_t{0}, first, count);
            try {
                position += DecodeChunk(vlr, pointData.subspan(position), count, records);
            } catch (const CLasException& error) {
                throw InChunk(error, name + " (the chunk table lost), " + Digits(count) + " points");
            }
            done(std::size_t{0}, first, count, records);
            first += count;
        }
        return;
    }
    std::vector<std::uint64_t> firstRecord(chunks->size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < chunks->size(); ++i) {
        firstRecord[i] = total;
        total += (*chunks)[i].count;
    }
    RunPartitioned(chunks->size(), threads, [&](std::size_t i, std::size_t part) {
        const Chunk& chunk = (*chunks)[i];
        std::uint8_t* records = place(part, firstRecord[i], chunk.count);
        try {
            DecodeChunk(vlr, pointData.subspan(chunk.start, chunk.size), chunk.count, records);
        } catch (const CLasException& error) {
            throw InChunk(error, ChunkName(i, chunks->size(), pointDataOffset, chunk) + ", " +
                                     Digits(chunk.size) + " bytes, " + Digits(chunk.count) + " points");
        }
        done(part, firstRecord[i], chunk.count, records);
    });
}

} // namespace

void DecompressPoints(const LazVlr& vlr, std::span<const std::uint8_t> pointData,
                      std::uint64_t pointDataOffset, std::uint64_t pointCount, std::size_t recordLength,
                      std::uint8_t* out, int threads)
{
    DecodeChunks(
        vlr, pointData, pointDataOffset, pointCount, recordLength, threads,
        [&](std::size_t, std::uint64_t first, std::uint32_t) { return out + first * recordLength; },
        [](std::size_t, std::uint64_t, std::uint32_t, const std::uint8_t*) {});
}

void DecompressPoints(const LazVlr& vlr, std::span<const std::uint8_t> pointData,
                      std::uint64_t pointDataOffset, std::uint64_t pointCount, std::size_t recordLength,
                      const ChunkSink& sink, int threads)
{
    // One buffer per thread, reused chunk after chunk, so that the records are still in the cache when
    // the sink takes them. A chunk's records are bounded by the point count, which the caller has room
    // for.
    std::vector<std::vector<std::uint8_t>> buffers(std::max<std::size_t>(1, threads > 0 ? threads : 1));
    DecodeChunks(
        vlr, pointData, pointDataOffset, pointCount, recordLength, threads,
        [&](std::size_t part, std::uint64_t, std::uint32_t count) {
            std::vector<std::uint8_t>& buffer = buffers[part];
            buffer.resize(std::max(buffer.size(), static_cast<std::size_t>(count) * recordLength));
            return buffer.data();
        },
        [&](std::size_t, std::uint64_t first, std::uint32_t count, const std::uint8_t* records) {
            sink(first, count, records);
        });
}

std::vector<std::uint8_t> CompressPoints(const LazVlr& vlr, const std::uint8_t* records,
                                         std::uint64_t pointCount, std::size_t recordLength,
                                         std::uint64_t pointDataOffset, int threads)
{
    CheckRecordLength(vlr, recordLength, kWriteLazItemsError);
    if (!Chunked(vlr)) {
        if (pointCount > 0xFFFFFFFFu) {
            throw CLasException(kWriteLazItemsError, Digits(pointCount) +
                                                         " records, an unchunked stream holds at most " +
                                                         Digits(0xFFFFFFFFu));
        }
        const auto count = static_cast<std::uint32_t>(pointCount);
        return vlr.IsLayered() ? EncodeLayeredChunk(vlr.items, records, count)
                               : EncodePointwiseChunk(vlr.items, records, count);
    }
    const std::uint32_t chunkSize = vlr.chunkSize == kVariableChunkSize ? kDefaultChunkSize : vlr.chunkSize;
    const std::size_t chunkCount = static_cast<std::size_t>((pointCount + chunkSize - 1) / chunkSize);
    std::vector<std::uint32_t> counts(chunkCount);
    for (std::size_t i = 0; i < chunkCount; ++i) {
        counts[i] = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(chunkSize, pointCount - static_cast<std::uint64_t>(i) * chunkSize));
    }
    return CompressChunks(vlr, records, counts, recordLength, pointDataOffset, threads).bytes;
}

namespace {

// CompressChunks with the records of chunk i at recordsOf(i, first, count, buffer): a pointer to them,
// in buffer (the encoding thread's own) or elsewhere.
template <typename RecordsOf>
CompressedChunks EncodeChunks(const LazVlr& vlr, const RecordsOf& recordsOf,
                              std::span<const std::uint32_t> counts, std::size_t recordLength,
                              std::uint64_t pointDataOffset, int threads)
{
    CheckRecordLength(vlr, recordLength, kWriteLazItemsError);
    if (!Chunked(vlr)) {
        throw CLasException(kWriteLazItemsError, "chunks asked for an unchunked stream");
    }
    const std::size_t chunkCount = counts.size();
    std::vector<std::uint64_t> firstRecord(chunkCount);
    std::uint64_t pointCount = 0;
    for (std::size_t i = 0; i < chunkCount; ++i) {
        if (vlr.chunkSize != kVariableChunkSize && counts[i] != vlr.chunkSize && i + 1 != chunkCount) {
            throw CLasException(kWriteLazItemsError, "chunk " + Digits(i + 1) + " of " + Digits(counts[i]) +
                                                         " records, the fixed size is " +
                                                         Digits(vlr.chunkSize));
        }
        firstRecord[i] = pointCount;
        pointCount += counts[i];
    }
    std::vector<std::vector<std::uint8_t>> chunks(chunkCount);
    // Each thread a contiguous run of chunks of about the same number of records, as chunks may differ in
    // size; each chunk's bytes are its own whatever thread encodes it.
    const std::size_t parts =
        std::max<std::size_t>(1, std::min<std::size_t>(chunkCount, threads > 0 ? threads : 1));
    const auto partStart = [&](std::size_t part) {
        const std::uint64_t record = pointCount / parts * part + pointCount % parts * part / parts;
        return static_cast<std::size_t>(std::lower_bound(firstRecord.begin(), firstRecord.end(), record) -
                                        firstRecord.begin());
    };
    grid::ParallelFor(static_cast<int>(parts), parts, [&](std::size_t firstPart, std::size_t lastPart) {
        std::vector<std::uint8_t> buffer;
        for (std::size_t part = firstPart; part < lastPart; ++part) {
            const std::size_t end = part + 1 == parts ? chunkCount : partStart(part + 1);
            for (std::size_t i = partStart(part); i < end; ++i) {
                const std::uint8_t* first = recordsOf(i, firstRecord[i], counts[i], buffer);
                chunks[i] = vlr.IsLayered() ? EncodeLayeredChunk(vlr.items, first, counts[i])
                                            : EncodePointwiseChunk(vlr.items, first, counts[i]);
            }
        }
    });

    CompressedChunks result;
    result.chunkSizes.resize(chunkCount);
    std::size_t chunkBytes = 0;
    for (std::size_t i = 0; i < chunkCount; ++i) {
        result.chunkSizes[i] = chunks[i].size();
        chunkBytes += chunks[i].size();
    }
    std::vector<std::uint8_t>& bytes = result.bytes;
    bytes.resize(kTableOffsetSize);
    bytes.reserve(kTableOffsetSize + chunkBytes + kTableHeaderSize + 8 * chunkCount + 16);
    StoreLE(bytes.data(), static_cast<std::int64_t>(pointDataOffset + kTableOffsetSize + chunkBytes));
    for (std::vector<std::uint8_t>& chunk : chunks) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        chunk = {};
    }
    std::uint8_t header[kTableHeaderSize];
    StoreLE(header, std::uint32_t{0});
    StoreLE(header + 4, static_cast<std::uint32_t>(chunkCount));
    bytes.insert(bytes.end(), header, header + kTableHeaderSize);
    if (chunkCount > 0) {
        CArithmeticEncoder encoder(bytes);
        encoder.Init();
        CIntegerCompressor sizes(encoder, 32, 2);
        std::uint32_t lastCount = 0;
        std::uint32_t lastSize = 0;
        for (std::size_t i = 0; i < chunkCount; ++i) {
            if (vlr.chunkSize == kVariableChunkSize) {
                sizes.Compress(static_cast<std::int32_t>(lastCount), static_cast<std::int32_t>(counts[i]), 0);
                lastCount = counts[i];
            }
            const auto size = static_cast<std::uint32_t>(result.chunkSizes[i]);
            sizes.Compress(static_cast<std::int32_t>(lastSize), static_cast<std::int32_t>(size), 1);
            lastSize = size;
        }
        encoder.Done();
    }
    return result;
}

} // namespace

CompressedChunks CompressChunks(const LazVlr& vlr, const std::uint8_t* records,
                                std::span<const std::uint32_t> counts, std::size_t recordLength,
                                std::uint64_t pointDataOffset, int threads)
{
    return EncodeChunks(
        vlr,
        [&](std::size_t, std::uint64_t first, std::uint32_t, std::vector<std::uint8_t>&) {
            return records + first * recordLength;
        },
        counts, recordLength, pointDataOffset, threads);
}

CompressedChunks CompressChunks(const LazVlr& vlr, const ChunkRecords& source,
                                std::span<const std::uint32_t> counts, std::size_t recordLength,
                                std::uint64_t pointDataOffset, int threads)
{
    return EncodeChunks(
        vlr,
        [&](std::size_t chunk, std::uint64_t first, std::uint32_t count, std::vector<std::uint8_t>& buffer) {
            buffer.resize(std::max(buffer.size(), std::size_t{count} * recordLength));
            source(chunk, first, count, buffer.data());
            return static_cast<const std::uint8_t*>(buffer.data());
        },
        counts, recordLength, pointDataOffset, threads);
}

} // namespace plenmark::las::laz
