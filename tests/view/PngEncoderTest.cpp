#include "view/PngEncoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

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

std::uint8_t PaethOf(int left, int up, int upLeft)
{
    const int estimate = left + up - upLeft;
    const int toLeft = estimate > left ? estimate - left : left - estimate;
    const int toUp = estimate > up ? estimate - up : up - estimate;
    const int toUpLeft = estimate > upLeft ? estimate - upLeft : upLeft - estimate;
    if (toLeft <= toUp && toLeft <= toUpLeft) {
        return static_cast<std::uint8_t>(left);
    }
    return static_cast<std::uint8_t>(toUp <= toUpLeft ? up : upLeft);
}

// Reads back what EncodePng writes, as a PNG reader would: checks every chunk's CRC, joins the IDAT
// chunks, inflates them with zlib (which checks the Adler-32) and undoes each row's filter; returns the
// unfiltered R, G, B rows, top row first, and the filter type of every row.
std::vector<std::uint8_t> DecodePng(const std::vector<std::uint8_t>& png, std::uint32_t& width,
                                    std::uint32_t& height, std::string* filters = nullptr)
{
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_EQ(std::memcmp(png.data(), signature, 8), 0);
    std::vector<std::uint8_t> zlib;
    std::size_t at = 8;
    std::string order;
    while (at < png.size()) {
        const std::uint32_t length = BigEndian32(&png[at]);
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        EXPECT_EQ(BigEndian32(&png[at + 8 + length]), Crc32(&png[at + 4], length + 4)) << type;
        if (type == "IHDR") {
            width = BigEndian32(&png[at + 8]);
            height = BigEndian32(&png[at + 12]);
            EXPECT_EQ(png[at + 16], 8);
            EXPECT_EQ(png[at + 17], 2);
        } else if (type == "IDAT") {
            zlib.insert(zlib.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        }
        if (order.empty() || order.back() != type[1]) {
            order += type[1];
        }
        at += 12 + length;
    }
    EXPECT_EQ(order, "HDE"); // IHDR, IDAT..., IEND
    const std::size_t stride = 1 + 3 * static_cast<std::size_t>(width);
    std::vector<std::uint8_t> filtered(stride * height + 1);
    uLongf size = static_cast<uLongf>(filtered.size());
    EXPECT_EQ(uncompress(filtered.data(), &size, zlib.data(), static_cast<uLong>(zlib.size())), Z_OK);
    EXPECT_EQ(size, stride * height);
    std::vector<std::uint8_t> rows(3 * static_cast<std::size_t>(width) * height);
    const std::size_t length = stride - 1;
    for (std::size_t line = 0; line < height && size == stride * height; ++line) {
        const std::uint8_t type = filtered[line * stride];
        EXPECT_LE(type, 4);
        if (filters != nullptr) {
            *filters += static_cast<char>('0' + type);
        }
        std::uint8_t* row = &rows[line * length];
        const std::uint8_t* above = line > 0 ? row - length : nullptr;
        for (std::size_t i = 0; i < length; ++i) {
            const int left = i >= 3 ? row[i - 3] : 0;
            const int up = above != nullptr ? above[i] : 0;
            const int upLeft = above != nullptr && i >= 3 ? above[i - 3] : 0;
            const int predicted = type == 1   ? left
                                  : type == 2 ? up
                                  : type == 3 ? (left + up) / 2
                                  : type == 4 ? PaethOf(left, up, upLeft)
                                              : 0;
            row[i] = static_cast<std::uint8_t>(filtered[line * stride + 1 + i] + predicted);
        }
    }
    return rows;
}

// The bitmap's pixels as R, G, B rows, top row first: what DecodePng must give back.
std::vector<std::uint8_t> RgbRows(const CBitmapEx& bitmap)
{
    std::vector<std::uint8_t> rows;
    for (int row = bitmap.GetHeight() - 1; row >= 0; --row) {
        for (int column = 0; column < bitmap.GetWidth(); ++column) {
            const std::uint32_t pixel = bitmap.GetPixel(row, column);
            rows.push_back(static_cast<std::uint8_t>(pixel >> 16));
            rows.push_back(static_cast<std::uint8_t>(pixel >> 8));
            rows.push_back(static_cast<std::uint8_t>(pixel));
        }
    }
    return rows;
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

// Pictures that call for different filters: noise (none), horizontal and vertical ramps (sub, up), a
// smooth blend of both (average or Paeth), a bitmap of one pixel, one row and one column.
struct PictureCase {
    const char* name;
    int width;
    int height;
    std::uint32_t (*pixel)(int row, int column);
};

const PictureCase kPictureCases[] = {
    {"noise", 600, 601,
     [](int row, int column) {
         return static_cast<std::uint32_t>(row * 7919 + column * 104729) & 0xFFFFFFu;
     }},
    {"ramp along rows", 300, 40,
     [](int, int column) { return static_cast<std::uint32_t>(column * 0x010203); }},
    {"ramp along columns", 40, 300, [](int row, int) { return static_cast<std::uint32_t>(row * 0x030201); }},
    {"blend", 257, 255,
     [](int row, int column) {
         return static_cast<std::uint32_t>((row & 0xFF) << 16 | (column & 0xFF) << 8 |
                                           ((row + column) / 2 & 0xFF));
     }},
    {"one pixel", 1, 1, [](int, int) { return 0xABCDEFu; }},
    {"one row", 700, 1, [](int, int column) { return static_cast<std::uint32_t>(column * 37); }},
    {"one column", 1, 700, [](int row, int) { return static_cast<std::uint32_t>(row * 9973); }},
};

CBitmapEx Draw(const PictureCase& picture)
{
    CBitmapEx bitmap;
    bitmap.Create(picture.width, picture.height);
    for (int row = 0; row < picture.height; ++row) {
        for (int column = 0; column < picture.width; ++column) {
            bitmap.SetPixel(row, column, picture.pixel(row, column));
        }
    }
    return bitmap;
}

TEST(PngEncoderTest, PixelsComeBackTopRowFirstForEveryThreadCount)
{
    for (const PictureCase& picture : kPictureCases) {
        SCOPED_TRACE(picture.name);
        const CBitmapEx bitmap = Draw(picture);
        const std::vector<std::uint8_t> png = EncodePng(bitmap);
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::string filters;
        const std::vector<std::uint8_t> rows = DecodePng(png, width, height, &filters);
        ASSERT_EQ(width, static_cast<std::uint32_t>(picture.width));
        ASSERT_EQ(height, static_cast<std::uint32_t>(picture.height));
        EXPECT_TRUE(rows == RgbRows(bitmap)) << "rows filtered " << filters;
        // Rows filtered on threads give the same file.
        for (const int threads : {2, 3, 7}) {
            EXPECT_TRUE(EncodePng(bitmap, threads) == png) << threads << " threads";
        }
    }
}

TEST(PngEncoderTest, EachRowTakesTheFilterThatSuitsIt)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string filters;
    // A ramp along each row predicts best from the left, from the second row on equally well from above
    // (up leaves zeros), so only the first row is sub.
    DecodePng(EncodePng(Draw(kPictureCases[1])), width, height, &filters);
    EXPECT_EQ(filters.substr(0, 3), "122");
    filters.clear();
    DecodePng(EncodePng(Draw(kPictureCases[2])), width, height, &filters);
    // Rows of one colour each, a step apart: below the first row Paeth predicts the first pixel from
    // above and every other from its left neighbour, leaving one nonzero pixel a row; up would leave all.
    EXPECT_EQ(filters.substr(0, 4), "1444");
}

TEST(PngEncoderTest, SmoothPicturesCompressFarBelowTheirPixels)
{
    // The blend: 257 x 255 x 3 bytes of pixels, which stored blocks would keep at full size.
    const CBitmapEx bitmap = Draw(kPictureCases[3]);
    const std::size_t pixels = 257u * 255u * 3u;
    EXPECT_LT(EncodePng(bitmap).size() * 20, pixels);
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
