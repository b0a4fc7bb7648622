#pragma once

#include <QWidget>

class QPainter;

namespace plenmark::ui {

// The black-framed picture control in which the main window draws the raster view: it paints its
// frame and then lets the window paint the view over it.
class CPictureFrame : public QWidget {
    Q_OBJECT

public:
    explicit CPictureFrame(QWidget* parent = nullptr);

signals:
    // Emitted during each paint, after the frame; painter draws on this control.
    void Painting(QPainter* painter);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace plenmark::ui
