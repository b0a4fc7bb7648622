#pragma once

#include <QPoint>
#include <QWidget>

class QPainter;

namespace plenmark::ui {

// The black-framed picture control in which the main window draws the raster view: it paints its
// frame and then lets the window paint the view over it, and reports the pointer over it so that the
// window can name the cell under it, zoom and pan, and draw a cross-section's line.
class CPictureFrame : public QWidget {
    Q_OBJECT

public:
    explicit CPictureFrame(QWidget* parent = nullptr);

signals:
    // Emitted during each paint, after the frame; painter draws on this control.
    void Painting(QPainter* painter);
    // The pointer is at pos (this control's pixels, from the top left), with or without a button.
    void PointerMoved(QPoint pos);
    void PointerLeft();
    // The wheel turned at pos by steps notches (positive: away from the user, zoom in).
    void WheelTurned(QPoint pos, double steps);
    // The left button dragged the content by delta pixels since the last report.
    void Dragged(QPoint delta);
    // Shift + drag with the left button draws a line from from to to; finished on release.
    void SectionDragged(QPoint from, QPoint to, bool finished);
    void DoubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_dragging = false;
    bool m_sectioning = false;
    QPoint m_dragFrom;
    QPoint m_sectionFrom;
};

} // namespace plenmark::ui
