#include "ui/CViewLegend.h"

#include <cstdint>
#include <vector>

#include <QFontMetrics>
#include <QPainter>

#include "view/ScaleBar.h"
#include "view/ViewColours.h"

namespace plenmark::ui {

namespace {

constexpr int kPad = 6;
constexpr int kSwatch = 12;
constexpr int kBarHeight = 120;
// The height labels beside the brightness bar, top (highest) to bottom.
constexpr int kHeightTicks = 5;

// The colour a cell of label shows at value (0 to 1), as the raster view draws it.
QColor ViewColour(int label, float value)
{
    const view::LabelTint tint = view::TintOfLabel(label);
    const view::Rgb rgb = view::HsvToRgb({tint.hue, tint.saturation, value});
    const std::uint32_t pixel = view::PixelOf(rgb);
    return QColor::fromRgb(static_cast<QRgb>(0xFF000000u | pixel));
}

QString Number(double value, double span)
{
    const int decimals = span >= 100.0 ? 0 : span >= 10.0 ? 1 : 2;
    return QString::number(value, 'f', decimals);
}

} // namespace

CViewLegend::CViewLegend(QWidget* parent) : QWidget(parent)
{
    // The legend's lines must fit its narrow column.
    QFont smaller = font();
    smaller.setPointSizeF(smaller.pointSizeF() * 0.9);
    setFont(smaller);
}

void CViewLegend::SetContent(const LegendContent& content)
{
    if (content == m_content) {
        return;
    }
    m_content = content;
    UpdateScale();
    update();
}

void CViewLegend::UpdateScale()
{
    const view::ScaleBar bar = view::ChooseScaleBar(m_content.unitsPerPixel, kWidth - 2 * kPad);
    m_scaleLength = m_content.loaded ? bar.length : 0.0;
    m_scalePixels = m_content.loaded ? bar.pixels : 0;
}

void CViewLegend::paintEvent(QPaintEvent* event)
{
    (void)event;
    if (!m_content.loaded) {
        return;
    }
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int line = metrics.height();
    int y = kPad;
    painter.setPen(palette().color(QPalette::WindowText));

    painter.drawText(kPad, y + metrics.ascent(), m_content.heights ? tr("Heights") : tr("Hill shade"));
    y += line + 2;
    if (m_content.heights) {
        // Brightness from the lowest cell (black) to the highest, as the colour view draws it.
        for (int row = 0; row < kBarHeight; ++row) {
            const float value = static_cast<float>(1.0 - static_cast<double>(row) / (kBarHeight - 1));
            painter.setPen(ViewColour(0, value));
            painter.drawLine(kPad, y + row, kPad + kSwatch - 1, y + row);
        }
        painter.setPen(palette().color(QPalette::WindowText));
        const double span = m_content.zmax - m_content.zmin;
        for (int tick = 0; tick < kHeightTicks; ++tick) {
            const double fraction = static_cast<double>(tick) / (kHeightTicks - 1);
            const int ty = y + static_cast<int>(fraction * (kBarHeight - 1));
            const double z = m_content.zmax - fraction * span;
            painter.drawLine(kPad + kSwatch, ty, kPad + kSwatch + 3, ty);
            painter.drawText(kPad + kSwatch + 6, ty + metrics.ascent() / 2,
                             Number(z, span) + QLatin1Char(' ') + m_content.heightUnit);
        }
        y += kBarHeight + line;
    } else {
        painter.drawText(kPad, y + metrics.ascent(), tr("sun in the north-west"));
        y += line + 4;
    }

    painter.drawText(kPad, y + metrics.ascent(), tr("Cells"));
    y += line + 2;
    struct Entry {
        int label;
        QString text;
    };
    std::vector<Entry> entries;
    if (m_content.classified) {
        entries = {{2, tr("ground")}, {1, tr("non-ground")}};
    } else {
        entries = {{0, tr("not classified yet")}, {1, tr("pit raised at load")}};
    }
    for (const Entry& entry : entries) {
        painter.fillRect(kPad, y, kSwatch, kSwatch, ViewColour(entry.label, 0.85f));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(kPad + kSwatch + 6, y + kSwatch - 2, entry.text);
        y += kSwatch + 4;
    }

    if (m_scalePixels > 0) {
        const int barY = height() - kPad - line - 6;
        painter.fillRect(kPad, barY, m_scalePixels, 4, palette().color(QPalette::WindowText));
        painter.fillRect(kPad, barY - 3, 1, 7, palette().color(QPalette::WindowText));
        painter.fillRect(kPad + m_scalePixels - 1, barY - 3, 1, 7, palette().color(QPalette::WindowText));
        const double length = m_scaleLength;
        const QString text = QString::number(length, 'g', 6) + QLatin1Char(' ') + m_content.unit;
        painter.drawText(kPad, barY + 8 + metrics.ascent(), text);
    }
}

} // namespace plenmark::ui
