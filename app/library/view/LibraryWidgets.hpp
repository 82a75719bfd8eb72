#pragma once

// Small pieces the library's widgets share: a label in the design system's
// font and colour, and a panel that fills a rounded rectangle behind its
// children.

#include <QLabel>
#include <QPainter>
#include <QWidget>
#include <optional>

#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/TokenLabel.hpp"

namespace vd::app::library {

inline QLabel* libraryLabel(const QString& content, double size, Studio::Weight weight, AdaptiveColor color,
                            QWidget* parent) {
    // Tinted as it paints, in the look of the window it ends up in.
    return tokenLabel(content, Studio::font(size, weight), color, parent);
}

class RoundedPanel : public QWidget {
public:
    RoundedPanel(AdaptiveColor fill, double radius, std::optional<AdaptiveColor> edge, QWidget* parent)
        : QWidget(parent), fill_(fill), radius_(radius), edge_(edge) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(edge_ ? QPen(edge_->resolve(this), 1) : Qt::NoPen);
        p.setBrush(fill_.resolve(this));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    }

private:
    AdaptiveColor fill_;
    double radius_;
    std::optional<AdaptiveColor> edge_;
};

}  // namespace vd::app::library
