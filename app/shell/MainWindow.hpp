#pragma once

// The application's one main window: built once at launch, hidden (not
// destroyed) when closed, brought back by the status menu and the actions.

#include <QMainWindow>
#include <QRect>
#include <QSize>
#include <optional>

namespace vd::app {

struct WindowGeometry {
    QSize size;
    QSize minimum;
};

// Size and minimum size on a screen whose visible area is VISIBLE (the
// whole screen without panels); without a screen, 1440 × 900.
WindowGeometry mainWindowGeometry(std::optional<QSize> visible);

// Moves WINDOW (laid out at its size) to the middle of the free area of its
// screen, or of the primary screen; a window larger than that area keeps its
// top-left corner inside it.
void centreOnScreen(QWidget* window);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // CONTENT is the root view; the window takes it.
    explicit MainWindow(QWidget* content);

    // Shows the window in front, as the active window.
    void bringForward();

    // The background under the appearance the window is drawn in.
    QColor canvasColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vd::app
