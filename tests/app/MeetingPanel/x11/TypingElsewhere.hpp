#pragma once

// Someone typing in another window of the desktop, for tests of windows
// that must not take the keyboard.

#include <QApplication>
#include <QLineEdit>

namespace vd::test {

struct TypingElsewhere {
    QLineEdit editor;
    TypingElsewhere() {
        editor.setGeometry(600, 400, 300, 40);
        editor.show();
        editor.activateWindow();
        editor.setFocus();
    }
    bool stillTyping() const { return QApplication::activeWindow() == &editor && editor.hasFocus(); }
};

}  // namespace vd::test
