#include "ui/CPictureFrame.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace plenmark::ui {

namespace {

// One notch of an ordinary mouse wheel, in Qt's eighths of a degree.
constexpr double kWheelNotch = 120.0;

} // namespace

CPictureFrame::CPictureFrame(QWidget* parent) : QWidget(parent)
{
    // The status line follows the pointer without a button held.
    setMouseTracking(true);
}

void CPictureFrame::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    emit Painting(&painter);
}

void CPictureFrame::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier) != 0) {
        m_sectioning = true;
        m_sectionFrom = event->position().toPoint();
        setCursor(Qt::CrossCursor);
    } else if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragFrom = event->position().toPoint();
        setCursor(Qt::ClosedHandCursor);
    }
}

void CPictureFrame::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_sectioning && (event->buttons() & Qt::LeftButton) != 0) {
        emit SectionDragged(m_sectionFrom, pos, false);
    } else if (m_dragging && (event->buttons() & Qt::LeftButton) != 0) {
        const QPoint delta = pos - m_dragFrom;
        m_dragFrom = pos;
        if (!delta.isNull()) {
            emit Dragged(delta);
        }
    }
    emit PointerMoved(pos);
}

void CPictureFrame::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (m_sectioning) {
            m_sectioning = false;
            emit SectionDragged(m_sectionFrom, event->position().toPoint(), true);
        }
        m_dragging = false;
        unsetCursor();
    }
}

void CPictureFrame::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        emit DoubleClicked();
    }
}

void CPictureFrame::wheelEvent(QWheelEvent* event)
{
    const double steps = event->angleDelta().y() / kWheelNotch;
    if (steps != 0.0) {
        emit WheelTurned(event->position().toPoint(), steps);
    }
    event->accept();
}

void CPictureFrame::enterEvent(QEnterEvent* event)
{
    // A window that opens under the pointer gets no move: the status line starts from here.
    emit PointerMoved(event->position().toPoint());
}

void CPictureFrame::leaveEvent(QEvent* event)
{
    (void)event;
    emit PointerLeft();
}

} // namespace plenmark::ui
