#pragma once

// What every floating dictation overlay is made of: the dark pill surface,
// the borderless always-on-top panel that carries it without taking focus
// from the application the user works in, the draining timer bar and the
// overlays' pill buttons.

#include <QColor>
#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QPropertyAnimation;
class QTimer;

namespace vd::app {

class PointerButton;

// The overlays' fixed colours (sRGB).
namespace HUDPalette {
QColor ink();        // #F2F4F8
QColor todo();       // #9AA6FF
QColor errorFill();  // #3A1418 at 0.97
QColor brand();      // red 0.29, green 0.23, blue 1.0: prominent buttons
}  // namespace HUDPalette

// The rounded pill surface: dark fill with a 1-point edge, or red-tinted
// while it carries an error.
class HUDPillView : public QWidget {
    Q_OBJECT
public:
    explicit HUDPillView(QWidget* parent = nullptr);

    std::optional<double> cornerRadiusOverride;
    bool errorTint() const { return errorTint_; }
    void setErrorTint(bool tint);
    // min(height / 2, 28) unless overridden.
    double cornerRadius() const;
    QColor fillColor() const;
    QColor edgeColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool errorTint_ = false;
};

// A top-level floating panel: frameless, above other windows on every
// workspace, off the taskbar and the window switcher, shown without
// activating the application. PASS_THROUGH panels let clicks fall through;
// KEYBOARD panels can take typing (the to-do card's edit face).
class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    enum class Input { passThrough, clicks, keyboard };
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

// The thin bar along a pill's bottom that drains over a lifetime.
class TimerBar : public QWidget {
    Q_OBJECT
public:
    // Placed 16 from the pill's left edge, WIDTH wide, its centre 6 above the
    // pill's bottom; drains from full to empty over LIFETIME_MS.
    TimerBar(QWidget* pill, int width, int lifetimeMs);
    // 1 at the start, 0 at the end of the lifetime (and after it).
    double fraction() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lifetimeMs_;
    QElapsedTimer clock_;
    QTimer* tick_;
};

// An overlay button: a pointer-cursor button without border, 7-point
// corners, design font 11 semibold, the brand fill when PROMINENT, a faint
// white otherwise.
PointerButton* pillButton(const QString& title, bool prominent, int height, int minimumWidth, QWidget* parent);

}  // namespace vd::app
