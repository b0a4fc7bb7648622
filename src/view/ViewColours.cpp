/*
 * Turns cell labels into hues and prepares hues for ApplyValue, which HsvToRgb also uses, so that
 * both ways give the same colour.
 */
#include "view/ViewColours.h"

#include <cmath>

namespace plenmark::view {

PreparedHue PrepareHue(float hue)
{
    // Per sector of 60 degrees: which channel gets the chroma c and which the secondary part x.
    struct Channels {
        int chroma;
        int secondary;
    };
    static constexpr Channels kSectors[6] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 0}, {0, 2}};
    const float sector = hue / 60.0f;
    PreparedHue prepared;
    // Hue 45 is sector 0.75: the secondary part is 1 - |0.75 - 1| = 0.75, with red as chroma and
    // green as secondary.
    prepared.secondary = 1.0f - std::fabs(std::fmod(sector, 2.0f) - 1.0f);
    const int index = static_cast<int>(sector);
    // From 360 on, both channels stay 3, the slot that ApplyValue drops.
    if (index >= 0 && index < 6) {
        prepared.chromaChannel = kSectors[index].chroma;
        prepared.secondaryChannel = kSectors[index].secondary;
    }
    return prepared;
}

Rgb HsvToRgb(const Hsv& hsv) { return ApplyValue(PrepareHue(hsv.h), hsv.s, hsv.v); }

LabelTint TintOfLabel(int label)
{
    if (label == 0) {
        return {};
    }
    if (label == -1) {
        return {60.0f, 1.0f};
    }
    // The remainder keeps the label's sign: -9 gives -1 and so grey, while -8 gives 0 and so hue
    // 315.
    switch (label % 8) {
    case 1:
        return {0.0f, 1.0f};
    case 2:
        return {45.0f, 1.0f};
    case 3:
        return {90.0f, 1.0f};
    case 4:
        return {135.0f, 1.0f};
    case 5:
        return {180.0f, 1.0f};
    case 6:
        return {225.0f, 1.0f};
    case 7:
        return {270.0f, 1.0f};
    case 0:
        return {315.0f, 1.0f};
    default:
        return {};
    }
}

} // namespace plenmark::view
