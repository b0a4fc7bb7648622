#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plenmark::las::laz {

// The item types of the compressed point record, as the compression VLR numbers them.
inline constexpr std::uint16_t kItemByte = 0;
inline constexpr std::uint16_t kItemPoint10 = 6;
inline constexpr std::uint16_t kItemGpsTime11 = 7;
inline constexpr std::uint16_t kItemRgb12 = 8;
inline constexpr std::uint16_t kItemWavePacket13 = 9;
inline constexpr std::uint16_t kItemPoint14 = 10;
inline constexpr std::uint16_t kItemRgb14 = 11;
inline constexpr std::uint16_t kItemRgbNir14 = 12;
inline constexpr std::uint16_t kItemWavePacket14 = 13;
inline constexpr std::uint16_t kItemByte14 = 14;

// One part of a point record: its type, its size in bytes and the version of its coder. The items of
// a record lie in the record one after the other in list order.
struct LazItem {
    std::uint16_t type = 0;
    std::uint16_t size = 0;
    std::uint16_t version = 0;

    bool operator==(const LazItem&) const = default;
};

// One point-wise chunk of count records (recordLength = sum of item sizes): the first record raw, the
// rest arithmetic-coded. Decoding reads only inside chunk (CLasException when the chunk is too short or
// an item coder is unknown) and writes count records to out. Returns the bytes the chunk took, which
// finds the next chunk when a chunk table is lost.
std::size_t DecodePointwiseChunk(const std::vector<LazItem>& items, std::span<const std::uint8_t> chunk,
                                 std::uint32_t count, std::uint8_t* out);
std::vector<std::uint8_t> EncodePointwiseChunk(const std::vector<LazItem>& items, const std::uint8_t* records,
                                               std::uint32_t count);

// Layered (LAS 1.4 formats 6-10): a layered chunk also stores its own record count; count is the one
// the chunk table (or the fixed chunk size) announces, and a chunk that says otherwise is refused.
void DecodeLayeredChunk(const std::vector<LazItem>& items, std::span<const std::uint8_t> chunk,
                        std::uint32_t count, std::uint8_t* out);
std::vector<std::uint8_t> EncodeLayeredChunk(const std::vector<LazItem>& items, const std::uint8_t* records,
                                             std::uint32_t count);

} // namespace plenmark::las::laz
