/*
 * Keeps role, value and expanded state as dynamic properties on the widget, and builds an
 * accessible interface that reads them back when asked. A widget thus gets a role without a
 * subclass of its own. The first setAccessibleRole() installs the factory, and the setters send
 * change events only while an assistive technology is active.
 */
#include "app/MeetingPanel/view/PanelAccessibility.hpp"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace vd::app::panel {

namespace {

constexpr const char* kRole = "vdAccessibleRole";
constexpr const char* kValue = "vdAccessibleValue";
constexpr const char* kExpanded = "vdAccessibleExpanded";

class RoleAccessible : public QAccessibleWidget {
public:
    RoleAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return widget()->property(kValue).toString();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        auto s = QAccessibleWidget::state();
        // A widget that never had the property set is not reported as expandable at all; false
        // means collapsed.
        const QVariant expanded = widget()->property(kExpanded);
        if (expanded.isValid()) {
            s.expandable = true;
            s.expanded = expanded.toBool();
            s.collapsed = !expanded.toBool();
        }
        return s;
    }
};

QAccessibleInterface* roleFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    const QVariant role = object->property(kRole);
    // Returning null leaves widgets without a role to Qt's other factories.
    if (!role.isValid()) return nullptr;
    return new RoleAccessible(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void setAccessibleRole(QWidget* widget, QAccessible::Role role, const QString& name) {
    // A static initialiser runs once, so the factory is installed once however many widgets ask.
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    (void)installed;
    widget->setProperty(kRole, static_cast<int>(role));
    widget->setAccessibleName(name);
}

void setAccessibleValue(QWidget* widget, const QString& value) {
    // An unset property also reads as empty text, so the validity check lets a first empty value
    // be stored.
    if (widget->property(kValue).toString() == value && widget->property(kValue).isValid()) return;
    widget->setProperty(kValue, value);
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(widget, value);
        QAccessible::updateAccessibility(&event);
    }
}

QString accessibleValue(const QWidget* widget) { return widget->property(kValue).toString(); }

void setAccessibleExpanded(QWidget* widget, bool expanded) {
    widget->setProperty(kExpanded, expanded);
    if (QAccessible::isActive()) {
        // These flags name the states that changed, not their new values; those are read through
        // state().
        QAccessible::State changed;
        changed.expanded = true;
        changed.collapsed = true;
        QAccessibleStateChangeEvent event(widget, changed);
        QAccessible::updateAccessibility(&event);
    }
}

}  // namespace vd::app::panel
