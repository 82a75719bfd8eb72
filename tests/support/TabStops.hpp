#pragma once

// The widgets Tab visits in a window, as a keyboard user meets them.

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace vd::test {

// Starts at the window's first visible Tab stop and presses Tab until the
// focus comes back to it (or is lost), at most MAX_STOPS times. The window
// must be active.
inline std::vector<QWidget*> tabStops(QWidget* window, int maxStops = 120) {
    std::vector<QWidget*> stops;
    QWidget* first = window->nextInFocusChain();
    while (first != window && !(first->isVisible() && first->isEnabled() && (first->focusPolicy() & Qt::TabFocus)))
        first = first->nextInFocusChain();
    if (first == window) return stops;
    first->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    for (int step = 0; step < maxStops; ++step) {
        QWidget* now = QApplication::focusWidget();
        if (!now) break;
        stops.push_back(now);
        QTest::keyClick(now, Qt::Key_Tab);
        if (QApplication::focusWidget() == first) break;
    }
    return stops;
}

// Whether a control made by MAKE (in the window it is handed) takes the
// focus as the program's buttons do: a click at AT leaves the focus in the
// field before it, so no keyboard ring is left on what the mouse used, and
// a Tab from that field reaches it. Empty when it does, else what went wrong.
inline std::string focusByTabNotByClick(const std::function<QWidget*(QWidget*)>& make, QPoint at) {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    row->addWidget(field);
    QWidget* control = make(&window);
    row->addWidget(control);
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) return "the window never became active";
    field->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(control, Qt::LeftButton, {}, at);
    QApplication::processEvents();
    if (control->hasFocus()) return "a click took the focus (and its ring)";
    if (!field->hasFocus()) return "a click took the focus from the field";
    QTest::keyClick(field, Qt::Key_Tab);
    if (!control->hasFocus()) return "Tab does not reach it";
    return {};
}

}  // namespace vd::test
