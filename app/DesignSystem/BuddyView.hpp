#pragma once

#include <QWidget>

#include <memory>

#include "app/DesignSystem/BuddyAnimation.hpp"

class QPainter;
class QTimer;

namespace vd::app {

// The animated mascot of the dictation overlay: eyes that blink, a ring that
// breathes with the microphone level while listening, a spark that circles
// the face while thinking, and a short hop when the overlay comes into view.
// It redraws 60 times a second between start() and stop() while it is shown;
// its look is the same in both appearances.
class BuddyView : public QWidget {
    Q_OBJECT
public:
    using Mode = BuddyAnimation::Mode;

    // reduceMotion: turn off the moving parts (read once, at creation); by
    // default the desktop's animation setting decides.
    explicit BuddyView(QWidget* parent = nullptr);
    BuddyView(bool reduceMotion, QWidget* parent);
    ~BuddyView() override;

    Mode mode() const { return anim_.mode; }
    void setMode(Mode mode);
    void start();
    void stop();
    void setLevel(double level);
    void hop();

    bool isRunning() const { return running_; }
    bool timerActive() const;
    const BuddyAnimation& animation() const { return anim_; }

    // Paints a frame of the given values into rect.
    static void paint(QPainter& p, const QRectF& rect, const BuddyAnimation& anim);
    // Whether the desktop asks for reduced motion (GNOME's animations off).
    static bool desktopReducesMotion();

    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();
    static double now();

    BuddyAnimation anim_;
    QTimer* timer_;
    bool running_ = false;
};

}  // namespace vd::app
