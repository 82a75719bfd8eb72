#include "app/MeetingWorkspace/Live/view/PopupClickThrough.hpp"

#include <QApplication>
#include <QChildEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace vd::app::workspace::live {

PopupClickThrough::PopupClickThrough(QWidget* area) : QObject(area), area_(area) {}

void PopupClickThrough::watchPopup(QWidget* popup) {
    if (!popup) return;
    // The press is handed on here, once: the toolkit's own hand-on (which
    // some platforms make and others not) would give it twice, or to the
    // popup's own control, which would open the popup again.
    popup->setAttribute(Qt::WA_NoMouseReplay);
    popup->removeEventFilter(this);
    popup->installEventFilter(this);
}

void PopupClickThrough::watchAnchor(QWidget* anchor) {
    if (anchor) anchor->installEventFilter(this);
}

bool PopupClickThrough::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ChildAdded) {
        // A popup is a window of its own whose parent is the control it
        // hangs from; its widget part is made by now, flags included.
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(child);
            if (widget->windowType() == Qt::Popup) watchPopup(widget);
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType())
        return pressedOutside(static_cast<QWidget*>(watched), event);
    return false;
}

bool PopupClickThrough::pressedOutside(QWidget* popup, QEvent* event) {
    if (popup->windowType() != Qt::Popup || !area_) return false;
    const auto* press = static_cast<QMouseEvent*>(event);
    const QPoint global = press->globalPosition().toPoint();
    if (popup->rect().contains(popup->mapFromGlobal(global))) return false;
    // The control under the press in the area's window, unless another
    // window lies over that spot.
    QWidget* top = area_->window();
    const QPoint inTop = top->mapFromGlobal(global);
    if (!top->rect().contains(inTop)) return false;
    if (QWidget* over = QApplication::topLevelAt(global); over && over != top) return false;
    QWidget* target = top->childAt(inTop);
    if (!target || (target != area_ && !area_->isAncestorOf(target))) return false;
    if (QWidget* anchor = popup->parentWidget(); anchor && (anchor == target || anchor->isAncestorOf(target)))
        return false;
    QWindow* window = top->windowHandle();
    if (!window) return false;

    // Closed first, as the press would close it, so that the press handed
    // on finds no popup holding the mouse: the control under it takes the
    // press, and the release that follows makes the click.
    popup->close();
    const QPointF local = window->mapFromGlobal(press->globalPosition());
    QMouseEvent again(QEvent::MouseButtonPress, local, local, press->globalPosition(), press->button(),
                      press->buttons(), press->modifiers(), press->pointingDevice());
    QCoreApplication::sendEvent(window, &again);
    return true;
}

}  // namespace vd::app::workspace::live
