#pragma once

#include <cstdint>
#include <string_view>

#include "view/CBitmapEx.h"

namespace plenmark::view {

// A 5 x 7 pixel font of our own for the numbers of a picture: the digits, '.', '-', 'm' and the space.
// Any other character draws as a space.
inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
// Blank columns between two characters.
inline constexpr int kGlyphSpacing = 1;

// Width in pixels of text drawn at the scale (each font pixel a scale x scale square).
int TextWidth(std::string_view text, int scale);

// Draws text with its upper-left corner at (x, y), y counted downwards from the top of the picture (the
// bitmap's rows run upwards). Pixels outside the bitmap are skipped.
void DrawText(CBitmapEx& bitmap, int x, int y, std::string_view text, std::uint32_t colour, int scale);

} // namespace plenmark::view
