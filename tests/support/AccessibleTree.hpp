#pragma once

// A window as a screen reader meets it: its accessibility tree as Qt hands
// it to AT-SPI, walked from the window down through every shown node.
//
// A control is a node a user acts on: a button, check box, radio button,
// tab, combo box, text field, spin box, slider or link, and any widget that
// takes the keyboard focus by Tab whatever role it claims. A control is
// reachable when it has a name and a way to act on it: an action other than
// taking the focus (press, toggle, …), or for a field or spin box its text
// or value (a disabled control needs only its name).

#include <QAccessible>
#include <QString>
#include <QStringList>

#include <vector>

class QWidget;

namespace vd::test {

struct AccessibleControl {
    QAccessibleInterface* face = nullptr;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QStringList actions;  // without the focus action
    QString where;        // the names and roles of its ancestors, for messages
};

// Every shown control of WINDOW's tree, in tree order.
std::vector<AccessibleControl> accessibleControls(QWidget* window);
// The controls of WINDOW a screen reader cannot name or act on.
std::vector<AccessibleControl> unreachableControls(QWidget* window);
// One line a control: "check box '' (no name) in Settings > Dictation".
QString describeControls(const std::vector<AccessibleControl>& controls);

// The first shown control of WINDOW named NAME (with ROLE, unless it is
// NoRole), or null.
QAccessibleInterface* findControl(QWidget* window, const QString& name, QAccessible::Role role = QAccessible::NoRole);
// Runs the press action of FACE (a toggle where it has no press); false
// when it has neither.
bool pressControl(QAccessibleInterface* face);

}  // namespace vd::test

namespace vd::test {

// The actions a screen reader is offered on FACE as Qt's AT-SPI bridge
// offers them: the interface's own and, for anything with a value,
// Increase and Decrease (which the bridge then performs through the value).
QStringList offeredActions(QAccessibleInterface* face);
// Performs ACTION as the bridge does when a screen reader asks for it;
// false when the bridge would answer that it failed.
bool performOffered(QAccessibleInterface* face, const QString& action);
// The controls of WINDOW read by their value alone: a name that is empty or
// the same as the value ("High" for a priority list set to High). A
// read-only text is read for its words and is not one of them.
std::vector<AccessibleControl> namedByValue(QWidget* window);
// The controls of WINDOW offered Increase or Decrease whose offered steps
// leave the value they read unchanged (a date picker read as "0 of 0 to 0").
// Each control is stepped as a screen reader steps it and stepped back.
std::vector<AccessibleControl> stepsThatDoNothing(QWidget* window);

}  // namespace vd::test
