/*
 * Draws plain text in a colour token and sets up labels that wrap within a row. Normal text is
 * left to QLabel, which reads the colour from the palette; elided text skips QLabel's painting and
 * is drawn as one line. Both paths resolve the token at paint time.
 */
#include "app/DesignSystem/TokenLabel.hpp"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPalette>

#include "app/DesignSystem/Paint.hpp"

namespace vd::app {

TokenLabel::TokenLabel(const QString& text, QFont font, AdaptiveColor color, QWidget* parent)
    : QLabel(text, parent), color_(color) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    // Its own role, not the one it would take from its parent: inside a
    // button a label draws in the button-text colour of the palette, not
    // in its token.
    setForegroundRole(QPalette::WindowText);
}

TokenLabel* tokenLabel(const QString& text, const QFont& font, AdaptiveColor color, QWidget* parent, bool wrap) {
    auto* label = new TokenLabel(text, font, color, parent);
    label->setWordWrap(wrap);
    return label;
}

void takeRowWidth(QLabel* label) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Copies the label's present wrapping, so word wrap has to be set before this call.
    policy.setHeightForWidth(label->wordWrap());
    label->setSizePolicy(policy);
}

void addCentredWrapped(QBoxLayout* column, QLabel* label, int maxWidth) {
    label->setMaximumWidth(maxWidth);
    takeRowWidth(label);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    // At 1000 to 1 the label gets nearly all the width until it reaches its maximum; the two
    // stretches share what is left.
    row->addWidget(label, 1000);
    row->addStretch(1);
    column->addLayout(row);
}

void TokenLabel::setColor(AdaptiveColor color) {
    color_ = color;
    update();
}

void TokenLabel::setElided(bool elided) {
    elided_ = elided;
    // Switching eliding off again does not bring the wrapping back.
    if (elided) setWordWrap(false);
    updateGeometry();
    update();
}

QSize TokenLabel::minimumSizeHint() const {
    if (!elided_) return QLabel::minimumSizeHint();
    // A minimum width of 0 lets the layout shrink the label below its text.
    return {0, QLabel::minimumSizeHint().height()};
}

void TokenLabel::paintEvent(QPaintEvent* event) {
    if (elided_) {
        QPainter painter(this);
        paint::drawLine(painter, contentsRect(), text(), font(), color_.resolve(this), alignment());
        return;
    }
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color_.resolve(this));
    setPalette(p);
    QLabel::paintEvent(event);
}

}  // namespace vd::app
