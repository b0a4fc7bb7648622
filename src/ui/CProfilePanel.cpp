#include "ui/CProfilePanel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "view/ScaleBar.h"
#include "view/ViewColours.h"

namespace plenmark::ui {

namespace {

constexpr int kLeftAxis = 58;
constexpr int kBottomAxis = 30;
constexpr int kTopMargin = 8;
constexpr int kRightMargin = 10;
// Pixels between axis ticks, at least.
constexpr int kTickSpacing = 60;
constexpr int kControlsHeight = 26;

QColor HueColour(int label)
{
    const view::LabelTint tint = view::TintOfLabel(label);
    return QColor::fromRgb(
        static_cast<QRgb>(0xFF000000u | view::PixelOf(view::HsvToRgb({tint.hue, tint.saturation, 0.9f}))));
}

QColor ClassColour(view::SectionClass cls)
{
    switch (cls) {
    case view::SectionClass::Ground:
        return HueColour(2);
    case view::SectionClass::NonGround:
        return HueColour(1);
    case view::SectionClass::NotClassified:
        break;
    }
    return QColor(128, 128, 128);
}

// A round tick step for span over pixels.
double TickStep(double span, int pixels)
{
    const int ticks = std::max(1, pixels / kTickSpacing);
    return view::RoundLength(std::max(span / ticks, std::numeric_limits<double>::min()));
}

QString Number(double value, double step)
{
    const int decimals = step >= 1.0 ? 0 : step >= 0.1 ? 1 : 2;
    return QString::number(value, 'f', decimals);
}

} // namespace

CProfilePlot::CProfilePlot(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void CProfilePlot::SetSection(const model::CrossSection& section, const QString& unit,
                              const QString& heightUnit)
{
    m_section = section;
    m_unit = unit;
    m_heightUnit = heightUnit;
    update();
}

QImage CProfilePlot::Render(const QSize& size) const
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setFont(font());
    Draw(painter, size);
    return image;
}

void CProfilePlot::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter painter(this);
    Draw(painter, size());
}

void CProfilePlot::Draw(QPainter& painter, const QSize& size) const
{
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    const double length = m_section.line.Length();
    const QRect plot(kLeftAxis, kTopMargin, std::max(1, size.width() - kLeftAxis - kRightMargin),
                     std::max(1, size.height() - kTopMargin - kBottomAxis));
    painter.setPen(Qt::black);
    if (!(length > 0.0)) {
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("Shift + drag on the map draws a section."));
        return;
    }
    // The heights shown: every point and both lines.
    double zmin = std::numeric_limits<double>::infinity();
    double zmax = -zmin;
    const auto take = [&](double z) {
        if (std::isfinite(z)) {
            zmin = std::min(zmin, z);
            zmax = std::max(zmax, z);
        }
    };
    for (const view::SectionPoint& point : m_section.points) {
        take(point.z);
    }
    for (const auto* line : {&m_section.dtm, &m_section.surface}) {
        for (const view::SectionSample& sample : *line) {
            take(sample.z);
        }
    }
    if (!(zmax >= zmin)) {
        zmin = 0.0;
        zmax = 1.0;
    }
    const double pad = std::max(0.5, 0.05 * (zmax - zmin));
    zmin -= pad;
    zmax += pad;
    const auto px = [&](double along) { return plot.left() + along / length * plot.width(); };
    const auto py = [&](double z) { return plot.bottom() - (z - zmin) / (zmax - zmin) * plot.height(); };

    // Axes with round ticks.
    painter.setPen(QColor(200, 200, 200));
    const double alongStep = TickStep(length, plot.width());
    const double zStep = TickStep(zmax - zmin, plot.height());
    for (double a = 0.0; a <= length + 1e-9; a += alongStep) {
        painter.drawLine(QPointF(px(a), plot.top()), QPointF(px(a), plot.bottom()));
    }
    for (double z = std::ceil(zmin / zStep) * zStep; z <= zmax; z += zStep) {
        painter.drawLine(QPointF(plot.left(), py(z)), QPointF(plot.right(), py(z)));
    }
    painter.setPen(Qt::black);
    painter.drawRect(plot);
    const QFontMetrics metrics(painter.font());
    for (double a = 0.0; a <= length + 1e-9; a += alongStep) {
        const QString text = Number(a, alongStep);
        painter.drawText(
            QPointF(px(a) - metrics.horizontalAdvance(text) / 2.0, plot.bottom() + 4 + metrics.ascent()),
            text);
    }
    for (double z = std::ceil(zmin / zStep) * zStep; z <= zmax; z += zStep) {
        const QString text = Number(z, zStep);
        painter.drawText(
            QPointF(plot.left() - 4 - metrics.horizontalAdvance(text), py(z) + metrics.ascent() / 2.0), text);
    }
    const QString alongTitle = QStringLiteral("distance along the section (%1)").arg(m_unit);
    painter.drawText(
        QPointF(plot.right() - metrics.horizontalAdvance(alongTitle), size.height() - 2 - metrics.descent()),
        alongTitle);
    painter.save();
    painter.translate(12, plot.top() + plot.height() / 2.0);
    painter.rotate(-90);
    const QString zTitle = QStringLiteral("height (%1)").arg(m_heightUnit);
    painter.drawText(QPointF(-metrics.horizontalAdvance(zTitle) / 2.0, 0), zTitle);
    painter.restore();

    painter.setClipRect(plot);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const view::SectionPoint& point : m_section.points) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ClassColour(point.cls));
        painter.drawEllipse(QPointF(px(point.along), py(point.z)), 1.6, 1.6);
    }
    const auto drawLine = [&](const std::vector<view::SectionSample>& samples, const QColor& colour) {
        QPainterPath path;
        bool open = false;
        for (const view::SectionSample& sample : samples) {
            if (!std::isfinite(sample.z)) {
                open = false;
                continue;
            }
            const QPointF p(px(sample.along), py(sample.z));
            if (open) {
                path.lineTo(p);
            } else {
                path.moveTo(p);
                open = true;
            }
        }
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(colour, 1.6));
        painter.drawPath(path);
    };
    drawLine(m_section.surface, QColor(40, 90, 200));
    drawLine(m_section.dtm, QColor(60, 40, 20));
    painter.setClipping(false);

    // The key, top left inside the plot.
    int keyY = plot.top() + 4;
    const auto key = [&](const QColor& colour, const QString& text, bool line) {
        if (line) {
            painter.setPen(QPen(colour, 2.0));
            painter.drawLine(plot.left() + 6, keyY + 6, plot.left() + 20, keyY + 6);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawEllipse(QPointF(plot.left() + 13, keyY + 6), 3.0, 3.0);
        }
        painter.setPen(Qt::black);
        painter.drawText(plot.left() + 26, keyY + 6 + metrics.ascent() / 2, text);
        keyY += metrics.height();
    };
    const bool classified =
        std::any_of(m_section.points.begin(), m_section.points.end(),
                    [](const view::SectionPoint& p) { return p.cls != view::SectionClass::NotClassified; });
    if (classified) {
        key(ClassColour(view::SectionClass::Ground), QStringLiteral("ground point"), false);
        key(ClassColour(view::SectionClass::NonGround), QStringLiteral("non-ground point"), false);
    } else {
        key(ClassColour(view::SectionClass::NotClassified), QStringLiteral("point, not classified yet"),
            false);
    }
    if (!m_section.dtm.empty()) {
        key(QColor(60, 40, 20), QStringLiteral("DTM"), true);
    }
    if (!m_section.surface.empty()) {
        key(QColor(40, 90, 200), QStringLiteral("prepared surface"), true);
    }
}

CProfilePanel::CProfilePanel(QWidget* parent) : QWidget(parent)
{
    m_plot = new CProfilePlot(this);
    m_plot->setObjectName(QStringLiteral("profilePlot"));
    auto* widthLabel = new QLabel(QStringLiteral("Width:"), this);
    widthLabel->setObjectName(QStringLiteral("sectionWidthLabel"));
    m_width = new QDoubleSpinBox(this);
    m_width->setObjectName(QStringLiteral("sectionWidth"));
    m_width->setRange(0.1, 1000.0);
    m_width->setDecimals(1);
    m_width->setSingleStep(0.5);
    m_width->setValue(2.0);
    m_info = new QLabel(this);
    m_info->setObjectName(QStringLiteral("sectionInfo"));
    m_save = new QPushButton(QStringLiteral("Save profile as PNG"), this);
    m_save->setObjectName(QStringLiteral("saveProfile"));
    m_save->setAutoDefault(false);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("closeProfile"));
    m_close->setAutoDefault(false);
    connect(m_width, &QDoubleSpinBox::valueChanged, this, &CProfilePanel::WidthChanged);
    connect(m_save, &QPushButton::clicked, this, &CProfilePanel::SaveRequested);
    connect(m_close, &QPushButton::clicked, this, &CProfilePanel::CloseRequested);
}

void CProfilePanel::SetSection(const model::CrossSection& section, const QString& unit,
                               const QString& heightUnit)
{
    m_plot->SetSection(section, unit, heightUnit);
    m_width->setSuffix(QLatin1Char(' ') + unit);
    m_info->setText(QStringLiteral("Section %1 %2 long, %3 points within %4 %2 of the line")
                        .arg(section.line.Length(), 0, 'f', 1)
                        .arg(unit)
                        .arg(section.points.size())
                        .arg(section.halfWidth, 0, 'f', 2));
}

void CProfilePanel::ShowUpdating() { m_info->setText(QStringLiteral("Updating the section\u2026")); }

void CProfilePanel::ShowNotUpdated()
{
    m_info->setText(QStringLiteral("Not updated (cancelled): the section shown is of before"));
}

double CProfilePanel::GetWidth() const { return m_width->value(); }

void CProfilePanel::SetWidth(double width) { m_width->setValue(width); }

void CProfilePanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    const int controlsTop = height() - kControlsHeight + 2;
    const int h = kControlsHeight - 4;
    m_plot->setGeometry(0, 0, w, std::max(1, height() - kControlsHeight));
    int x = 0;
    auto* label = findChild<QLabel*>(QStringLiteral("sectionWidthLabel"));
    label->setGeometry(x, controlsTop, 44, h);
    x += 44;
    m_width->setGeometry(x, controlsTop, 90, h);
    x += 96;
    m_close->setGeometry(w - 70, controlsTop, 70, h);
    m_save->setGeometry(w - 70 - 6 - 140, controlsTop, 140, h);
    m_info->setGeometry(x, controlsTop, std::max(1, w - 70 - 6 - 140 - 6 - x), h);
}

} // namespace plenmark::ui
