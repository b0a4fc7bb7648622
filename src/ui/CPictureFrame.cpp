#include "ui/CPictureFrame.h"

#include <QPainter>

namespace plenmark::ui {

CPictureFrame::CPictureFrame(QWidget* parent) : QWidget(parent) {}

void CPictureFrame::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    emit Painting(&painter);
}

} // namespace plenmark::ui
