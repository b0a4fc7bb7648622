#include "view/PngEncoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ostream>
#include <string>

#include "grid/CCoreException.h"
#include "grid/ParallelFor.h"
#include "grid/ReplacingFile.h"

namespace plenmark::view {

namespace {

// IDAT chunks are cut at this size; readers join them, and chunk lengths stay far below 2^31.
constexpr std::size_t kIdatChunkMax = std::size_t{1} << 20;
constexpr int kBytesPerPngPixel = 3;
// The compression is fixed, so that a picture always gives the same bytes: zlib's default level (level 9
// costs six times the instructions for 2 % less), the strategy for filtered rows that libpng takes too,
// the largest window and memory level.
constexpr int kDeflateLevel = 6;
constexpr int kDeflateStrategy = Z_FILTERED;
constexpr int kDeflateWindowBits = 15;
constexpr int kDeflateMemoryLevel = 9;

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The length field counts the data alone, while the CRC covers type and data but not the length.
// The type array has 5 elements for the literal's closing zero, and only 4 are copied. typeStart
// is an index because the inserts can move the vector's storage.
void PutChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data,
              std::size_t size)
{
    PutBigEndian32(out, static_cast<std::uint32_t>(size));
    const std::size_t typeStart = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    PutBigEndian32(out, Crc32(out.data() + typeStart, out.size() - typeStart));
}

void PutChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::vector<std::uint8_t>& data)
{
    PutChunk(out, type, data.data(), data.size());
}

// One row's R, G, B bytes, the row-th from the top.
void RowBytes(const CBitmapEx& bitmap, int line, std::uint8_t* out)
{
    const int row = bitmap.GetHeight() - 1 - line;
    for (int column = 0; column < bitmap.GetWidth(); ++column) {
        const std::uint32_t pixel = bitmap.GetPixel(row, column);
        *out++ = static_cast<std::uint8_t>(pixel >> 16);
        *out++ = static_cast<std::uint8_t>(pixel >> 8);
        *out++ = static_cast<std::uint8_t>(pixel);
    }
}

std::uint8_t Paeth(int left, int up, int upLeft)
{
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left);
    const int toUp = std::abs(estimate - up);
    const int toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) {
        return static_cast<std::uint8_t>(left);
    }
    return static_cast<std::uint8_t>(toUp <= toUpLeft ? up : upLeft);
}

// The row filtered with PNG filter type (0 none, 1 sub, 2 up, 3 average, 4 Paeth) into out, after the
// filter byte; above is the unfiltered row above it, zeros for the top row.
void FilterRow(int type, const std::uint8_t* row, const std::uint8_t* above, std::size_t length,
               std::uint8_t* out)
{
    for (std::size_t i = 0; i < length; ++i) {
        const int left = i >= kBytesPerPngPixel ? row[i - kBytesPerPngPixel] : 0;
        const int up = above[i];
        const int upLeft = i >= kBytesPerPngPixel ? above[i - kBytesPerPngPixel] : 0;
        int predicted = 0;
        switch (type) {
        case 1:
            predicted = left;
            break;
        case 2:
            predicted = up;
            break;
        case 3:
            predicted = (left + up) / 2;
            break;
        case 4:
            predicted = Paeth(left, up, upLeft);
            break;
        default:
            break;
        }
        out[i] = static_cast<std::uint8_t>(row[i] - predicted);
    }
}

// The filtered scanlines, top row first: each row a filter byte and its filtered R, G, B bytes. Each row
// takes the filter whose bytes, read as signed, sum to the least magnitude (the usual heuristic): it
// depends on the row and the one above alone, so rows are filtered on threads with the same result.
std::vector<std::uint8_t> FilteredScanlines(const CBitmapEx& bitmap, int threads)
{
    const std::size_t length = static_cast<std::size_t>(bitmap.GetWidth()) * kBytesPerPngPixel;
    const std::size_t height = static_cast<std::size_t>(bitmap.GetHeight());
    std::vector<std::uint8_t> filtered(height * (1 + length));
    grid::ParallelFor(threads, height, [&](std::size_t begin, std::size_t end) {
        std::vector<std::uint8_t> above(length, 0);
        std::vector<std::uint8_t> row(length);
        std::vector<std::uint8_t> trial(length);
        if (begin > 0) {
            RowBytes(bitmap, static_cast<int>(begin - 1), above.data());
        }
        for (std::size_t line = begin; line < end; ++line) {
            RowBytes(bitmap, static_cast<int>(line), row.data());
            std::uint8_t* const out = filtered.data() + line * (1 + length);
            unsigned long long best = ULLONG_MAX;
            for (int type = 0; type <= 4; ++type) {
                FilterRow(type, row.data(), above.data(), length, trial.data());
                unsigned long long cost = 0;
                for (const std::uint8_t byte : trial) {
                    cost += static_cast<unsigned long long>(
                        std::abs(static_cast<int>(static_cast<std::int8_t>(byte))));
                }
                if (cost < best) {
                    best = cost;
                    out[0] = static_cast<std::uint8_t>(type);
                    std::copy(trial.begin(), trial.end(), out + 1);
                }
            }
            above.swap(row);
        }
    });
    return filtered;
}

[[noreturn]] void ThrowZlibFailure(const char* step, int code)
{
    throw grid::CCoreException(std::string("The PNG image data could not be compressed: zlib's ") + step +
                               " returned " + std::to_string(code) + ".");
}

// The scanlines as one zlib stream, deflated at the fixed level and strategy in one pass.
std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& raw)
{
    z_stream stream{};
    int code = deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, kDeflateWindowBits, kDeflateMemoryLevel,
                            kDeflateStrategy);
    if (code != Z_OK) {
        ThrowZlibFailure("deflateInit2", code);
    }
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(raw.size())));
    stream.next_in = const_cast<Bytef*>(raw.data());
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    code = deflate(&stream, Z_FINISH);
    const std::size_t produced = stream.total_out;
    deflateEnd(&stream);
    if (code != Z_STREAM_END) {
        ThrowZlibFailure("deflate", code);
    }
    out.resize(produced);
    return out;
}

} // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc)
{
    // zlib takes at most UINT_MAX bytes per call.
    while (size > 0) {
        const auto run = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
        crc = static_cast<std::uint32_t>(::crc32(crc, data, run));
        data += run;
        size -= run;
    }
    return crc;
}

std::uint32_t Adler32(const std::uint8_t* data, std::size_t size, std::uint32_t adler)
{
    while (size > 0) {
        const auto run = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
        adler = static_cast<std::uint32_t>(::adler32(adler, data, run));
        data += run;
        size -= run;
    }
    return adler;
}

std::vector<std::uint8_t> EncodePng(const CBitmapEx& bitmap, int threads)
{
    if (bitmap.GetWidth() <= 0 || bitmap.GetHeight() <= 0) {
        throw grid::CCoreException("A picture of " + std::to_string(bitmap.GetWidth()) + " x " +
                                   std::to_string(bitmap.GetHeight()) +
                                   " pixels can't be saved as PNG: both sizes must be at least 1.");
    }
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

    std::vector<std::uint8_t> header;
    PutBigEndian32(header, static_cast<std::uint32_t>(bitmap.GetWidth()));
    PutBigEndian32(header, static_cast<std::uint32_t>(bitmap.GetHeight()));
    header.push_back(8); // bits per channel
    header.push_back(2); // colour type: RGB
    header.push_back(0); // compression: deflate
    header.push_back(0); // filter method 0
    header.push_back(0); // no interlace
    PutChunk(png, "IHDR", header);
    const std::vector<std::uint8_t> zlib = Deflate(FilteredScanlines(bitmap, threads));
    for (std::size_t offset = 0; offset < zlib.size(); offset += kIdatChunkMax) {
        PutChunk(png, "IDAT", zlib.data() + offset, std::min(kIdatChunkMax, zlib.size() - offset));
    }
    PutChunk(png, "IEND", {});
    return png;
}

void WritePng(const CBitmapEx& bitmap, const std::string& path, const grid::WorkOptions& work)
{
    const std::vector<std::uint8_t> png = EncodePng(bitmap, work.threads);
    grid::CReplacingFile file(path);
    errno = 0;
    file.Stream().write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!file.Stream()) {
        throw grid::CCoreException(
            grid::WithSystemReason("The file " + path + " could not be written completely.", errno));
    }
    file.Commit(work.progress);
}

} // namespace plenmark::view
