#pragma once

#include <cstdint>
#include <vector>

namespace plenmark::view {

// The 14-byte file header of a device-independent bitmap, field for field.
struct BitmapFileHeader {
    std::uint16_t type = 0; // "BM"
    std::uint32_t size = 0; // image size + 54
    std::uint16_t reserved1 = 0;
    std::uint16_t reserved2 = 0;
    std::uint32_t offBits = 0; // offset of the pixels: 54
};

// The 40-byte info header of a device-independent bitmap, field for field.
struct BitmapInfoHeader {
    std::uint32_t size = 0;
    std::int32_t width = 0;
    // Positive: the first row in memory is the bottom row on screen.
    std::int32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t sizeImage = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t clrUsed = 0;
    std::uint32_t clrImportant = 0;
};

// A 32-bit bottom-up device-independent bitmap held in memory: the raster view computes its image into
// it pixel by pixel, and the window copies it to the screen in one call. A pixel is 0x00RRGGBB, stored
// in memory as the bytes B, G, R, 0; row 0 is the bottom row on screen.
class CBitmapEx {
public:
    static constexpr int kBytesPerPixel = 4;

    CBitmapEx() = default;
    virtual ~CBitmapEx() = default;

    // Releases any previous pixels, fills both headers for width x height (a negative size counts as 0)
    // and allocates the pixel buffer, all black. Throws CCoreException when the image does not fit
    // the headers' 32-bit size fields.
    void Create(int width, int height);

    int GetWidth() const { return m_infoHeader.width; }
    int GetHeight() const { return m_infoHeader.height; }
    // Bytes per row: 4 x width.
    int GetPitch() const { return m_pitch; }
    int GetBytesPerPixel() const { return m_bytesPerPixel; }
    // Pitch x height.
    int GetImageSize() const { return m_imageSize; }

    const BitmapFileHeader& GetFileHeader() const { return m_fileHeader; }
    const BitmapInfoHeader& GetInfoHeader() const { return m_infoHeader; }
    // The colour table that follows the info header; its first entry is 0.
    std::uint32_t GetColourTableEntry() const { return m_colourTable; }

    std::uint8_t* GetPixels() { return m_pixels.data(); }
    const std::uint8_t* GetPixels() const { return m_pixels.data(); }

    // Pixel at row, column; both must lie inside the image.
    void SetPixel(int row, int column, std::uint32_t rgb)
    {
        std::uint8_t* p = m_pixels.data() + static_cast<std::size_t>(row) * m_pitch + column * kBytesPerPixel;
        p[0] = static_cast<std::uint8_t>(rgb);
        p[1] = static_cast<std::uint8_t>(rgb >> 8);
        p[2] = static_cast<std::uint8_t>(rgb >> 16);
        p[3] = 0;
    }
    std::uint32_t GetPixel(int row, int column) const
    {
        const std::uint8_t* p =
            m_pixels.data() + static_cast<std::size_t>(row) * m_pitch + column * kBytesPerPixel;
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16;
    }

private:
    BitmapFileHeader m_fileHeader;
    BitmapInfoHeader m_infoHeader;
    std::uint32_t m_colourTable = 0;
    int m_pitch = 0;
    int m_bytesPerPixel = kBytesPerPixel;
    int m_imageSize = 0;
    std::vector<std::uint8_t> m_pixels;
};

} // namespace plenmark::view
