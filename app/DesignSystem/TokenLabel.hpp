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
    // One line that gives up its room first: cut at its tail with an
    // ellipsis where the row runs short, instead of widening the row.
    void setElided(bool elided);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AdaptiveColor color_;
    bool elided_ = false;
};

// The views' one way to make a text label: plain text in FONT, tinted by
// COLOR in either look, wrapping when WRAP.
TokenLabel* tokenLabel(const QString& text, const QFont& font, AdaptiveColor color, QWidget* parent, bool wrap = false);

}  // namespace vd::app
