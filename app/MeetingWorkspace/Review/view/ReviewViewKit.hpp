#pragma once

// Small pieces the review's widgets share: a label in the design font and
// a colour of the design system, and a one-point rule.

#include <QString>

#include <string>

#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/DesignSystem/Studio.hpp"

class QLabel;
class QWidget;

namespace vd::app::workspace::review {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* styledLabel(const QString& text, double size, Studio::Weight weight, const AdaptiveColor& color,
                    bool wrap = true, QWidget* parent = nullptr);

// A full-width rule of hairlineSoft, 1 point high, padded H and V.
QWidget* divider(int horizontal, int vertical, QWidget* parent = nullptr);

}  // namespace vd::app::workspace::review
