/*
 * Turns mouse events into hover and pressed flags, repainting on each change, and into one
 * clicked() call when a press taken here is released inside the bounds.
 */
#include "app/MeetingPanel/view/ClickableView.hpp"

#include <QMouseEvent>

namespace vd::app::panel {

ClickableView::ClickableView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void ClickableView::enterEvent(QEnterEvent*) {
    if (!takesHover()) return;
    hovering_ = true;
    update();
}

void ClickableView::leaveEvent(QEvent*) { clearHover(); }

void ClickableView::clearHover() {
    hovering_ = false;
    update();
}

void ClickableView::mousePressEvent(QMouseEvent* event) {
    if (!takesClicks()) return QWidget::mousePressEvent(event);
    pressed_ = true;
    update();
    event->accept();
}

void ClickableView::mouseReleaseEvent(QMouseEvent* event) {
    // The flag is cleared before the checks, so a release passed on to QWidget or ending outside
    // still drops the pressed look.
    const bool wasPressed = pressed_;
    pressed_ = false;
    update();
    if (!takesClicks() || !wasPressed) return QWidget::mouseReleaseEvent(event);
    event->accept();
    if (rect().contains(event->position().toPoint())) clicked();
}

}  // namespace vd::app::panel
