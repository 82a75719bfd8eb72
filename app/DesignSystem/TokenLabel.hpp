#pragma once

#include <QLabel>

class QBoxLayout;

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

// Lets the wrapping LABEL take all the width its row gives it, keeping the
// height its lines need at that width. A size policy set on a wrapped label
// drops the height-for-width that wrapping gave it: laid out by its size
// hint instead, it gets the height of its lines at a narrower width, and
// stands taller than its text.
void takeRowWidth(QLabel* label);

// Adds the wrapping LABEL to COLUMN centred by the room on either side, at
// most MAX_WIDTH wide, as wide as that when the column allows. Centred by
// the column's alignment instead, it would be laid out at the narrow width
// of its own size hint.
void addCentredWrapped(QBoxLayout* column, QLabel* label, int maxWidth);

}  // namespace vd::app
