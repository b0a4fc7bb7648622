#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plenmark::las {

// What the system shows of one VLR: where it lies in the VLR block and the fields of its 54-byte
// header. The content after the header is never decoded.
struct LASVlrHeader {
    std::size_t blockOffset = 0; // offset of the VLR's header within the VLR block
    // True for the bytes kept under the VLR mark (a file with no VLRs but bytes before its points):
    // they have no VLR header, and only byteCount is meaningful.
    bool opaque = false;
    std::size_t byteCount = 0;                 // 54 + recordLengthAfterHeader, or the opaque bytes held
    std::string userId;                        // up to the first NUL of the 16 bytes at 2
    std::uint16_t recordId = 0;                // at 18
    std::uint16_t recordLengthAfterHeader = 0; // at 20
    std::string description;                   // up to the first NUL of the 32 bytes at 22
};

} // namespace plenmark::las
