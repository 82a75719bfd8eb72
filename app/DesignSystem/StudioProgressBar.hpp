#pragma once

#include <QWidget>

#include "app/DesignSystem/AdaptiveColor.hpp"

namespace vd::app {

// A flat, rounded progress line: the done part in the brand colour on the
// track token, 6 points high, as wide as its layout makes it.
class StudioProgressBar : public QWidget {
public:
    explicit StudioProgressBar(QWidget* parent = nullptr);
    // The fraction done; values outside 0…1 (or not finite) are clamped.
    void setFraction(double fraction);
    double fraction() const { return fraction_; }
    QSize sizeHint() const override { return {200, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
};

}  // namespace vd::app
