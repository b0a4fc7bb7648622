#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "grid/WorkOptions.h"
#include "view/CBitmapEx.h"

namespace plenmark::view {

// A small PNG writer for the view's bitmaps: 8-bit RGB, each row with the PNG filter that suits it, the
// image data deflated by zlib at a fixed level and strategy, so that a bitmap always gives the same bytes
// (for a given zlib) whatever the thread count.

// CRC-32 (ISO 3309, as PNG chunks use it), continuing from crc (0 to start).
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);
// Adler-32 (as the zlib stream uses it), continuing from adler (1 to start).
std::uint32_t Adler32(const std::uint8_t* data, std::size_t size, std::uint32_t adler = 1);

// The bitmap as a PNG file image, top row first (the bitmap's last row in memory), its rows filtered on
// up to threads threads and compressed in one stream; every thread count gives the same bytes. Throws
// CCoreException for an empty bitmap, which PNG can't hold.
std::vector<std::uint8_t> EncodePng(const CBitmapEx& bitmap, int threads = 1);

// Writes EncodePng(bitmap) to path through a temporary file that replaces path only when complete.
// Throws CCoreException when the file can't be written; work.progress may cancel just before the target
// changes; the rows are filtered on work.threads threads.
void WritePng(const CBitmapEx& bitmap, const std::string& path, const grid::WorkOptions& work = {});

} // namespace plenmark::view
