#include "view/PngEncoder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ostream>
#include <string>

#include "grid/CCoreException.h"
#include "grid/ReplacingFile.h"

namespace plenmark::view {

namespace {

constexpr std::size_t kStoredBlockMax = 65535;
// IDAT chunks are cut at this size; readers join them, and chunk lengths stay far below 2^31.
constexpr std::size_t kIdatChunkMax = std::size_t{1} << 20;

const std::array<std::uint32_t, 256>& CrcTable()
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    return table;
}

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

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

// The filtered scanlines: each row is a filter byte 0 followed by R, G, B per pixel, top row first.
std::vector<std::uint8_t> Scanlines(const CBitmapEx& bitmap)
{
    const int width = bitmap.GetWidth();
    const int height = bitmap.GetHeight();
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
    for (int row = height - 1; row >= 0; --row) {
        raw.push_back(0);
        for (int column = 0; column < width; ++column) {
            const std::uint32_t pixel = bitmap.GetPixel(row, column);
            raw.push_back(static_cast<std::uint8_t>(pixel >> 16));
            raw.push_back(static_cast<std::uint8_t>(pixel >> 8));
            raw.push_back(static_cast<std::uint8_t>(pixel));
        }
    }
    return raw;
}

// A zlib stream of stored deflate blocks.
std::vector<std::uint8_t> StoredZlib(const std::vector<std::uint8_t>& raw)
{
    std::vector<std::uint8_t> out;
    out.reserve(raw.size() + raw.size() / kStoredBlockMax * 5 + 16);
    out.push_back(0x78); // deflate, 32 KiB window
    out.push_back(0x01); // no dictionary; (0x78 * 256 + 0x01) is a multiple of 31
    std::size_t offset = 0;
    do {
        const std::size_t length = std::min(kStoredBlockMax, raw.size() - offset);
        const bool last = offset + length == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(length));
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(~length));
        out.push_back(static_cast<std::uint8_t>(~length >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                   raw.begin() + static_cast<std::ptrdiff_t>(offset + length));
        offset += length;
    } while (offset < raw.size());
    PutBigEndian32(out, Adler32(raw.data(), raw.size()));
    return out;
}

} // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc)
{
    const auto& table = CrcTable();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    }
    return ~crc;
}

std::uint32_t Adler32(const std::uint8_t* data, std::size_t size, std::uint32_t adler)
{
    constexpr std::uint32_t kModulus = 65521;
    // 5552 bytes is the longest run whose sums can't overflow 32 bits before the reduction.
    constexpr std::size_t kRun = 5552;
    std::uint32_t a = adler & 0xFFFFu;
    std::uint32_t b = adler >> 16;
    while (size > 0) {
        const std::size_t run = std::min(size, kRun);
        for (std::size_t i = 0; i < run; ++i) {
            a += data[i];
            b += a;
        }
        a %= kModulus;
        b %= kModulus;
        data += run;
        size -= run;
    }
    return b << 16 | a;
}

std::vector<std::uint8_t> EncodePng(const CBitmapEx& bitmap)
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
    const std::vector<std::uint8_t> zlib = StoredZlib(Scanlines(bitmap));
    for (std::size_t offset = 0; offset < zlib.size(); offset += kIdatChunkMax) {
        PutChunk(png, "IDAT", zlib.data() + offset, std::min(kIdatChunkMax, zlib.size() - offset));
    }
    PutChunk(png, "IEND", {});
    return png;
}

void WritePng(const CBitmapEx& bitmap, const std::string& path, const grid::WorkOptions& work)
{
    const std::vector<std::uint8_t> png = EncodePng(bitmap);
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
