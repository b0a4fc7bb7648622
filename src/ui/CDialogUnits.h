#pragma once

#include <QRect>
#include <QSize>

#include <QFont>

namespace plenmark::ui {

// The dialogs' font, "MS Shell Dlg" 8 where it exists: the platform's dialog family at 8 points.
QFont DialogFont();

// Dialog units of a font, as dialog templates measure: a horizontal unit is a quarter of the font's
// average character width (of A-Z and a-z, rounded), a vertical unit an eighth of its line height.
// Each coordinate converts on its own, rounded to the nearest pixel.
class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);
    CDialogUnits(int baseX, int baseY) : m_baseX(baseX), m_baseY(baseY) {}

    int ToPixelsX(int x) const;
    int ToPixelsY(int y) const;
    QSize ToPixels(int width, int height) const { return {ToPixelsX(width), ToPixelsY(height)}; }
    QRect ToPixels(int x, int y, int width, int height) const
    {
        return {ToPixelsX(x), ToPixelsY(y), ToPixelsX(width), ToPixelsY(height)};
    }

private:
    int m_baseX;
    int m_baseY;
};

} // namespace plenmark::ui
