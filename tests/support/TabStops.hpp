#pragma once

// The widgets Tab visits in a window, as a keyboard user meets them.

#include <QApplication>
#include <QTest>
#include <QWidget>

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

}  // namespace vd::test
