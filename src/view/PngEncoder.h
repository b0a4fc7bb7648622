#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "grid/WorkOptions.h"
#include "view/CBitmapEx.h"

namespace plenmark::view {

// A minimal PNG writer for the view's bitmaps: 8-bit RGB, no filtering, the image data in stored
// (uncompressed) deflate blocks. Large but exact and dependency-free; any PNG reader opens it.

// CRC-32 (ISO 3309, as PNG chunks use it), continuing from crc (0 to start).
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);
// Adler-32 (as the zlib stream uses it), continuing from adler (1 to start).
std::uint32_t Adler32(const std::uint8_t* data, std::size_t size, std::uint32_t adler = 1);

// The bitmap as a PNG file image, top row first (the bitmap's last row in memory). Throws
// CCoreException for an empty bitmap, which PNG can't hold.
std::vector<std::uint8_t> EncodePng(const CBitmapEx& bitmap);

// Writes EncodePng(bitmap) to path through a temporary file that replaces path only when complete.
// Throws CCoreException when the file can't be written; work.progress may cancel just before the target
// changes. One thread writes.
void WritePng(const CBitmapEx& bitmap, const std::string& path, const grid::WorkOptions& work = {});

} // namespace plenmark::view
