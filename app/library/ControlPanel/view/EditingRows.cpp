/*
 * Small builders that return ready-styled widgets for editing pages, and the emptying of a list's
 * layout. Most results have no parent yet, so the caller must put them in a layout, which then
 * takes them over.
 */
#include "app/library/ControlPanel/view/EditingRows.hpp"

#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/DesignSystem/Studio.hpp"
#include "app/library/ControlPanel/view/PageKit.hpp"

namespace vd::app::controlpanel {

TokenLabel* makeHint(const QString& text) {
    auto* hint = makeText(text, 13, Studio::muted);
    hint->setContentsMargins(0, 8, 0, 8);
    return hint;
}

// The holder goes into the column and owns the button, so the returned pointer is only for
// connecting and focusing. The stretch after the button keeps it at its natural width at the
// leading edge.
QAbstractButton* addRowButton(QVBoxLayout* column, const QString& title) {
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 8, 0, 0);
    auto* button = makeAddButton(title, holder);
    line->addWidget(button);
    line->addStretch(1);
    column->addWidget(holder);
    return button;
}

QWidget* makeArrow() {
    auto* arrow = new TokenLabel(QStringLiteral("→"), Studio::font(11, Studio::Weight::semibold), Studio::muted);
    // Gives a screen reader a word to say in place of the arrow sign.
    arrow->setAccessibleName(QStringLiteral("becomes"));
    return arrow;
}

// Only the row needs placing, since the button and the pill are its children. The pill hides
// itself until it is given a status.
std::tuple<QWidget*, QAbstractButton*, SaveStatusPill*> makeSaveRow(const QString& title) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* save = new StudioButton(StudioButton::Kind::accent, 40, title, row);
    auto* status = new SaveStatusPill(row);
    line->addWidget(save);
    line->addWidget(status);
    line->addStretch(1);
    return {row, save, status};
}

QLineEdit* makeField(const QString& placeholder, const QString& accessibleName) {
    auto* field = new QLineEdit;
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(accessibleName);
    studioField(field);
    return field;
}

void clearLayout(QLayout* layout) {
    // takeAt returns null once the layout is empty, so an empty layout passes straight through.
    // Widgets are deleted at once, and callers must drop any pointers they kept to them.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) delete w;
        if (QLayout* child = item->layout()) {
            clearLayout(child);
            delete child;
        }
        delete item;
    }
}

}  // namespace vd::app::controlpanel
