#pragma once

#include <QWidget>

#include "app/DesignSystem/AdaptiveColor.hpp"

class QTimer;

namespace vd::app {

// The small indeterminate busy indicator: eight spokes around a centre, the
// brightest one stepping round while the spinner is shown. It only animates
// while visible.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent = nullptr, int side = 16);
    void setColor(AdaptiveColor color);
    // The spoke drawn brightest (0…7); it advances every 100 ms.
    int phase() const { return phase_; }
    bool isSpinning() const;
    void advance();

    static constexpr int spokes = 8;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    AdaptiveColor color_;
    QTimer* timer_;
    int phase_ = 0;
};

}  // namespace vd::app
