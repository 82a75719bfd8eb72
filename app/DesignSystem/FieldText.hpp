#pragma once

#include <QString>

class QLineEdit;

namespace vd::app {

// Puts TEXT in FIELD, which the user is not typing in, showing where it
// begins: a line edit leaves its cursor, and so its view, at the end of
// what it is given, and a long title showed only its last words.
void showFromStart(QLineEdit* field, const QString& text);

}  // namespace vd::app
