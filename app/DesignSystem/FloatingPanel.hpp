#pragma once

#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>

class QVariantAnimation;
class QTimer;

namespace vd::app {

class DesktopSurfaceBridge;

// A top-level floating panel: frameless, above other windows on every
// workspace, off the taskbar and the window switcher, shown without
// activating the application. PASS_THROUGH panels let clicks fall through;
// KEYBOARD panels can take typing (the to-do card's edit face). COMPANION
// panels take clicks like CLICKS ones but are left to the window manager, so
// the user can drag them and they can be asked to stay on every desktop.
//
// On a Wayland compositor every window of the toolkit's is given the focus
// as it maps, so where the compositor offers a surface that takes none
// (sway's and KWin's layer shell) a panel placed against the screen's edge
// and shown with orderFront() is drawn there instead, whether the program
// runs on Wayland itself or on Xwayland; its clicks come back from it. With
// the program on Wayland and no such surface (GNOME), a pass-through panel
// is not shown at all: it would take the focus a dictation's text is meant
// for.
//
// On an X server with no compositing manager a window's transparent pixels
// are drawn black, so there the panel is shaped to what its content draws
// (the pill's rounded corners), each time it shows or changes size.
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

    // Where the panel is drawn when it shows.
    enum class Presentation { window, desktopSurface, nowhere };
    Presentation presentation() const;

    // Whether the X server's screen has a compositing manager, which draws
    // the panel's transparent pixels as such; none without an X display.
    static bool screenComposited();

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class DesktopSurfaceBridge;
    enum class Edge { none, top, bottom };
    // Platforms without real windows (the offscreen one) have no window
    // opacity; there the fades only keep time.
    static bool windowsHaveOpacity();
    // Whether the toolkit's window takes an opacity: not on native Wayland,
    // where each try is a warning; the panel's own level serves there (a
    // desktop surface draws with it).
    static bool toolkitOpacity();
    void setLevel(double level);
    void leaveDesktopSurface();
    // Shapes the window to its content's opaque pixels once the content has
    // been laid out, where nothing composites it; takes the shape away where
    // something does.
    void shapeLater();
    void shapeToContent();

    Input input_;
    Edge edge_ = Edge::none;
    int fromEdge_ = 0;
    std::unique_ptr<DesktopSurfaceBridge> surface_;
    QVariantAnimation* fade_ = nullptr;
    QTimer* timedFade_ = nullptr;
    double targetOpacity_ = 0;
    double opacity_ = 0;
    bool shapePending_ = false;
};

}  // namespace vd::app
