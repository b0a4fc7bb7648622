/*
 * Tests the PNG encoder with a small independent reader instead of stored reference files.
 * DecodeStoredPng undoes the container layer by layer, chunks, zlib stream, then stored blocks,
 * and hands back raw scanlines to compare with the source bitmap. It relies on Crc32 and Adler32
 * from the encoder's own header, which is why a separate test pins those to known values.
 */
#include "view/PngEncoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "grid/CCoreException.h"

namespace plenmark::view {
namespace {

std::uint32_t BigEndian32(const std::uint8_t* p)
{
    // The casts come before the shifts because a byte is promoted to signed int, where 0x80 << 24
    // would not fit.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Reads back what EncodePng writes: checks every chunk's CRC, joins the IDAT chunks, unpacks the stored
// deflate blocks and checks the Adler-32; returns the scanlines.
std::vector<std::uint8_t> DecodeStoredPng(const std::vector<std::uint8_t>& png, std::uint32_t& width,
                                          std::uint32_t& height)
{
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_EQ(std::memcmp(png.data(), signature, 8), 0);
    std::vector<std::uint8_t> zlib;
    std::size_t at = 8;
    std::string order;
    while (at < png.size()) {
        const std::uint32_t length = BigEndian32(&png[at]);
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        // A chunk is length, type, data, CRC. The CRC covers type and data but not the length
        // field, hence length + 4 bytes from at + 4.
        EXPECT_EQ(BigEndian32(&png[at + 8 + length]), Crc32(&png[at + 4], length + 4)) << type;
        if (type == "IHDR") {
            width = BigEndian32(&png[at + 8]);
            height = BigEndian32(&png[at + 12]);
            // Bit depth 8 and colour type 2: three bytes of RGB per pixel, no palette and no
            // alpha.
            EXPECT_EQ(png[at + 16], 8);
            EXPECT_EQ(png[at + 17], 2);
        } else if (type == "IDAT") {
            zlib.insert(zlib.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        }
        // Notes the second letter of the type and folds repeats, so any number of adjacent IDAT
        // chunks gives one D. Another chunk between them would break the expected "HDE".
        if (order.empty() || order.back() != type[1]) {
            order += type[1];
        }
        at += 12 + length;
    }
    EXPECT_EQ(order, "HDE"); // IHDR, IDAT..., IEND
    // The two zlib header bytes, read as a big-endian number, must be a multiple of 31.
    EXPECT_EQ((zlib[0] * 256 + zlib[1]) % 31, 0);
    std::vector<std::uint8_t> raw;
    // Skips the zlib header. Each stored block then has one header byte, a little-endian length,
    // its complement and the data, so p moves on by 5 + length.
    std::size_t p = 2;
    bool last = false;
    while (!last) {
        last = (zlib[p] & 1) != 0;
        EXPECT_EQ(zlib[p] & 6, 0); // stored
        const unsigned length = zlib[p + 1] | zlib[p + 2] << 8;
        const unsigned inverse = zlib[p + 3] | zlib[p + 4] << 8;
        EXPECT_EQ(length ^ 0xFFFFu, inverse);
        raw.insert(raw.end(), zlib.begin() + p + 5, zlib.begin() + p + 5 + length);
        p += 5 + length;
    }
    // The Adler-32 covers the unpacked bytes and, unlike the block lengths, is big-endian. It must
    // also end the stream.
    EXPECT_EQ(BigEndian32(&zlib[p]), Adler32(raw.data(), raw.size()));
    EXPECT_EQ(p + 4, zlib.size());
    return raw;
}

TEST(PngEncoderTest, ChecksumsOfKnownTexts)
{
    const std::string digits = "123456789";
    EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()), 0xCBF43926u);
    const std::string wiki = "Wikipedia";
    EXPECT_EQ(Adler32(reinterpret_cast<const std::uint8_t*>(wiki.data()), wiki.size()), 0x11E60398u);
    // Long runs are reduced before the sums overflow: 100000 bytes of 0xFF.
    const std::vector<std::uint8_t> ones(100000, 0xFF);
    // Reference sums reduced at every byte. Unreduced, b would reach about 1.275e12, far beyond 32
    // bits.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const std::uint8_t byte : ones) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(Adler32(ones.data(), ones.size()), b << 16 | a);
    // Continuing a checksum equals checksumming the whole.
    EXPECT_EQ(Crc32(ones.data() + 10, ones.size() - 10, Crc32(ones.data(), 10)),
              Crc32(ones.data(), ones.size()));
}

TEST(PngEncoderTest, PixelsComeBackTopRowFirst)
{
    // 600 x 601 pixels: more than one stored block and more than one IDAT chunk.
    CBitmapEx bitmap;
    bitmap.Create(600, 601);
    for (int row = 0; row < 601; ++row) {
        for (int column = 0; column < 600; ++column) {
            // Masked to 24 bits because the PNG carries only three bytes per pixel; the unmasked
            // sum goes up to about 67 million.
            bitmap.SetPixel(row, column,
                            static_cast<std::uint32_t>(row * 7919 + column * 104729) & 0xFFFFFFu);
        }
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::vector<std::uint8_t> raw = DecodeStoredPng(EncodePng(bitmap), width, height);
    ASSERT_EQ(width, 600u);
    ASSERT_EQ(height, 601u);
    // Each scanline is a filter byte plus 600 RGB triples, 1801 bytes; the indexing below depends
    // on this size.
    ASSERT_EQ(raw.size(), 601u * (1 + 3 * 600));
    int mismatches = 0;
    for (int line = 0; line < 601; ++line) {
        const std::uint8_t* scan = &raw[static_cast<std::size_t>(line) * (1 + 3 * 600)];
        // Filter type 0: the bytes are the pixel values themselves.
        EXPECT_EQ(scan[0], 0);
        const int row = 600 - line;
        for (int column = 0; column < 600; ++column) {
            const std::uint32_t pixel = static_cast<std::uint32_t>(scan[1 + 3 * column]) << 16 |
                                        static_cast<std::uint32_t>(scan[2 + 3 * column]) << 8 |
                                        scan[3 + 3 * column];
            // Counted rather than expected one by one, so a broken encoder gives one failure
            // instead of up to 360600.
            mismatches += pixel != bitmap.GetPixel(row, column);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(PngEncoderTest, EmptyPictureIsRefused)
{
    CBitmapEx bitmap;
    // Five rows but no columns: one zero dimension is enough for the refusal.
    bitmap.Create(0, 5);
    EXPECT_THROW(EncodePng(bitmap), grid::CCoreException);
}

} // namespace
} // namespace plenmark::view
