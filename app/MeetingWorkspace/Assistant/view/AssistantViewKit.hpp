#pragma once

// Small pieces the review's widgets share: text from the models' strings,
// the review's type at its sizes, and a label led by a tinted symbol.

#include <QFont>
#include <QString>

#include <string>

class QColor;
class QLabel;
class QWidget;

namespace vd::app::workspace {

inline QString qText(const std::string& text) { return QString::fromStdString(text); }

// The review's type: the family PARENT would pass on, at POINTSIZE and WEIGHT.
QFont reviewFont(const QWidget* parent, double pointSize, QFont::Weight weight = QFont::Normal);

// A label preceded by a tinted symbol, wrapping when WRAP.
QWidget* symbolLabel(const QString& symbol, const QString& text, double pointSize, const QColor& color, bool wrap,
                     QWidget* parent = nullptr);

}  // namespace vd::app::workspace
