#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plenmark::las {

// What the system shows of one extended VLR (LAS 1.4, after the point data): where it lies in the
// EVLR block and the fields of its 60-byte header. The content after the header is never decoded.
struct LASEvlrHeader {
    std::size_t blockOffset = 0;               // offset of the EVLR's header within the EVLR block
    std::string userId;                        // up to the first NUL of the 16 bytes at 2
    std::uint16_t recordId = 0;                // at 18
    std::uint64_t recordLengthAfterHeader = 0; // at 20
    std::string description;                   // up to the first NUL of the 32 bytes at 28
};

} // namespace plenmark::las
