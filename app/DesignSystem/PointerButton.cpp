/*
 * Sets the cursor from the enabled state whenever the pointer enters or moves, and puts the arrow
 * back when it leaves.
 */
#include "app/DesignSystem/PointerButton.hpp"

#include <QEvent>

#include "app/DesignSystem/Paint.hpp"

namespace vd::app {

PointerButton::PointerButton(QWidget* parent) : PointerButton(QString(), parent) {}

PointerButton::PointerButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setMouseTracking(true);
    // Ends PointerCursor's upward walk at this button, so the two do not both set the cursor.
    paint::markOwnsCursor(this);
}

void PointerButton::pointerOver() { setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor); }

void PointerButton::enterEvent(QEnterEvent* event) {
    pointerOver();
    QPushButton::enterEvent(event);
}

void PointerButton::mouseMoveEvent(QMouseEvent* event) {
    pointerOver();
    QPushButton::mouseMoveEvent(event);
}

void PointerButton::leaveEvent(QEvent* event) {
    setCursor(Qt::ArrowCursor);
    QPushButton::leaveEvent(event);
}

void PointerButton::changeEvent(QEvent* event) {
    // Enabling or disabling under a still pointer brings no move event, so the cursor is refreshed
    // here.
    if (event->type() == QEvent::EnabledChange && underMouse()) pointerOver();
    QPushButton::changeEvent(event);
}

}  // namespace vd::app
