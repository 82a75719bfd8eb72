#pragma once

// The guide to switching off the desktop's own screenshot shortcuts, so
// that Shift+Super+3/4 reach the program: a small floating window that
// re-reads the four shortcuts every second and ticks each off as the user
// frees it; when all four are free it says so and offers to close.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace vd::app {
class StudioButton;
class StudioPill;
}  // namespace vd::app

namespace vd::app::shots {

class ScreenshotShortcutGuide : public QWidget {
    Q_OBJECT
public:
    // READ: the four states (true = still held by the desktop); OPEN_SETTINGS
    // opens the desktop's keyboard settings (none: the button is hidden).
    ScreenshotShortcutGuide(std::function<std::vector<bool>()> read, std::function<void()> openSettings);

    // The one guide of the program, over the desktop's keys.
    static void present();
    // Where a window of FRAME's size goes on a screen whose free area is
    // VISIBLE: its top right corner, 24 pixels in, moved left and up as
    // far as it takes to lie whole on the screen (its top left corner
    // when it is larger than the screen).
    static QPoint placement(const QRect& visible, const QSize& frame);

    void refresh();
    int remaining() const;
    QLabel* titleLabel() const { return title_; }
    StudioButton* closeButton() const { return close_; }
    StudioPill* leftPill() const { return left_; }

protected:
    // Return and Enter close the guide, as its footer button does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<std::vector<bool>()> read_;
    std::vector<bool> states_;
    QLabel* title_ = nullptr;
    QLabel* text_ = nullptr;
    QWidget* steps_ = nullptr;
    QLabel* note_ = nullptr;
    StudioPill* left_ = nullptr;
    StudioButton* close_ = nullptr;
    std::vector<QLabel*> rowIcons_;
    std::vector<QLabel*> rowKeys_;
    QTimer poll_;
};

}  // namespace vd::app::shots
