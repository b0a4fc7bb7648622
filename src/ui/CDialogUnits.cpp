/*
 * Converts dialog units to pixels using two base sizes measured from a font.
 */
#include "ui/CDialogUnits.h"

#include <QApplication>
#include <QFontMetrics>
#include <QString>

namespace plenmark::ui {

namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c)
{
    // The product is widened first, so it can't overflow an int.
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

} // namespace

QFont DialogFont()
{
    QFont font = QApplication::font();
    font.setPointSize(8);
    return font;
}

CDialogUnits::CDialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int alphabet =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Halves the width of an average letter pair, rounding up: 338 pixels for the 52 letters give
    // 13, then 7.
    m_baseX = (alphabet / 26 + 1) / 2;
    m_baseY = metrics.height();
}

// With a base of 6, 7 units are 42 / 4 = 10.5, which becomes 11 pixels.
int CDialogUnits::ToPixelsX(int x) const { return MulDiv(x, m_baseX, 4); }

int CDialogUnits::ToPixelsY(int y) const { return MulDiv(y, m_baseY, 8); }

} // namespace plenmark::ui
