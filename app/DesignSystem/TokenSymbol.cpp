/*
 * Paints one named symbol centred in a fixed square, and lets mouse events through to the widget
 * beneath.
 */
#include "app/DesignSystem/TokenSymbol.hpp"

#include <QPainter>

#include <cmath>

#include "app/DesignSystem/Symbols.hpp"

namespace vd::app {

TokenSymbol::TokenSymbol(const QString& name, double pointSize, AdaptiveColor color, QWidget* parent,
                         Studio::Weight weight)
    : QWidget(parent), name_(name), pointSize_(pointSize), color_(color), weight_(weight) {
    // The square is a quarter larger than the symbol: 14 points give 17.5, rounded up to 18.
    const int side = static_cast<int>(std::ceil(pointSize * 1.25));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TokenSymbol::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    drawSymbol(p, QRectF(rect()), name_, pointSize_, weight_, color_.resolve(this));
}

}  // namespace vd::app
