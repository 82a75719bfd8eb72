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
class QComboBox;
class QDateTimeEdit;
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

// A list named by what it chooses ("Priority"), its choice read apart as its
// value ("High"). Qt's own face of a combo box on Linux reads the choice
// alone as the name, whatever accessible name the list was given.
void nameList(QComboBox* list, const QString& name);

// A date (or date and time) picker whose Increase and Decrease step the part
// the cursor is in, as Up and Down do, and whose value reads the date. Qt's
// own face reads a number the picker does not have ("0 of 0 to 0"), so the
// Increase and Decrease a screen reader is offered through it do nothing.
void stepDatesByActions(QDateTimeEdit* picker);

// A button that opens a menu of choices and shows the one chosen (a
// pull-down captioned "High"), named by what it chooses ("Priority") with
// the choice it shows read apart as its value; its action opens the menu.
void nameChoice(QAbstractButton* button, const QString& name);

// The same for a button that draws what it shows itself (its text is not
// what it shows) and opens its choices as it will (a popover, not a menu):
// VALUE reads the choice it shows (empty when it shows nothing beyond its
// name), OPEN shows the choices and leaves them shown when they already are.
void nameChoice(QAbstractButton* button, const QString& name, std::function<QString()> value,
                std::function<void()> open);

}  // namespace vd::app
