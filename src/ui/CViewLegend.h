#pragma once

#include <QString>
#include <QWidget>

namespace plenmark::ui {

// What the legend beside the raster view explains.
struct LegendContent {
    // Nothing is drawn until a file is loaded.
    bool loaded = false;
    // The colour view (heights as brightness) rather than the hill shade.
    bool heights = false;
    // The colour view's height range.
    double zmin = 0.0;
    double zmax = 0.0;
    // The cells have ground and non-ground classes; before Filter, label 1 marks pits raised at load.
    bool classified = false;
    // The unit of lengths and heights ("m").
    QString unit;
    // Of the heights, where the CRS gives them another unit than X and Y.
    QString heightUnit;
    // Ground units per screen pixel of the view, for the scale bar; 0 for none.
    double unitsPerPixel = 0.0;

    bool operator==(const LegendContent&) const = default;
};

// The legend beside the raster view (objectName "legend"): the brightness of the heights with their
// values in the colour view, the hues of the cell classes, and a scale bar of a round length.
class CViewLegend : public QWidget {
    Q_OBJECT

public:
    explicit CViewLegend(QWidget* parent = nullptr);

    void SetContent(const LegendContent& content);
    const LegendContent& GetContent() const { return m_content; }
    // The scale bar's length in the cloud's unit and in pixels, as drawn; 0 when there is none.
    double GetScaleLength() const { return m_scaleLength; }
    int GetScalePixels() const { return m_scalePixels; }

    // The width the window gives the legend.
    static constexpr int kWidth = 118;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void UpdateScale();

    LegendContent m_content;
    double m_scaleLength = 0.0;
    int m_scalePixels = 0;
};

} // namespace plenmark::ui
