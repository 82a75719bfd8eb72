/*
 * Paints a rounded fill with an edge beneath a widget's content, in a pair of colours chosen by
 * the surface's kind. The three factory functions share one helper, which creates the surface and
 * lays the content out to its full size. Only the kind and the radius are stored: colours are
 * resolved again at each paint, so a repaint is enough to pick up a new look.
 */
#include "app/DesignSystem/StudioSurface.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app {

StudioSurface::StudioSurface(Kind kind, double radius, QWidget* parent)
    : QWidget(parent), kind_(kind), radius_(radius) {
    // Everything inside a bar takes its dark form in both looks.
    if (kind_ == Kind::studioBar) DadezAppearance::setAppearance(this, Appearance::dark);
}

// The radius is read only while painting, so a repaint suffices and the layout is left alone.
void StudioSurface::setRadius(double radius) {
    radius_ = radius;
    update();
}

void StudioSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The studio card's pair is the default; a kind without a branch below would paint as that
    // card.
    AdaptiveColor fill = Studio::surface, edge = Studio::surfaceEdge;
    if (kind_ == Kind::studioBar) {
        fill = Studio::bar;
        edge = Studio::barEdge;
    } else if (kind_ == Kind::dadezCard) {
        fill = DadezTheme::card;
        edge = DadezTheme::hairline;
    }
    // The bar's own colours follow the look around it, not the dark one it
    // gives its content.
    const Appearance look =
        kind_ == Kind::studioBar ? DadezAppearance::effective(parentWidget()) : DadezAppearance::effective(this);
    const QColor fillColor = fill.resolve(look);
    const QColor edgeColor = edge.resolve(look);
    paint::fillRounded(p, rect(), radius_, fillColor);
    paint::strokeInside(p, rect(), radius_, edgeColor);
}

namespace {
StudioSurface* wrap(StudioSurface::Kind kind, QWidget* content, double radius, QWidget* parent) {
    auto* surface = new StudioSurface(kind, radius, parent);
    auto* layout = new QVBoxLayout(surface);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Adding the content to the layout makes the surface its parent, so the two are deleted
    // together. Null content gives an empty surface.
    if (content) layout->addWidget(content);
    return surface;
}
}  // namespace

StudioSurface* studioCard(QWidget* content, double radius, QWidget* parent) {
    return wrap(StudioSurface::Kind::studioCard, content, radius, parent);
}
StudioSurface* studioBar(QWidget* content, double radius, QWidget* parent) {
    return wrap(StudioSurface::Kind::studioBar, content, radius, parent);
}
StudioSurface* dadezCard(QWidget* content, double radius, QWidget* parent) {
    return wrap(StudioSurface::Kind::dadezCard, content, radius, parent);
}

}  // namespace vd::app
