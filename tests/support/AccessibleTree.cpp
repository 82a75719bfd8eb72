/*
 * Walks a window's accessibility tree depth first into a flat list of controls, which the checks,
 * the search and the descriptions below all start from. The list is taken anew on each call and
 * holds Qt's own interface pointers, so it describes the window at that moment and must not be
 * used after the widgets are gone. Pressing goes through a control's own action interface, while
 * offered actions and steps go through Qt's bridge helpers, which can offer more than the control
 * itself does. The checks return the controls at fault, so an empty list means that none was
 * found.
 */
#include "tests/support/AccessibleTree.hpp"

#include <QCoreApplication>
#include <QWidget>

#include <functional>
#include <utility>

namespace vd::test {
namespace {

bool actedOnRole(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Button:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::PageTab:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::SpinBox:
        case QAccessible::Slider:
        case QAccessible::Dial:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
        case QAccessible::ButtonDropGrid:
        case QAccessible::Link:
        case QAccessible::MenuItem: return true;
        default: return false;
    }
}

// A widget that takes Tab is acted on, whatever role it claims; lists and
// tab lists are acted on through their items, scroll areas not at all.
bool takesTab(QAccessibleInterface* face) {
    // An interface need not stand for a QObject, and an object need not be a widget; both are
    // ruled out before the cast.
    const QObject* object = face->object();
    if (!object || !object->isWidgetType()) return false;
    const auto* widget = static_cast<const QWidget*>(object);
    // The focus policy is a set of bits, so this accepts StrongFocus, which includes TabFocus, and
    // refuses ClickFocus. A disabled widget is refused here but still listed if its role is one of
    // those acted on.
    if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isEnabled()) return false;
    // Text editors such as QTextEdit are scroll areas too; their role keeps them in.
    if (widget->inherits("QAbstractScrollArea") && face->role() != QAccessible::EditableText) return false;
    switch (face->role()) {
        case QAccessible::PageTabList:
        case QAccessible::List:
        case QAccessible::Tree:
        case QAccessible::Table:
        case QAccessible::ScrollBar: return false;
        default: return true;
    }
}

QString roleName(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Button: return QStringLiteral("button");
        case QAccessible::CheckBox: return QStringLiteral("check box");
        case QAccessible::RadioButton: return QStringLiteral("radio button");
        case QAccessible::PageTab: return QStringLiteral("tab");
        case QAccessible::PageTabList: return QStringLiteral("tab list");
        case QAccessible::ComboBox: return QStringLiteral("combo box");
        case QAccessible::EditableText: return QStringLiteral("text field");
        case QAccessible::SpinBox: return QStringLiteral("spin box");
        case QAccessible::Slider: return QStringLiteral("slider");
        case QAccessible::Link: return QStringLiteral("link");
        case QAccessible::MenuItem: return QStringLiteral("menu item");
        case QAccessible::Window: return QStringLiteral("window");
        case QAccessible::Dialog: return QStringLiteral("dialog");
        // Roles without a word here still show as a number, so a message can be traced to its
        // role.
        default: return QStringLiteral("role %1").arg(int(role));
    }
}

// Taking the focus does not operate a control, so a node offering only that gets an empty list, as
// does one with no action interface.
QStringList actingActions(QAccessibleInterface* face) {
    QStringList actions;
    if (QAccessibleActionInterface* acts = face->actionInterface())
        for (const QString& a : acts->actionNames())
            if (a != QAccessibleActionInterface::setFocusAction()) actions << a;
    return actions;
}

// Text fields and spin boxes are acted on through their text or value.
bool editable(QAccessibleInterface* face) {
    return face->editableTextInterface() || face->valueInterface() || face->textInterface();
}

void walk(QAccessibleInterface* face, const QString& where, int depth, std::vector<AccessibleControl>& out) {
    // The depth limit bounds the recursion should a tree be very deep or loop back on itself;
    // nodes below level 64 are left out.
    if (!face || !face->isValid() || depth > 64) return;
    const QAccessible::State state = face->state();
    // Returning here drops the whole subtree, so children of a hidden or scrolled-out node are not
    // visited even if they report themselves as shown.
    if (state.invisible || state.offscreen) return;
    const QAccessible::Role role = face->role();
    const QString name = face->text(QAccessible::Name).trimmed();
    // Added before its children, which gives tree order. The path stored is that of the ancestors,
    // without the control's own name.
    if (actedOnRole(role) || takesTab(face)) out.push_back({face, role, name, actingActions(face), where});
    // An unnamed node still gets a step in the path: its class name, or its role when it has no
    // object. A control in an unnamed QWidget under "Settings" reads "Settings > QWidget".
    QString step = name;
    if (step.isEmpty())
        step = face->object() ? QString::fromLatin1(face->object()->metaObject()->className()) : roleName(role);
    const QString here = where + (where.isEmpty() ? QString() : QStringLiteral(" > ")) + step;
    for (int i = 0; i < face->childCount(); ++i) walk(face->child(i), here, depth + 1, out);
}

}  // namespace

std::vector<AccessibleControl> accessibleControls(QWidget* window) {
    std::vector<AccessibleControl> out;
    if (window) walk(QAccessible::queryAccessibleInterface(window), QString(), 0, out);
    return out;
}

std::vector<AccessibleControl> unreachableControls(QWidget* window) {
    std::vector<AccessibleControl> faults;
    for (const AccessibleControl& c : accessibleControls(window)) {
        // Fields are judged by their interfaces, since a text field may offer no action but the
        // focus and still be usable by typing.
        const bool field = c.role == QAccessible::EditableText || c.role == QAccessible::SpinBox;
        // A disabled control is read, not acted on, until it is enabled.
        const bool actedOn = c.face->state().disabled || (field ? editable(c.face) : !c.actions.isEmpty());
        // Being disabled excuses a control from having an action, never from having a name.
        if (c.name.isEmpty() || !actedOn) faults.push_back(c);
    }
    return faults;
}

QString describeControls(const std::vector<AccessibleControl>& controls) {
    QString out;
    for (const AccessibleControl& c : controls) {
        // Both values go into one arg() call, so a control name that itself contains "%1" is not
        // taken for a placeholder.
        out += QStringLiteral("%1 '%2'").arg(roleName(c.role), c.name);
        if (c.name.isEmpty()) out += QStringLiteral(" (no name)");
        if (c.actions.isEmpty()) out += QStringLiteral(" (no action)");
        if (const QObject* o = c.face->object()) out += QStringLiteral(" [%1]").arg(o->metaObject()->className());
        out += QStringLiteral(" in ") + c.where + QLatin1Char('\n');
    }
    return out;
}

QAccessibleInterface* findControl(QWidget* window, const QString& name, QAccessible::Role role) {
    // Names were trimmed in the walk and are compared exactly, case included, so a NAME with outer
    // spaces never matches. With duplicates, the first in tree order wins.
    for (const AccessibleControl& c : accessibleControls(window))
        if ((role == QAccessible::NoRole || c.role == role) && c.name == name) return c.face;
    return nullptr;
}

bool pressControl(QAccessibleInterface* face) {
    if (!face) return false;
    QAccessibleActionInterface* acts = face->actionInterface();
    if (!acts) return false;
    const QStringList names = acts->actionNames();
    // Press is tried first, so a control offering both is pressed and not toggled as well.
    for (const QString& wanted :
         {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()})
        if (names.contains(wanted)) {
            acts->doAction(wanted);
            // doAction() returns nothing, so true means the action was requested, not that the
            // control changed.
            return true;
        }
    return false;
}

}  // namespace vd::test

// Qt's own bridge helpers (exported by QtGui, declared in its private
// headers): what AT-SPI offers and how it performs an action.
namespace QAccessibleBridgeUtils {
// These declarations must match the signatures of Qt's exported functions, or the program will not
// link.
QStringList effectiveActionNames(QAccessibleInterface* iface);
bool performEffectiveAction(QAccessibleInterface* iface, const QString& actionName);
}  // namespace QAccessibleBridgeUtils

namespace vd::test {

QStringList offeredActions(QAccessibleInterface* face) {
    return face ? QAccessibleBridgeUtils::effectiveActionNames(face) : QStringList();
}

bool performOffered(QAccessibleInterface* face, const QString& action) {
    return face && QAccessibleBridgeUtils::performEffectiveAction(face, action);
}

std::vector<AccessibleControl> namedByValue(QWidget* window) {
    std::vector<AccessibleControl> faults;
    for (const AccessibleControl& c : accessibleControls(window)) {
        // A read-only text (a transcript line, an answer) is read for its
        // words: they are what it holds, not a value set in it.
        if (c.role == QAccessible::EditableText && c.face->state().readOnly) continue;
        const QString value = c.face->text(QAccessible::Value).trimmed();
        // A control with neither name nor value is passed over here; unreachableControls() reports
        // it for the missing name.
        if (value.isEmpty()) continue;
        if (c.name.isEmpty() || c.name == value) faults.push_back(c);
    }
    return faults;
}

std::vector<AccessibleControl> stepsThatDoNothing(QWidget* window) {
    const QString increase = QAccessibleActionInterface::increaseAction();
    const QString decrease = QAccessibleActionInterface::decreaseAction();
    std::vector<AccessibleControl> faults;
    for (const AccessibleControl& c : accessibleControls(window)) {
        const QStringList offered = offeredActions(c.face);
        if (!offered.contains(increase) && !offered.contains(decrease)) continue;
        // A control at one end of its range moves only the other way.
        bool moves = false;
        // Both directions are tried, increase first. At 100 of 100 an increase leaves the text at
        // "100", so decrease is tried; it reads "99", which counts as moving, and the increase
        // then steps it back.
        for (const auto& [step, back] : {std::pair{increase, decrease}, std::pair{decrease, increase}}) {
            if (!offered.contains(step)) continue;
            const QString before = c.face->text(QAccessible::Value);
            if (!performOffered(c.face, step)) continue;
            // Changes may be delivered through the event loop, so pending events run before the
            // value is read again.
            QCoreApplication::processEvents();
            // Only the text a screen reader would read counts: a step reported as performed that
            // leaves it the same is not a move.
            if (c.face->text(QAccessible::Value) == before) continue;
            moves = true;
            performOffered(c.face, back);
            QCoreApplication::processEvents();
            break;
        }
        if (!moves) faults.push_back(c);
    }
    return faults;
}

}  // namespace vd::test
