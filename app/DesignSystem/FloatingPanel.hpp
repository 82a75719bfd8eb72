#pragma once

#include <QSize>
#include <QWidget>

#include <functional>

class QPropertyAnimation;
class QTimer;

namespace vd::app {

// A top-level floating panel: frameless, above other windows on every
// workspace, off the taskbar and the window switcher, shown without
// activating the application. PASS_THROUGH panels let clicks fall through;
// KEYBOARD panels can take typing (the to-do card's edit face). COMPANION
// panels take clicks like CLICKS ones but are left to the window manager, so
// the user can drag them and they can be asked to stay on every desktop.
class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    enum class Input { passThrough, clicks, keyboard, companion };
    explicit FloatingPanel(Input input);
    ~FloatingPanel() override;

    Input input() const { return input_; }
    // Fills the panel with CONTENT (reparented).
    void setContent(QWidget* content);
    // Places the panel SIZE big, centred on the primary screen's available
    // area, its bottom edge FROM_BOTTOM above that area's bottom (or its top
    // edge FROM_TOP below its top). Without a screen only the size changes.
    void placeBottomCentre(QSize size, int fromBottom = 80);
    void placeTopCentre(QSize size, int fromTop = 16);
    // Animates the window opacity to TARGET over MS; DONE runs at the end
    // (also when the fade is replaced by another one: never).
    void fadeTo(double target, int ms, std::function<void()> done = {});
    // Shows the panel in front without taking focus.
    void orderFront();
    // Shows the panel and makes it the active window (KEYBOARD panels).
    void makeKey();
    // The opacity the last fade aims at, and the panel's opacity now.
    double targetOpacity() const { return targetOpacity_; }
    double opacity() const;

private:
    // Platforms without real windows (the offscreen one) have no window
    // opacity; there the fades only keep time.
    static bool windowsHaveOpacity();

    Input input_;
    QPropertyAnimation* fade_ = nullptr;
    QTimer* timedFade_ = nullptr;
    double targetOpacity_ = 0;
    double opacity_ = 0;
};

}  // namespace vd::app
