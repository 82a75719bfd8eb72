#include "app/DesignSystem/TokenLabel.hpp"

#include <QPalette>

namespace vd::app {

TokenLabel::TokenLabel(const QString& text, QFont font, AdaptiveColor color, QWidget* parent)
    : QLabel(text, parent), color_(color) {
    setFont(font);
    setTextFormat(Qt::PlainText);
}

void TokenLabel::setColor(AdaptiveColor color) {
    color_ = color;
    update();
}

void TokenLabel::paintEvent(QPaintEvent* event) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color_.resolve(this));
    setPalette(p);
    QLabel::paintEvent(event);
}

}  // namespace vd::app
