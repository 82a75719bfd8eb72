#include "app/DesignSystem/Popover.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <algorithm>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app {
namespace {

// Hands a press outside its popup on to the control under it. It lives as
// a child of the popup, so it goes with it.
class PressThrough : public QObject {
public:
    PressThrough(QWidget* popup, QWidget* anchor) : QObject(popup), popup_(popup), anchor_(anchor) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != popup_ || event->type() != QEvent::MouseButtonPress) return false;
        return handOn(static_cast<QMouseEvent*>(event));
    }

private:
    bool handOn(const QMouseEvent* press) {
        QWidget* popup = popup_;
        // Held here: closing may take the popup off its anchor (a popup
        // that goes once the event loop is back leaves its parent at once).
        QPointer<QWidget> anchor = anchor_;
        if (!popup || !anchor || QApplication::activePopupWidget() != popup) return false;
        const QPoint global = press->globalPosition().toPoint();
        if (popup->rect().contains(popup->mapFromGlobal(global))) return false;
        // Only a press on the anchor's own window goes on: not one outside
        // every window of ours, nor one on another window lying over it.
        QWidget* top = anchor->window();
        if (!top || !top->isVisible()) return false;
        const QPoint inTop = top->mapFromGlobal(global);
        if (!top->rect().contains(inTop)) return false;
        if (QWidget* over = QApplication::topLevelAt(global); over && over != top) return false;
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != top) return false;
        if (QWidget* target = top->childAt(inTop); target && (target == anchor || anchor->isAncestorOf(target)))
            return false;
        QWindow* window = top->windowHandle();
        if (!window) return false;

        // Closed first, as the press would close it, so that the press
        // handed on finds no popup holding the mouse: the control under it
        // takes the press, and the release that follows makes the click.
        popup->close();
        const QPointF local = window->mapFromGlobal(press->globalPosition());
        QMouseEvent again(QEvent::MouseButtonPress, local, local, press->globalPosition(), press->button(),
                          press->buttons(), press->modifiers(), press->pointingDevice());
        again.setTimestamp(press->timestamp());
        QCoreApplication::sendEvent(window, &again);
        // Spent: the popup's own handling would only close it again.
        return true;
    }

    QPointer<QWidget> popup_;
    QPointer<QWidget> anchor_;
};

}  // namespace

Popover::Popover(QWidget* anchor) : QFrame(anchor, Qt::Popup), anchor_(anchor) {
    setFrameShape(QFrame::NoFrame);
    // The frame is drawn inside the edge; the content keeps clear of it.
    setContentsMargins(1, 1, 1, 1);
    passPressesOutside(this, anchor);
}

void Popover::passPressesOutside(QWidget* popup, QWidget* anchor) {
    if (!popup || !anchor) return;
    // The press is handed on here, once: the toolkit's own hand-on (which
    // some platforms make and others not) would give it twice, or to the
    // popup's own control, which would open the popup again.
    popup->setAttribute(Qt::WA_NoMouseReplay);
    // Set up once: a second call replaces the first.
    for (QObject* child : popup->children()) {
        if (auto* before = dynamic_cast<PressThrough*>(child)) delete before;
    }
    popup->installEventFilter(new PressThrough(popup, anchor));
}

QRect Popover::placement(QSize size, const QRect& anchor, const QRect& bounds, Align align, int gap) {
    const int w = std::min(size.width(), bounds.width());
    const int h = std::min(size.height(), bounds.height());
    int x = align == Align::leading  ? anchor.left()
            : align == Align::centre ? anchor.center().x() - w / 2
                                     : anchor.right() + 1 - w;
    x = std::clamp(x, bounds.left(), bounds.right() + 1 - w);
    const int below = anchor.bottom() + 1 + gap;
    const int above = anchor.top() - gap - h;
    int y = below;
    if (below + h > bounds.bottom() + 1)
        y = above >= bounds.top() ? above : std::max(bounds.top(), bounds.bottom() + 1 - h);
    return {x, y, w, h};
}

QRect Popover::boundsFor(const QWidget* anchor, QSize size) {
    const QWidget* window = anchor->window();
    const QRect inWindow(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QScreen* screen = anchor->screen();
    const QRect free = screen ? screen->availableGeometry() : inWindow;
    const QRect both = inWindow & free;
    if (both.width() >= size.width() && both.height() >= size.height()) return both;
    return free;
}

void Popover::open(Align align, int gap) {
    align_ = align;
    gap_ = gap;
    adjustSize();
    place();
    show();
}

void Popover::place() {
    if (!anchor_) return;
    const QSize wanted = sizeHint().expandedTo(minimumSizeHint()).expandedTo(size());
    const QRect anchor(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
    const QRect at = placement(wanted, anchor, boundsFor(anchor_, wanted), align_, gap_);
    if (at.height() < wanted.height()) setMaximumHeight(at.height());
    setGeometry(at);
}

void Popover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), DadezTheme::card.resolve(this));
    // The control-edge tone: the frame shows against the window behind.
    p.setPen(QPen(Studio::dashed.resolve(this), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace vd::app
