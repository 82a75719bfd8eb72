#pragma once

// The clickable capsule of the folder and project pickers: hover restyles
// it, a release inside it clicks, and a press never drags the panel.

#include <QWidget>
#include <functional>

class QVariantAnimation;

namespace vd::app::panel {

class PickerPill : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QColor fill;
        QColor border;
    };
    // LOOK gives the colours for the hover state; RADIUS < 0 makes a capsule.
    PickerPill(double radius, std::function<Look(bool hovering)> look, QWidget* parent = nullptr);
    std::function<void()> onClick;
    bool hovering() const { return hovering_; }
    // A disabled pill ignores the pointer; it is drawn at 40 %.
    void setActive(bool active);
    // Draws the border in COLOR, fading back to the usual one over MS.
    void flashBorder(const QColor& color, int ms);
    bool flashing() const;
    Look look() const { return look_(hovering_); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double radius_;
    std::function<Look(bool)> look_;
    bool hovering_ = false;
    bool active_ = true;
    QVariantAnimation* flash_ = nullptr;
    QColor flashColor_;
};

}  // namespace vd::app::panel
