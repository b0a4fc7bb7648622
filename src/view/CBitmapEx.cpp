#include "view/CBitmapEx.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "grid/CCoreException.h"

namespace plenmark::view {

namespace {

constexpr std::uint32_t kHeadersSize = 54;

} // namespace

void CBitmapEx::Create(int width, int height)
{
    m_pixels.clear();
    m_pixels.shrink_to_fit();
    width = std::max(width, 0);
    height = std::max(height, 0);

    // The file size field must hold the image and both headers.
    const std::int64_t imageSize = std::int64_t{kBytesPerPixel} * width * height;
    if (imageSize > std::numeric_limits<std::int32_t>::max() - std::int64_t{kHeadersSize}) {
        throw grid::CCoreException("The picture of " + std::to_string(width) + " x " +
                                   std::to_string(height) + " pixels is too large for a 32-bit bitmap.");
    }

    m_pitch = kBytesPerPixel * width;
    m_bytesPerPixel = kBytesPerPixel;
    m_imageSize = static_cast<int>(imageSize);

    m_fileHeader = BitmapFileHeader{};
    m_fileHeader.type = 0x4D42; // "BM" in file byte order
    m_fileHeader.size = static_cast<std::uint32_t>(m_imageSize) + kHeadersSize;
    m_fileHeader.offBits = kHeadersSize;

    m_infoHeader = BitmapInfoHeader{};
    m_infoHeader.size = 40;
    m_infoHeader.width = width;
    m_infoHeader.height = height;
    m_infoHeader.planes = 1;
    m_infoHeader.bitCount = 32;
    m_infoHeader.compression = 0;
    m_colourTable = 0;

    m_pixels.assign(static_cast<std::size_t>(m_imageSize), 0);
}

} // namespace plenmark::view
