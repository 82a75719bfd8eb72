#pragma once

#include <QLabel>

#include "app/DesignSystem/AdaptiveColor.hpp"

namespace vd::app {

// A plain-text label whose colour is a design token, resolved at every
// paint, so it follows the appearance.
class TokenLabel : public QLabel {
    Q_OBJECT
public:
    TokenLabel(const QString& text, QFont font, AdaptiveColor color, QWidget* parent = nullptr);
    void setColor(AdaptiveColor color);
    AdaptiveColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AdaptiveColor color_;
};

}  // namespace vd::app
