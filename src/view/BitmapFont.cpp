/*
 * Draws short number texts into a bitmap from glyphs held as rows of characters, where '#' is an
 * inked pixel. DrawText looks up each character with GlyphOf, enlarges its inked font pixels to
 * scale x scale squares and moves on by one character cell. TextWidth applies the same cell size
 * and spacing, so a caller can reserve room before drawing.
 */
#include "view/BitmapFont.h"

#include <array>

namespace plenmark::view {

namespace {

using Glyph = std::array<const char*, kGlyphHeight>;

// Returns null for a character without a glyph, the space included; DrawText then inks nothing but
// still advances.
const Glyph* GlyphOf(char c)
{
    static const Glyph kDigits[10] = {
        {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "},
        {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "},
        {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"},
        {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "},
        {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "},
        {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "},
        {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "},
        {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "},
        {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "},
        {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "},
    };
    static const Glyph kPoint = {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "};
    static const Glyph kMinus = {"     ", "     ", "     ", "#####", "     ", "     ", "     "};
    static const Glyph kMetre = {"     ", "     ", "## # ", "# # #", "# # #", "# # #", "# # #"};
    if (c >= '0' && c <= '9') {
        return &kDigits[c - '0'];
    }
    switch (c) {
    case '.':
        return &kPoint;
    case '-':
        return &kMinus;
    case 'm':
        return &kMetre;
    default:
        return nullptr;
    }
}

} // namespace

int TextWidth(std::string_view text, int scale)
{
    if (text.empty()) {
        return 0;
    }
    // The gap lies between characters only, so there is one fewer: three characters at scale 2
    // take (15 + 2) * 2 = 34 pixels.
    const int n = static_cast<int>(text.size());
    return (n * kGlyphWidth + (n - 1) * kGlyphSpacing) * scale;
}

void DrawText(CBitmapEx& bitmap, int x, int y, std::string_view text, std::uint32_t colour, int scale)
{
    const int width = bitmap.GetWidth();
    const int height = bitmap.GetHeight();
    for (const char c : text) {
        if (const Glyph* glyph = GlyphOf(c)) {
            for (int gy = 0; gy < kGlyphHeight; ++gy) {
                for (int gx = 0; gx < kGlyphWidth; ++gx) {
                    if ((*glyph)[gy][gx] != '#') {
                        continue;
                    }
                    for (int sy = 0; sy < scale; ++sy) {
                        for (int sx = 0; sx < scale; ++sx) {
                            const int px = x + gx * scale + sx;
                            const int py = y + gy * scale + sy;
                            // The test is needed here because SetPixel checks no bounds. y counts
                            // down while bitmap rows count up, so py 0 lands in row height - 1.
                            if (px >= 0 && px < width && py >= 0 && py < height) {
                                bitmap.SetPixel(height - 1 - py, px, colour);
                            }
                        }
                    }
                }
            }
        }
        x += (kGlyphWidth + kGlyphSpacing) * scale;
    }
}

} // namespace plenmark::view
