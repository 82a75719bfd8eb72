#pragma once

// Small pieces the review's widgets share: text from the models' strings,
// labels in the review's type sizes, and a label led by a tinted symbol.

#include <QFont>
#include <QString>

#include <string>

class QColor;
class QLabel;
class QWidget;

namespace vd::app::workspace {

inline QString qText(const std::string& text) { return QString::fromStdString(text); }

// A label at POINTSIZE, in the secondary colour when SECONDARY.
QLabel* textLabel(const QString& value, double pointSize, QWidget* parent, bool secondary = false,
                  QFont::Weight weight = QFont::Normal, bool wrap = true);

// A label preceded by a tinted symbol, wrapping when WRAP.
QWidget* symbolLabel(const QString& symbol, const QString& text, double pointSize, const QColor& color, bool wrap,
                     QWidget* parent = nullptr);

}  // namespace vd::app::workspace
