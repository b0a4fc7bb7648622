#include "las/laz/LazCodec.h"

#include <algorithm>
#include <optional>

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
// Every record codes several symbols of models with 33 or more symbols, none of which a model gives a
// probability above 1 - 2^-10, so valid data hold far fewer records than this per byte.
constexpr std::uint64_t kMaxRecordsPerByte = 4096;

// Where each chunk lies in the point data and how many records it holds.
struct Chunk {
    std::uint64_t start = 0; // from the start of the point data
    std::uint64_t size = 0;
    std::uint32_t count = 0;
};

// The chunks of the table, or the text of what is wrong with the table.
struct TableResult {
    std::vector<Chunk> chunks;
    const char* error = nullptr;
};

void CheckRecordLength(const LazVlr& vlr, std::size_t recordLength, const char* error)
{
    if (vlr.items.empty() || vlr.RecordLength() != recordLength) {
        throw CLasException(error);
    }
}

bool Chunked(const LazVlr& vlr) { return vlr.compressor != kCompressorPointwise; }

// Reads the chunk table the first 8 bytes point at. Every count and size is checked against the bytes
// present before anything of that size is allocated.
TableResult ReadChunkTable(const LazVlr& vlr, std::span<const std::uint8_t> data, std::uint64_t dataOffset,
                           std::size_t recordLength)
{
    TableResult result;
    std::int64_t position = LoadLE<std::int64_t>(data.data());
    if (position == -1) {
        // A writer that could not go back stores the table's position in the last 8 bytes.
        if (data.size() < kTableOffsetSize + 8) {
            result.error = kReadLazChunkTableOutsideError;
            return result;
        }
        position = LoadLE<std::int64_t>(data.data() + data.size() - 8);
    }
    const std::uint64_t absolute = static_cast<std::uint64_t>(position);
    if (position < 0 || absolute < dataOffset + kTableOffsetSize || absolute - dataOffset > data.size() ||
        data.size() - (absolute - dataOffset) < kTableHeaderSize) {
        result.error = kReadLazChunkTableOutsideError;
        return result;
    }
    const std::uint64_t tableStart = absolute - dataOffset;
    const std::uint8_t* table = data.data() + tableStart;
    const std::uint32_t version = LoadLE<std::uint32_t>(table);
    const std::uint32_t chunkCount = LoadLE<std::uint32_t>(table + 4);
    // Each chunk holds at least its raw first record.
    if (version != 0 || chunkCount > (tableStart - kTableOffsetSize) / recordLength) {
        result.error = kReadLazChunkTableError;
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
    } catch (const CLasException&) {
        result.chunks.clear();
        result.error = kReadLazChunkTableOutsideError;
        return result;
    }
    std::uint64_t start = kTableOffsetSize;
    for (Chunk& chunk : result.chunks) {
        chunk.start = start;
        if (chunk.size > tableStart - start) {
            result.chunks.clear();
            result.error = kReadLazChunkTableError;
            return result;
        }
        start += chunk.size;
    }
    return result;
}

// Fills in the counts of fixed-size chunks and checks that the chunks hold exactly pointCount records.
void CheckCounts(const LazVlr& vlr, std::vector<Chunk>& chunks, std::uint64_t pointCount)
{
    if (vlr.chunkSize == kVariableChunkSize) {
        std::uint64_t total = 0;
        for (const Chunk& chunk : chunks) {
            if (chunk.count == 0) {
                throw CLasException(kReadLazChunkTableError);
            }
            total += chunk.count;
        }
        if (total != pointCount) {
            throw CLasException(kReadLazPointCountError);
        }
        return;
    }
    const std::uint64_t expected = (pointCount + vlr.chunkSize - 1) / vlr.chunkSize;
    if (chunks.size() != expected) {
        throw CLasException(kReadLazPointCountError);
    }
    std::uint64_t left = pointCount;
    for (Chunk& chunk : chunks) {
        chunk.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, vlr.chunkSize));
        left -= chunk.count;
    }
}

// With the table lost, fixed-size chunks can still be found one after the other; pointCount is then
// bounded by the chunks that fit in the bytes present.
void CheckScannable(const LazVlr& vlr, std::span<const std::uint8_t> data, std::uint64_t pointCount,
                    std::size_t recordLength, const char* tableError)
{
    if (vlr.chunkSize == kVariableChunkSize || vlr.IsLayered()) {
        throw CLasException(tableError);
    }
    const std::uint64_t chunks = (pointCount + vlr.chunkSize - 1) / vlr.chunkSize;
    if (chunks > (data.size() - kTableOffsetSize) / recordLength) {
        throw CLasException(kReadLazPointCountError);
    }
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
    if (pointCount / kMaxRecordsPerByte > data.size()) {
        throw CLasException(kReadLazPointCountError);
    }
    if (!Chunked(vlr)) {
        if (pointCount > 0xFFFFFFFFu || data.size() / recordLength == 0) {
            throw CLasException(kReadLazPointCountError);
        }
        return std::vector<Chunk>{Chunk{0, data.size(), static_cast<std::uint32_t>(pointCount)}};
    }
    if (data.size() < kTableOffsetSize) {
        throw CLasException(kReadLazChunkCutError);
    }
    TableResult table = ReadChunkTable(vlr, data, dataOffset, recordLength);
    if (table.error != nullptr) {
        CheckScannable(vlr, data, pointCount, recordLength, table.error);
        return std::nullopt;
    }
    CheckCounts(vlr, table.chunks, pointCount);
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
        std::uint64_t position = kTableOffsetSize;
        std::uint64_t first = 0;
        while (first < pointCount) {
            const std::uint32_t count =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(pointCount - first, vlr.chunkSize));
            std::uint8_t* records = place(std::size_t{0}, first, count);
            position += DecodeChunk(vlr, pointData.subspan(position), count, records);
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
        DecodeChunk(vlr, pointData.subspan(chunk.start, chunk.size), chunk.count, records);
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
    const auto encode = [&](const std::uint8_t* first, std::uint32_t count) {
        return vlr.IsLayered() ? EncodeLayeredChunk(vlr.items, first, count)
                               : EncodePointwiseChunk(vlr.items, first, count);
    };
    if (!Chunked(vlr)) {
        if (pointCount > 0xFFFFFFFFu) {
            throw CLasException(kWriteLazItemsError);
        }
        return encode(records, static_cast<std::uint32_t>(pointCount));
    }
    const std::uint32_t chunkSize = vlr.chunkSize == kVariableChunkSize ? kDefaultChunkSize : vlr.chunkSize;
    const std::size_t chunkCount = static_cast<std::size_t>((pointCount + chunkSize - 1) / chunkSize);
    std::vector<std::vector<std::uint8_t>> chunks(chunkCount);
    RunPartitioned(chunkCount, threads, [&](std::size_t i, std::size_t) {
        const std::uint64_t first = static_cast<std::uint64_t>(i) * chunkSize;
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunkSize, pointCount - first));
        chunks[i] = encode(records + first * recordLength, count);
    });

    std::size_t chunkBytes = 0;
    for (const std::vector<std::uint8_t>& chunk : chunks) {
        chunkBytes += chunk.size();
    }
    std::vector<std::uint8_t> bytes(kTableOffsetSize);
    bytes.reserve(kTableOffsetSize + chunkBytes + kTableHeaderSize + 8 * chunkCount + 16);
    StoreLE(bytes.data(), static_cast<std::int64_t>(pointDataOffset + kTableOffsetSize + chunkBytes));
    for (const std::vector<std::uint8_t>& chunk : chunks) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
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
                const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                    chunkSize, pointCount - static_cast<std::uint64_t>(i) * chunkSize));
                sizes.Compress(static_cast<std::int32_t>(lastCount), static_cast<std::int32_t>(count), 0);
                lastCount = count;
            }
            const auto size = static_cast<std::uint32_t>(chunks[i].size());
            sizes.Compress(static_cast<std::int32_t>(lastSize), static_cast<std::int32_t>(size), 1);
            lastSize = size;
        }
        encoder.Done();
    }
    return bytes;
}

} // namespace plenmark::las::laz
