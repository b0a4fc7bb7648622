#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "las/laz/LazVlr.h"

namespace plenmark::las::laz {

// The compressed point data of a LAZ file: pointData are the file's bytes from the header's offset to
// point data (pointDataOffset, which the chunk table's position is counted from) to the end of the
// file: the chunk table's position, the chunks, then the chunk table.

// Checks, before even the compressed data are read, that pointCount records of recordLength bytes can
// come out of pointDataSize bytes of compressed data at pointDataOffset: whatever wrote them, each record
// after a chunk's raw first one takes a fraction of a byte that the coder's models bound from below.
// Throws CLasException(kReadLazPointCountError) naming the count claimed and the most the bytes can hold.
void CheckPointCountFits(const LazVlr& vlr, std::uint64_t pointDataSize, std::uint64_t pointDataOffset,
                         std::uint64_t pointCount, std::size_t recordLength);

// Checks, before anything is allocated, that pointCount records of recordLength bytes can come out of
// pointData: the chunk table (or, when it is lost and chunks have a fixed size, the bytes present) must
// hold that many records. Throws CLasException saying what does not fit. Returns the number of chunks.
std::uint64_t CheckPointCount(const LazVlr& vlr, std::span<const std::uint8_t> pointData,
                              std::uint64_t pointDataOffset, std::uint64_t pointCount,
                              std::size_t recordLength);

// Decodes pointCount records into out (pointCount * recordLength bytes) on threads threads, each
// decoding a fixed run of chunks; the records are the same for every thread count. A lost or damaged
// chunk table is rebuilt by decoding the chunks one after the other when they have a fixed size. Throws
// CLasException for damaged data; never reads outside pointData.
void DecompressPoints(const LazVlr& vlr, std::span<const std::uint8_t> pointData,
                      std::uint64_t pointDataOffset, std::uint64_t pointCount, std::size_t recordLength,
                      std::uint8_t* out, int threads);

// Takes the records of one decoded chunk: count records of recordLength bytes, records first ..
// first + count - 1 of the point data, valid during the call only.
using ChunkSink = std::function<void(std::uint64_t first, std::uint32_t count, const std::uint8_t* records)>;

// DecompressPoints with every chunk decoded into a buffer of its thread and handed to sink there, once
// per chunk, rather than into one array of every record: sink runs on threads threads at once, for
// disjoint ranges that together cover every record when no exception is thrown.
void DecompressPoints(const LazVlr& vlr, std::span<const std::uint8_t> pointData,
                      std::uint64_t pointDataOffset, std::uint64_t pointCount, std::size_t recordLength,
                      const ChunkSink& sink, int threads);

// The point data bytes of pointCount records for a file whose points start at pointDataOffset, chunks
// encoded on threads threads; the bytes are the same for every thread count. A VLR of variable chunk
// size gets chunks of kDefaultChunkSize records.
std::vector<std::uint8_t> CompressPoints(const LazVlr& vlr, const std::uint8_t* records,
                                         std::uint64_t pointCount, std::size_t recordLength,
                                         std::uint64_t pointDataOffset, int threads);

// The point data bytes of chunks of the given record counts, the records of chunk i following those of
// chunk i - 1, and the bytes each chunk took (in the data, after the 8 bytes of the table's position). A
// VLR of fixed chunk size takes only that count, the last chunk aside. The bytes are the same for every
// thread count; CompressPoints gives the same for its chunks.
struct CompressedChunks {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> chunkSizes;
};
CompressedChunks CompressChunks(const LazVlr& vlr, const std::uint8_t* records,
                                std::span<const std::uint32_t> counts, std::size_t recordLength,
                                std::uint64_t pointDataOffset, int threads);

// The same with the records of each chunk made by source on the thread that encodes it, into a buffer of
// that thread: chunk (its index), first (its first record's index) and count (its records), the records
// to go to records. source runs on up to threads threads at once, once per chunk.
using ChunkRecords =
    std::function<void(std::size_t chunk, std::uint64_t first, std::uint32_t count, std::uint8_t* records)>;
CompressedChunks CompressChunks(const LazVlr& vlr, const ChunkRecords& source,
                                std::span<const std::uint32_t> counts, std::size_t recordLength,
                                std::uint64_t pointDataOffset, int threads);

} // namespace plenmark::las::laz
