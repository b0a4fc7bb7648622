/*
 * Paints the application icon and a decoration picture from one side view of a point cloud: sky,
 * terrain, an optional profile line and scattered dots. The terrain fill, the line and the dots
 * all take their height from the same function, so they line up at every size. Sizes and positions
 * are fractions of the picture, with y measured down from the top as Qt does.
 */
#include "ui/Artwork.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace plenmark::ui {

namespace {

const QColor kGround = QColor::fromHsv(45, 255, 255);
const QColor kNonGround = QColor::fromHsv(0, 255, 230);
const QColor kTerrain(96, 96, 96);

// Terrain height at t (0 to 1 across the picture), 0 to 1 upwards.
double TerrainAt(double t) { return 0.30 + 0.12 * std::sin(6.0 * t + 0.5) + 0.08 * std::sin(15.0 * t); }

// A small fixed pseudo-random sequence, so that the picture is the same on every start.
class CScatter {
public:
    double Next()
    {
        // A linear congruential step that relies on unsigned wrap-around at 32 bits. The lowest
        // bits of such a generator repeat quickly, so bits 8 to 23 are used; the result includes
        // both 0 and 1.
        m_state = m_state * 1103515245u + 12345u;
        return static_cast<double>((m_state >> 8) & 0xFFFFu) / 65535.0;
    }

private:
    std::uint32_t m_state = 20240611u;
};

void DrawScene(QPainter& painter, const QSizeF& size, int points, double dotSize, bool withModelLine)
{
    const double w = size.width();
    const double h = size.height();
    QLinearGradient sky(0.0, 0.0, 0.0, h);
    sky.setColorAt(0.0, QColor(150, 190, 230));
    sky.setColorAt(1.0, QColor(235, 242, 250));
    painter.fillRect(QRectF(0.0, 0.0, w, h), sky);

    // The outline starts and ends in the bottom corners so that it closes into an area. At t = 0
    // the terrain height is about 0.358, which puts the edge at y = 67.5 in a picture 105 high.
    QPainterPath ground;
    ground.moveTo(0.0, h);
    const int steps = 64;
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        ground.lineTo(t * w, h - TerrainAt(t) * h);
    }
    ground.lineTo(w, h);
    ground.closeSubpath();
    QLinearGradient relief(0.0, h * 0.4, 0.0, h);
    relief.setColorAt(0.0, kTerrain.lighter(160));
    relief.setColorAt(1.0, kTerrain);
    painter.fillPath(ground, relief);

    if (withModelLine) {
        QPainterPath model;
        for (int i = 0; i <= steps; ++i) {
            const double t = static_cast<double>(i) / steps;
            const QPointF p(t * w, h - TerrainAt(t) * h);
            if (i == 0) {
                model.moveTo(p);
            } else {
                model.lineTo(p);
            }
        }
        painter.setPen(QPen(QColor(40, 40, 40), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(model);
    }

    CScatter scatter;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < points; ++i) {
        const double t = scatter.Next();
        const bool onGround = scatter.Next() < 0.55;
        // Returns of trees and buildings lie above the terrain, in clumps.
        const double clump = std::fabs(std::sin(11.0 * t));
        // A ground dot draws two numbers from the sequence, any other dot three, so an added or
        // moved Next() call shifts all later dots. The lift stays within 0.43 and the terrain
        // within 0.5, which keeps the dots' centres inside the picture.
        const double lift = onGround ? 0.0 : (0.08 + 0.35 * clump * scatter.Next());
        const double y = h - (TerrainAt(t) + lift) * h;
        painter.setBrush(onGround ? kGround : kNonGround);
        painter.drawEllipse(QPointF(t * w, y), dotSize, dotSize);
    }
}

QPixmap IconAt(int side)
{
    QPixmap pixmap(side, side);
    // A new pixmap has undefined content, and the corners outside the rounded clip are never
    // painted.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = side / 6.0;
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0.0, 0.0, side, side), radius, radius);
    painter.setClipPath(clip);
    // Detail follows the size: 16 pixels get 8 dots of radius 0.7 and no line, 48 pixels get 24
    // dots of about 1.7 and the line.
    DrawScene(painter, QSizeF(side, side), side / 2, std::max(0.7, side / 28.0), side >= 32);
    // The clip would cut into the border, which runs along its edge. The half-pixel inset centres
    // the one-pixel pen on whole pixels.
    painter.setClipping(false);
    painter.setPen(QPen(QColor(60, 60, 60), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(0.5, 0.5, side - 1.0, side - 1.0), radius, radius);
    return pixmap;
}

} // namespace

QIcon DrawApplicationIcon()
{
    QIcon icon;
    // Each size is drawn anew, since scaling one picture down would blur the dots.
    for (const int side : {16, 32, 48}) {
        icon.addPixmap(IconAt(side));
    }
    return icon;
}

QPixmap DrawDecorationPicture()
{
    // No initial fill is needed here, as the sky covers the whole picture.
    QPixmap pixmap(199, 105);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    DrawScene(painter, QSizeF(199.0, 105.0), 260, 1.1, true);
    return pixmap;
}

} // namespace plenmark::ui
