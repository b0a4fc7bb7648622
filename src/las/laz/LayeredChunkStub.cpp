// Stands in for the layered scheme until its coder lands in LayeredChunk.cpp.
#include "las/CLasException.h"
#include "las/laz/LazChunk.h"

namespace plenmark::las::laz {

void DecodeLayeredChunk(const std::vector<LazItem>&, std::span<const std::uint8_t>, std::uint32_t,
                        std::uint8_t*)
{
    throw CLasException(kReadLazUnsupportedError);
}

std::vector<std::uint8_t> EncodeLayeredChunk(const std::vector<LazItem>&, const std::uint8_t*, std::uint32_t)
{
    throw CLasException(kReadLazUnsupportedError);
}

} // namespace plenmark::las::laz
