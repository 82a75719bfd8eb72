#pragma once

#include <QString>

class QWidget;

namespace vd::test {

// Stores an appearance choice ("system", "light", "dark") and applies it.
void useAppearance(const QString& choice);
// Renders the widget (laid out at its size) and saves it as
// <previews>/<name>.png; returns the file path.
QString savePreview(QWidget* widget, const QString& name);

}  // namespace vd::test
