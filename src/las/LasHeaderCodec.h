#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "las/LASEvlrHeader.h"
#include "las/LASHeader.h"
#include "las/LASVlrHeader.h"

namespace plenmark::las {

// The LAS header and the VLR and EVLR headers in their file layout and back. Each Decode is the mirror
// image of its Encode: both walk the same list of fields in file order. Nothing here checks that the
// values agree with each other or with the file; the reader and the writer do.

inline constexpr std::size_t kShortHeaderFields = 227;              // up to min Z: versions 1.0 to 1.2
inline constexpr std::size_t kLongHeaderFields = 235;               // with the start of waveform data: 1.3
inline constexpr std::size_t kLas14HeaderFields = kLas14HeaderSize; // with the EVLRs and 64-bit counts: 1.4
inline constexpr std::size_t kHeaderSizeOffset = 94;
inline constexpr std::size_t kVlrHeaderSize = 54;
inline constexpr std::size_t kVlrLengthOffset = 20;
inline constexpr std::size_t kEvlrHeaderSize = 60;
inline constexpr std::size_t kEvlrLengthOffset = 20;
// The point format byte of a LAZ file: the format in the low bits, compression in the top two.
inline constexpr std::uint8_t kCompressionBits = 0xC0;
inline constexpr std::uint8_t kCompressedBit = 0x80;

// Bytes at the start of the header that hold the fields of the struct: 227 for versions 1.0 to 1.2 and
// for any header too short for the start of waveform data, 375 for a 1.4 header that holds the 1.4
// fields, 235 otherwise. The rest of the header size is kept as extraBytes.
std::size_t HeaderFieldsLength(const LASHeader& header);

// The header as header-size bytes in the file layout.
std::vector<std::uint8_t> EncodeHeader(const LASHeader& header);
// The header from bytes in the file layout. The header size they give (at offset 94) must be 227 or
// more, and bytes must hold at least that many. The format byte is taken as it stands.
LASHeader DecodeHeader(std::span<const std::uint8_t> bytes);

// True when the header carries the VLR mark: no VLRs in the file, but bytes between the header and the
// point data, kept as one opaque VLR with the signature's first byte 'V'.
bool IsMarked(const LASHeader& header);

// One VLR header, 54 bytes from bytes; blockOffset stays 0, byteCount counts the data after it too.
LASVlrHeader DecodeVlrHeader(const std::uint8_t* bytes);
// The 54 bytes of vlr's header into bytes, the reserved field 0; user ID and description cut to their
// 16 and 32 bytes.
void EncodeVlrHeader(const LASVlrHeader& vlr, std::uint8_t* bytes);

// One EVLR header, 60 bytes from bytes; blockOffset stays 0.
LASEvlrHeader DecodeEvlrHeader(const std::uint8_t* bytes);
// The 60 bytes of evlr's header into bytes, as EncodeVlrHeader.
void EncodeEvlrHeader(const LASEvlrHeader& evlr, std::uint8_t* bytes);

} // namespace plenmark::las
