#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "las/laz/LazChunk.h"

namespace plenmark::las::laz {

// The VLR that makes a LAS file a LAZ file: its user id and record id, and what it announces.
inline constexpr const char* kLazVlrUserId = "laszip encoded";
inline constexpr std::uint16_t kLazVlrRecordId = 22204;

inline constexpr std::uint16_t kCompressorPointwise = 1;        // one stream, no chunks
inline constexpr std::uint16_t kCompressorPointwiseChunked = 2; // formats 0-5
inline constexpr std::uint16_t kCompressorLayeredChunked = 3;   // formats 6-10
inline constexpr std::uint32_t kVariableChunkSize = 0xFFFFFFFFu;
inline constexpr std::uint32_t kDefaultChunkSize = 50000;

struct LazVlr {
    std::uint16_t compressor = kCompressorPointwiseChunked;
    std::uint16_t coder = 0; // 0: arithmetic, the only one
    // The version of the writing software; what a reader needs is in the compressor and the items.
    std::uint8_t versionMajor = 3;
    std::uint8_t versionMinor = 4;
    std::uint16_t versionRevision = 3;
    std::uint32_t options = 0;
    std::uint32_t chunkSize = kDefaultChunkSize; // records per chunk, kVariableChunkSize when each differs
    std::int64_t specialEvlrCount = -1;
    std::int64_t specialEvlrOffset = -1;
    std::vector<LazItem> items;

    // Reads a VLR payload and checks it against the header: its size, a compressor and coder this codec
    // knows, and an item list that is exactly the point format's items (plus the extra bytes) summing to
    // recordLength. pointFormat is the header's format without the compression bit. Throws CLasException.
    static LazVlr Parse(std::span<const std::uint8_t> payload, int pointFormat, std::size_t recordLength);
    std::vector<std::uint8_t> Serialize() const;

    std::size_t RecordLength() const;
    bool IsLayered() const { return compressor == kCompressorLayeredChunked; }

    bool operator==(const LazVlr&) const = default;
};

// The items of a point format and record length as this codec writes them: point-wise version 2 for
// formats 0-5, layered version 3 for 6-10, the bytes beyond the format's own as one extra-bytes item.
// Throws CLasException(kWriteLazItemsError) for an unknown format or a record shorter than it.
std::vector<LazItem> ItemsForFormat(int pointFormat, std::size_t recordLength);

// The VLR our writer puts in a LAZ file of that format and record length.
LazVlr VlrForFormat(int pointFormat, std::size_t recordLength, std::uint32_t chunkSize = kDefaultChunkSize);

} // namespace plenmark::las::laz
