#pragma once

// The guide to freeing the keys the program takes for screenshots
// (Shift+Super+3/4, also with Ctrl) from the shortcuts of the desktop or
// another program that hold them: a small floating window that re-reads
// the four every second and ticks each off as the user frees it; when all
// four are free it says so and offers to close. It names the desktop's own
// screenshot shortcuts, on other keys, as ones to leave alone.

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/ScreenshotMarkup/core/DesktopShortcuts.hpp"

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
    // READ: the four states (true = still held elsewhere); OPEN_SETTINGS
    // opens the desktop's keyboard settings (none: the button is hidden);
    // DESKTOP: the running desktop's own screenshot shortcuts, where known.
    ScreenshotShortcutGuide(std::function<std::vector<bool>()> read, std::function<void()> openSettings,
                            std::optional<DesktopScreenshotShortcuts> desktop = std::nullopt);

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
    // Every text the guide shows now, in order, for tests and accessibility
    // checks.
    QStringList shownTexts() const;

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
    bool hasNote_ = false;
    StudioPill* left_ = nullptr;
    StudioButton* close_ = nullptr;
    std::vector<QLabel*> rowIcons_;
    std::vector<QLabel*> rowKeys_;
    QTimer poll_;
};

}  // namespace vd::app::shots
