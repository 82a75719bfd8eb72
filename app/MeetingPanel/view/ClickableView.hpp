#pragma once

// What every clickable view of the panel shares: hovering and pressed
// flags that restyle it, a click on release inside it, and presses that
// never drag the panel.

#include <QWidget>

namespace vd::app::panel {

class ClickableView : public QWidget {
    Q_OBJECT
public:
    explicit ClickableView(QWidget* parent = nullptr);
    bool hovering() const { return hovering_; }
    bool pressed() const { return pressed_; }

protected:
    // Whether presses count now; otherwise they go on to the parent.
    virtual bool takesClicks() const { return true; }
    virtual bool takesHover() const { return true; }
    virtual void clicked() = 0;

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void clearHover();

private:
    bool hovering_ = false;
    bool pressed_ = false;
};

}  // namespace vd::app::panel
