#pragma once

// The clickable capsule of the folder and project pickers: hover restyles
// it, a release inside it clicks, and a press never drags the panel.

#include <QWidget>
#include <functional>

#include "app/MeetingPanel/view/ClickableView.hpp"

class QVariantAnimation;

namespace vd::app::panel {

class PickerPill : public ClickableView {
    Q_OBJECT
public:
    struct Look {
        QColor fill;
        QColor border;
    };
    // LOOK gives the colours for the hover state; RADIUS < 0 makes a capsule.
    PickerPill(double radius, std::function<Look(bool hovering)> look, QWidget* parent = nullptr);
    std::function<void()> onClick;
    // A disabled pill ignores the pointer; it is drawn at 40 %.
    void setActive(bool active);
    // Draws the border in COLOR, fading back to the usual one over MS.
    void flashBorder(const QColor& color, int ms);
    bool flashing() const;
    Look look() const { return look_(hovering()); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool takesHover() const override { return active_; }
    void clicked() override;

private:
    double radius_;
    std::function<Look(bool)> look_;
    bool active_ = true;
    QVariantAnimation* flash_ = nullptr;
    QColor flashColor_;
};

}  // namespace vd::app::panel
