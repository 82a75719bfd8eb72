#pragma once

// Widgets of our own drawing as assistive technologies (a screen reader,
// through Qt's AT-SPI bridge) meet them: the role the widget plays and one
// action, "Press", that does what a click does.
//
// Qt's own face of a checkable button offers only "Toggle", which ticks the
// button without clicking it: a button whose click does the work (a rail
// item that opens its page) then does nothing for a screen reader.

#include <QAccessible>

#include <functional>
#include <optional>

class QAbstractButton;
class QWidget;

namespace vd::app {

struct AccessibleFace {
    QAccessible::Role role = QAccessible::Button;
    // What the press action does; nothing while the widget is disabled.
    std::function<void()> press;
    // Checkable while set: whether the widget is checked (selected) now.
    std::function<bool()> checked;
};

// Gives WIDGET that face (call before the widget is first asked about, in
// its constructor). Its name stays its accessible name (or, for a button,
// its text).
void setAccessibleFace(QWidget* widget, AccessibleFace face);

// A checkable button whose click does the work: its action clicks it, and
// its checked state is read as it stands.
void pressWhenChecked(QAbstractButton* button, QAccessible::Role role = QAccessible::Button);

}  // namespace vd::app
