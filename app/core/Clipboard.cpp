/*
 * Sets the text, then compares a read-back with it; no clipboard or any difference gives false.
 */
#include "app/core/Clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace vd::app {

bool copyTextToClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(text);
    return clipboard->text() == text;
}

}  // namespace vd::app
