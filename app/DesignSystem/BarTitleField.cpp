/*
 * Builds the frameless title line edit, wiring its keys and focus before its look; the caller gets
 * the field and places it.
 */
#include "app/DesignSystem/BarTitleField.hpp"

#include "app/DesignSystem/FieldText.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app {

QLineEdit* barTitleField(double pointSize, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    showStartWhenLeft(field);
    // What is typed is the title at once: Return and Escape only leave.
    leaveOnEscape(field);
    QObject::connect(field, &QLineEdit::returnPressed, field, [field] { field->clearFocus(); });
    field->setFrame(false);
    field->setPlaceholderText(QStringLiteral("Untitled meeting"));
    field->setAccessibleName(QStringLiteral("Meeting title"));
    field->setFont(Studio::font(pointSize, Studio::Weight::semibold));
    // The ink is resolved once, as the field is made, and name() writes it as #RRGGBB, without
    // alpha.
    field->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(Studio::barInk.resolve(field).name()));
    return field;
}

}  // namespace vd::app
