#pragma once

#include <QString>

class QLineEdit;

namespace vd::app {

// A title the user edits in place shows where it begins whenever it is not
// being typed in: a line edit leaves its cursor, and so its view, at the
// end of what it was given or typed, and a long title showed only its last
// words.

// Puts TEXT in FIELD, which the user is not typing in, showing its start.
void showFromStart(QLineEdit* field, const QString& text);

// FIELD goes back to showing its start each time the user leaves it.
void showStartWhenLeft(QLineEdit* field);

// Escape in FIELD leaves it, keeping what was typed: a title field commits
// as it is typed, so there is nothing to take back.
void leaveOnEscape(QLineEdit* field);

}  // namespace vd::app
