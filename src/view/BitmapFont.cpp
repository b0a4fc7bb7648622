#include "view/BitmapFont.h"

#include <array>

namespace plenmark::view {

namespace {

using Glyph = std::array<const char*, kGlyphHeight>;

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
    // The letters of the other units: "ft", "US ft", "deg".
    static const Glyph kF = {"  ## ", " #  #", " #   ", "###  ", " #   ", " #   ", " #   "};
    static const Glyph kT = {" #   ", " #   ", "#### ", " #   ", " #   ", " #  #", "  ## "};
    static const Glyph kU = {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "};
    static const Glyph kS = {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "};
    static const Glyph kD = {"    #", "    #", " ## #", "#  ##", "#   #", "#   #", " ####"};
    static const Glyph kE = {"     ", "     ", " ### ", "#   #", "#####", "#    ", " ### "};
    static const Glyph kG = {"     ", " ####", "#   #", "#   #", " ####", "    #", " ### "};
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
    case 'f':
        return &kF;
    case 't':
        return &kT;
    case 'U':
        return &kU;
    case 'S':
        return &kS;
    case 'd':
        return &kD;
    case 'e':
        return &kE;
    case 'g':
        return &kG;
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
