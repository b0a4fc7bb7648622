#pragma once

#include <cstdint>

namespace plenmark::view {

// Hue in degrees (0 to 360), saturation and value 0 to 1.
struct Hsv {
    float h = 0.0f;
    float s = 0.0f;
    float v = 0.0f;
};

// Red, green and blue, 0 to 1.
struct Rgb {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

// Hue and saturation that a cell label gives its pixel; the value comes from the view.
struct LabelTint {
    float hue = 0.0f;
    float saturation = 0.0f;
};

// Converts in single precision. A value of 0.01 or below (or NaN) is black, so that the lowest cells and
// the faces turned away from the light stay black whatever their label.
Rgb HsvToRgb(const Hsv& hsv);

// HsvToRgb split into the part that depends on the hue only and the rest, for loops that convert many
// values of few hues: ApplyValue(PrepareHue(h), s, v) == HsvToRgb({h, s, v}), bit for bit.
struct PreparedHue {
    // The channels (0 red, 1 green, 2 blue, 3 none) that receive the chroma and the secondary part.
    int chromaChannel = 3;
    int secondaryChannel = 3;
    // 1 - |fmod(h / 60, 2) - 1|.
    float secondary = 0.0f;
};
PreparedHue PrepareHue(float hue);

inline Rgb ApplyValue(const PreparedHue& hue, float saturation, float value)
{
    if (!(value > 0.01f)) {
        return Rgb{};
    }
    const float c = saturation * value;
    const float x = c * hue.secondary;
    const float m = value - c;
    float channels[4] = {m, m, m, 0.0f};
    channels[hue.chromaChannel] += c;
    channels[hue.secondaryChannel] += x;
    return {channels[0], channels[1], channels[2]};
}

// The tint of a cell label: 0 grey, -1 yellow (60), and for other labels a hue per remainder modulo 8
// (1 red, 2 orange 45, 3 90, ... 7 270, 0 315); negative remainders are grey.
LabelTint TintOfLabel(int label);

// A channel of a pixel: trunc(c x 255 + 0.5), low 8 bits; a NaN channel (from a NaN height) is 0.
inline std::uint32_t ChannelOf(float c)
{
    const double scaled = static_cast<double>(c * 255.0f) + 0.5;
    if (!(scaled >= 0.0 && scaled < 4294967296.0)) {
        return 0;
    }
    return static_cast<std::uint32_t>(scaled) & 0xFFu;
}

// A pixel 0x00RRGGBB from a colour.
inline std::uint32_t PixelOf(const Rgb& rgb)
{
    return ChannelOf(rgb.r) << 16 | ChannelOf(rgb.g) << 8 | ChannelOf(rgb.b);
}

} // namespace plenmark::view
