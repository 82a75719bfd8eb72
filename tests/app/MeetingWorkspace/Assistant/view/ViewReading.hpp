#pragma once

// Reads what a widget tree shows the way assistive technology does: the
// accessible names of visible labels and controls, in tree order.

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace vd::test {

inline QStringList accessibleTexts(QWidget* root) {
    QStringList out;
    for (auto* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root)) continue;
        if (!qobject_cast<QLabel*>(widget) && !qobject_cast<QAbstractButton*>(widget)) continue;
        auto* a = QAccessible::queryAccessibleInterface(widget);
        if (a && !a->text(QAccessible::Name).isEmpty()) out << a->text(QAccessible::Name);
    }
    return out;
}

// The visible button whose accessible name is NAME (the first one).
inline QAbstractButton* buttonNamed(QWidget* root, const QString& name) {
    for (auto* button : root->findChildren<QAbstractButton*>()) {
        auto* a = QAccessible::queryAccessibleInterface(button);
        if (button->isVisibleTo(root) && a && a->text(QAccessible::Name) == name) return button;
    }
    return nullptr;
}

}  // namespace vd::test
