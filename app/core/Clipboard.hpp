#pragma once

#include <QString>

namespace vd::app {

// Puts TEXT on the desktop's clipboard as plain text and answers whether
// the clipboard then holds it: the desktop may refuse the selection, or
// another program take it at once, and only text the clipboard hands back
// counts as copied.
bool copyTextToClipboard(const QString& text);

}  // namespace vd::app
