/*
 * Fills a rounded rectangle and then strokes its border inside the same bounds. Colours are looked
 * up for this widget at each paint, so the setters only store a value and ask for a repaint.
 */
#include "app/DesignSystem/DadezPanelSurface.hpp"

#include <QPainter>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/Paint.hpp"

namespace vd::app {

// The corners outside the rounded fill stay unpainted and must let through what lies behind.
DadezPanelSurface::DadezPanelSurface(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void DadezPanelSurface::setCornerRadiusOverride(std::optional<double> radius) {
    radiusOverride_ = radius;
    update();
}

void DadezPanelSurface::setEdge(std::optional<QColor> color, double width) {
    if (edge_ == color && edgeWidth_ == width) return;
    edge_ = color;
    edgeWidth_ = width;
    update();
}

QColor DadezPanelSurface::edgeColor() const { return edge_.value_or(DadezStyle::surfaceEdge.resolve(this)); }

void DadezPanelSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint::fillRounded(p, rect(), cornerRadius(), DadezStyle::surface.resolve(this));
    paint::strokeInside(p, rect(), cornerRadius(), edgeColor(), edgeWidth_);
}

}  // namespace vd::app
