#pragma once

// What the dictionary and snippets pages build alike: hints, the dashed
// add button, the arrow between two fields, the save row and emptying a
// list's layout.

#include <QString>
#include <tuple>

class QAbstractButton;
class QLayout;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace vd::app {
class TokenLabel;
}

namespace vd::app::controlpanel {

class SaveStatusPill;

// A muted hint line with 8 above and below.
TokenLabel* makeHint(const QString& text);
// A dashed "+ TITLE" button added to COLUMN with 8 above it.
QAbstractButton* addRowButton(QVBoxLayout* column, const QString& title);
// The "→" between a heard and a corrected text.
QWidget* makeArrow();
// The row of an accent save button titled TITLE and its status pill.
std::tuple<QWidget*, QAbstractButton*, SaveStatusPill*> makeSaveRow(const QString& title);
// A single-line field in the pages' look, with its placeholder and the name
// assistive technology reads.
QLineEdit* makeField(const QString& placeholder, const QString& accessibleName);
// Deletes every widget and sub-layout of LAYOUT.
void clearLayout(QLayout* layout);

}  // namespace vd::app::controlpanel
