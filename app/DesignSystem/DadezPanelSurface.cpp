#include "app/DesignSystem/DadezPanelSurface.hpp"

#include <QPainter>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/Paint.hpp"

namespace vd::app {

DadezPanelSurface::DadezPanelSurface(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void DadezPanelSurface::setCornerRadiusOverride(std::optional<double> radius) {
    radiusOverride_ = radius;
    update();
}

void DadezPanelSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint::fillRounded(p, rect(), cornerRadius(), DadezStyle::surface.resolve(this));
    paint::strokeInside(p, rect(), cornerRadius(), DadezStyle::surfaceEdge.resolve(this));
}

}  // namespace vd::app
