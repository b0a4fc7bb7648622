#pragma once

#include <QString>
#include <QWidget>

#include "model/ModelSection.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace plenmark::ui {

// The drawing of a cross-section: every point by distance along the line and height, coloured by its
// class (ground orange, non-ground red, not classified grey, the raster view's hues), under the DTM
// (dark line) and the prepared surface (blue line), with distance and height axes in the cloud's unit.
class CProfilePlot : public QWidget {
    Q_OBJECT

public:
    explicit CProfilePlot(QWidget* parent = nullptr);

    // unit across, heightUnit up (the same but for a CRS whose heights have their own unit).
    void SetSection(const model::CrossSection& section, const QString& unit, const QString& heightUnit);
    const model::CrossSection& GetSection() const { return m_section; }
    // The section drawn at size into an image, as Save writes it.
    QImage Render(const QSize& size) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Draw(QPainter& painter, const QSize& size) const;

    model::CrossSection m_section;
    QString m_unit;
    QString m_heightUnit;
};

// The profile panel under the view (objectName "profile"): the plot ("profilePlot"), the width of the
// band ("sectionWidth", in the cloud's unit), a line saying what the section holds ("sectionInfo"),
// Save as PNG ("saveProfile") and Close ("closeProfile").
class CProfilePanel : public QWidget {
    Q_OBJECT

public:
    explicit CProfilePanel(QWidget* parent = nullptr);

    void SetSection(const model::CrossSection& section, const QString& unit, const QString& heightUnit);
    // The section shown stays while a new one is made, and the info line says so; SetSection clears it.
    void ShowUpdating();
    // The new one was not made (cancelled): the section of before stays, and the line says so.
    void ShowNotUpdated();
    CProfilePlot& GetPlot() { return *m_plot; }
    // The band's full width across the line.
    double GetWidth() const;
    void SetWidth(double width);

signals:
    void WidthChanged(double width);
    void SaveRequested();
    void CloseRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CProfilePlot* m_plot = nullptr;
    QDoubleSpinBox* m_width = nullptr;
    QLabel* m_info = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_close = nullptr;
};

} // namespace plenmark::ui
