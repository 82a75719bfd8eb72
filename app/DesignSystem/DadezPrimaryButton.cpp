#include "app/DesignSystem/DadezPrimaryButton.hpp"

#include <QEvent>
#include <QPainter>

#include <cmath>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Paint.hpp"

namespace vd::app {

DadezPrimaryButton::DadezPrimaryButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    paint::markOwnsCursor(this);
    paint::handWhileEnabled(this);
}

QColor DadezPrimaryButton::fillColor() const {
    QColor c = DadezTheme::fill.resolve(this);
    if (isDown()) c.setAlphaF(0.8f);
    return c;
}

QSize DadezPrimaryButton::sizeHint() const {
    return {int(std::ceil(paint::textWidth(font(), shownText()) + 28)), int(std::ceil(paint::lineHeight(font()) + 18))};
}

void DadezPrimaryButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) paint::handWhileEnabled(this);
    QAbstractButton::changeEvent(event);
}

void DadezPrimaryButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Disabled, label and fill fade together, as one piece: the fill never
    // shows through the label.
    paint::paintFaded(p, this, isEnabled() ? 1.0 : 0.45, [this](QPainter& q) {
        paint::fillRounded(q, rect(), 10, fillColor());
        // Keyboard focus: a white ring inside the fill, so the button Return
        // and Space act on is plain to see.
        if (hasFocus()) paint::strokeInside(q, QRectF(rect()).adjusted(2, 2, -2, -2), 8, Qt::white, 2.0);
        paint::drawLine(q, QRectF(rect()).adjusted(14, 9, -14, -9), shownText(), font(), Qt::white, Qt::AlignCenter);
    });
}

QString DadezPrimaryButton::shownText() const {
    // "&&" is a literal "&", as in the labels of stock buttons.
    return QString(text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
}

}  // namespace vd::app
