/*
 * Filters the events of the whole application and acts only on those sent to windows. For a move
 * or enter it finds the widget under the pointer and decides whether that widget is clickable; a
 * leave counts as not clickable. The answer is compared with showingHand_, and only a change of
 * that flag sets or restores the application's override cursor, so the two calls stay paired.
 */
#include "app/DesignSystem/PointerCursor.hpp"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

#include "app/DesignSystem/Paint.hpp"

namespace vd::app {

PointerCursor& PointerCursor::shared() {
    // Never deleted, so it is not torn down during static destruction, after the application
    // object has gone.
    static PointerCursor* instance = new PointerCursor();
    return *instance;
}

void PointerCursor::install() {
    // With no application object yet, installed_ stays false and a later call can still succeed.
    if (installed_ || !QCoreApplication::instance()) return;
    installed_ = true;
    QCoreApplication::instance()->installEventFilter(this);
}

bool PointerCursor::isNonActivatingPanel(const QWidget* window) {
    if (!window) return false;
    return window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) ||
           window->testAttribute(Qt::WA_ShowWithoutActivating);
}

bool PointerCursor::isClickable(const QWidget* widget) {
    // The walk ends at the window. A label inside a button is passed over and the button decides;
    // the line edit of an editable combo box answers false before the combo box is reached.
    for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (w->inherits("QWebEngineView")) return false;
        if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
            qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w))
            return false;
        if (paint::ownsCursor(w)) return false;
        if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
            qobject_cast<const QComboBox*>(w))
            return w->isEnabled();
    }
    return false;
}

bool PointerCursor::eventFilter(QObject* watched, QEvent* event) {
    // Every pointer event reaches the window object first, whatever the
    // widgets' mouse tracking, so watching windows sees all movement.
    if (!watched->isWindowType()) return false;
    switch (event->type()) {
        case QEvent::MouseMove: update(watched, static_cast<QMouseEvent*>(event)->position(), false); break;
        case QEvent::Enter: update(watched, static_cast<QEnterEvent*>(event)->position(), false); break;
        case QEvent::Leave: update(watched, {}, true); break;
        default: break;
    }
    return false;  // nothing is swallowed
}

void PointerCursor::update(QObject* windowObject, const QPointF& position, bool leaving) {
    auto* window = qobject_cast<QWindow*>(windowObject);
    if (!window) return;
    QWidget* top = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() == window) top = w;
    if (!top || isNonActivatingPanel(top)) return;

    bool clickable = false;
    if (!leaving) {
        QWidget* hit = top->childAt(position.toPoint());
        // childAt gives null where no child lies, and the window itself is then judged.
        clickable = isClickable(hit ? hit : top);
    }
    if (clickable) {
        // Qt keeps override cursors on a stack: a second push without its own restore would leave
        // a hand behind. The flag changes at once, while the queued call runs after this event.
        const bool wasShowing = showingHand_;
        showingHand_ = true;
        if (!wasShowing)
            QMetaObject::invokeMethod(
                this, [] { QGuiApplication::setOverrideCursor(Qt::PointingHandCursor); }, Qt::QueuedConnection);
    } else if (showingHand_) {
        showingHand_ = false;
        QMetaObject::invokeMethod(
            this, [] { QGuiApplication::restoreOverrideCursor(); }, Qt::QueuedConnection);
    }
}

}  // namespace vd::app
