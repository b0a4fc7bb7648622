#include "view/DtmPicture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "grid/CCoreException.h"
#include "view/BitmapFont.h"
#include "view/PngEncoder.h"
#include "view/RasterView.h"
#include "view/ScaleBar.h"

namespace plenmark::view {

namespace {

constexpr std::uint32_t kBackground = 0xFFFFFF;
constexpr std::uint32_t kNoDataColour = 0xD8D8D8;
constexpr std::uint32_t kInk = 0x000000;
constexpr int kMargin = 12;
constexpr int kTextScale = 2;
constexpr int kLegendBarWidth = 20;
constexpr int kLegendMinHeight = 120;
constexpr int kLegendTicks = 5;

struct ColourStop {
    double t;
    double r, g, b;
};

// The height ramp, low to high.
constexpr ColourStop kRamp[] = {
    {0.00, 0.16, 0.40, 0.18}, {0.25, 0.45, 0.66, 0.27}, {0.50, 0.92, 0.86, 0.47},
    {0.75, 0.64, 0.45, 0.26}, {1.00, 0.96, 0.96, 0.96},
};

std::uint32_t Pack(double r, double g, double b)
{
    auto channel = [](double c) { return static_cast<std::uint32_t>(std::clamp(c, 0.0, 1.0) * 255.0 + 0.5); };
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

// Colour of the relative height t (0 to 1), lit by brightness.
std::uint32_t RampColour(double t, double brightness)
{
    t = std::clamp(t, 0.0, 1.0);
    int i = 0;
    // Finds the segment holding t; the bound on i keeps kRamp[i + 1] inside the table. For t =
    // 0.6, i stops at 2 and f is (0.6 - 0.5) / 0.25 = 0.4.
    while (i + 2 < static_cast<int>(std::size(kRamp)) && t > kRamp[i + 1].t) {
        ++i;
    }
    const ColourStop& a = kRamp[i];
    const ColourStop& b = kRamp[i + 1];
    const double f = (t - a.t) / (b.t - a.t);
    return Pack((a.r + (b.r - a.r) * f) * brightness, (a.g + (b.g - a.g) * f) * brightness,
                (a.b + (b.b - a.b) * f) * brightness);
}

std::string Fixed(double v, int decimals)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    std::string text(buffer, result.ptr);
    // A small negative such as -0.04 at one decimal prints as a signed zero; text made of only
    // '-', '0' and '.' is replaced by a plain zero.
    if (text.find_first_not_of("-0.") == std::string::npos) {
        text = decimals > 0 ? "0." + std::string(decimals, '0') : "0"; // no "-0.0"
    }
    return text;
}

// Decimals that tell kLegendTicks heights over the range apart.
int LegendDecimals(double range)
{
    // Five heights leave four steps: a range of 100 has steps of 25, while a range of 10 has steps
    // of 2.5, which need one decimal.
    if (range >= 100.0) {
        return 0;
    }
    if (range >= 10.0) {
        return 1;
    }
    return 2;
}

// Fills the rectangle (screen coordinates, y downwards), clipped to the bitmap.
void FillRect(CBitmapEx& bitmap, int x, int y, int w, int h, std::uint32_t colour)
{
    for (int py = std::max(y, 0); py < std::min(y + h, bitmap.GetHeight()); ++py) {
        for (int px = std::max(x, 0); px < std::min(x + w, bitmap.GetWidth()); ++px) {
            bitmap.SetPixel(bitmap.GetHeight() - 1 - py, px, colour);
        }
    }
}

void CheckLayout(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry)
{
    if (dtm.empty() || dtm.rows() != geometry.rows || dtm.cols() != geometry.cols) {
        throw grid::CCoreException("The DTM picture needs a non-empty grid of the geometry's " +
                                   std::to_string(geometry.rows) + " x " + std::to_string(geometry.cols) +
                                   " cells; the grid has " + std::to_string(dtm.rows()) + " x " +
                                   std::to_string(dtm.cols()) + ".");
    }
    // The negated comparison rejects NaN too.
    if (!(geometry.cellSize > 0.0) || !std::isfinite(geometry.cellSize)) {
        throw grid::CCoreException("The cell size " + std::to_string(geometry.cellSize) +
                                   " is not a positive number.");
    }
}

// The label after a length of unit; a unit not known keeps the metres the numbers are taken as.
std::string UnitLabel(las::LengthUnit unit) { return std::string(" ") + las::ShownUnitSymbol(unit); }

} // namespace

CBitmapEx DrawDtmPicture(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry,
                         const las::FileUnits& units)
{
    CheckLayout(dtm, geometry);
    const std::string heightUnit = UnitLabel(units.vertical);
    const std::string lengthUnit = units.geographic ? " deg" : UnitLabel(units.horizontal);
    const int rows = geometry.rows;
    const int cols = geometry.cols;
    const int longest = std::max(rows, cols);
    double pixelsPerCell = 1.0;
    if (longest < kPictureMinMapSide) {
        pixelsPerCell = std::floor(static_cast<double>(kPictureMinMapSide) / longest);
    } else if (longest > kPictureMaxMapSide) {
        pixelsPerCell = static_cast<double>(kPictureMaxMapSide) / longest;
    }
    const int mapWidth = std::max(1, static_cast<int>(rows * pixelsPerCell));
    const int mapHeight = std::max(1, static_cast<int>(cols * pixelsPerCell));

    double zmin = std::numeric_limits<double>::infinity();
    double zmax = -std::numeric_limits<double>::infinity();
    for (const double z : dtm) {
        if (std::isfinite(z)) {
            zmin = std::min(zmin, z);
            zmax = std::max(zmax, z);
        }
    }
    const bool hasHeights = zmin <= zmax;
    const int decimals = hasHeights ? LegendDecimals(zmax - zmin) : 0;
    int labelWidth = 0;
    for (int i = 0; hasHeights && i < kLegendTicks; ++i) {
        const double z = zmin + (zmax - zmin) * i / (kLegendTicks - 1);
        labelWidth = std::max(labelWidth, TextWidth(Fixed(z, decimals) + heightUnit, kTextScale));
    }
    const int textHeight = kGlyphHeight * kTextScale;
    const int legendHeight = std::max(mapHeight, kLegendMinHeight);
    const int legendX = kMargin + mapWidth + kMargin;
    const int width = legendX + kLegendBarWidth + 6 + labelWidth + kMargin;
    const int scaleBarY = kMargin + std::max(mapHeight, legendHeight) + kMargin;
    const int height = scaleBarY + 6 + 4 + textHeight + kMargin;

    CBitmapEx bitmap;
    bitmap.Create(width, height);
    FillRect(bitmap, 0, 0, width, height, kBackground);

    grid::DoubleGrid shade;
    BuildHillShade(dtm, geometry.cellSize, shade);
    const double range = zmax - zmin;
    for (int py = 0; py < mapHeight; ++py) {
        const int line = std::min(cols - 1, static_cast<int>((mapHeight - 1 - py + 0.5) / pixelsPerCell));
        for (int px = 0; px < mapWidth; ++px) {
            const int ix = std::min(rows - 1, static_cast<int>((px + 0.5) / pixelsPerCell));
            const double z = dtm[ix][line];
            std::uint32_t colour = kNoDataColour;
            if (std::isfinite(z)) {
                const double s = shade[ix][line];
                const double brightness = std::isfinite(s) ? 0.35 + 0.65 * std::clamp(s, 0.0, 1.0) : 1.0;
                colour = RampColour(range > 0.0 ? (z - zmin) / range : 0.0, brightness);
            }
            bitmap.SetPixel(height - 1 - (kMargin + py), kMargin + px, colour);
        }
    }

    // Legend: the ramp from high (top) to low, with five heights beside it.
    if (hasHeights) {
        for (int y = 0; y < legendHeight; ++y) {
            const double t = legendHeight > 1 ? 1.0 - static_cast<double>(y) / (legendHeight - 1) : 0.0;
            FillRect(bitmap, legendX, kMargin + y, kLegendBarWidth, 1, RampColour(t, 1.0));
        }
        for (int i = 0; i < kLegendTicks; ++i) {
            const double z = zmin + range * i / (kLegendTicks - 1);
            const int y = kMargin + (legendHeight - 1) - (legendHeight - 1) * i / (kLegendTicks - 1);
            FillRect(bitmap, legendX + kLegendBarWidth, y, 4, 1, kInk);
            const int textY = std::clamp(y - textHeight / 2, 0, height - textHeight);
            DrawText(bitmap, legendX + kLegendBarWidth + 6, textY, Fixed(z, decimals) + heightUnit, kInk,
                     kTextScale);
        }
    }

    // Scale bar: a round length near a quarter of the map's width.
    const double groundPerPixel = geometry.cellSize / pixelsPerCell;
    const double length = RoundLength(std::max(mapWidth / 4, 1) * groundPerPixel);
    const int barPixels = std::max(1, static_cast<int>(std::lround(length / groundPerPixel)));
    FillRect(bitmap, kMargin, scaleBarY, barPixels, 4, kInk);
    FillRect(bitmap, kMargin, scaleBarY - 3, 1, 7, kInk);
    FillRect(bitmap, kMargin + barPixels - 1, scaleBarY - 3, 1, 7, kInk);
    const int lengthDecimals = length >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(length)));
    DrawText(bitmap, kMargin, scaleBarY + 10, Fixed(length, lengthDecimals) + lengthUnit, kInk, kTextScale);
    return bitmap;
}

void WriteDtmPicture(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry, const std::string& path,
                     const las::FileUnits& units)
{
    WritePng(DrawDtmPicture(dtm, geometry, units), path);
}

} // namespace plenmark::view
