#pragma once

// Roles, names and values of the panel's own widgets as assistive
// technologies read them (AT-SPI through Qt's bridge): a plain widget gets
// the role it plays (a group, a tab, a pop-up) and a value text.

#include <QAccessible>
#include <QString>

class QWidget;

namespace vd::app::panel {

// Call before the widget is first asked about (in its constructor).
void setAccessibleRole(QWidget* widget, QAccessible::Role role, const QString& name);
// The value text read beside the name; announces the change.
void setAccessibleValue(QWidget* widget, const QString& value);
QString accessibleValue(const QWidget* widget);
// The expanded state of a pop-up.
void setAccessibleExpanded(QWidget* widget, bool expanded);

}  // namespace vd::app::panel
