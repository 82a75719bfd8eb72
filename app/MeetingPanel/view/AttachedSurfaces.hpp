#pragma once

// The second floating window that hangs 8 points under the meeting panel
// and carries the faces that grow with the meeting: the chips, the note
// composer and the live transcript. The panel's controller places it under
// the panel whenever the faces may have changed and whenever the panel
// moves, so it follows a drag. UI thread only.

#include <QRect>

class QWidget;

namespace vd::app {
class DadezPanelSurface;
class FloatingPanel;
}  // namespace vd::app

namespace vd::app::panel {

class AttachedSurfaces {
public:
    static constexpr int kWidth = 380;
    static constexpr int kGap = 8;
    static constexpr int kFadeInMs = 140;

    // Takes the three views (reparented); the window stays hidden.
    AttachedSurfaces(QWidget* chips, QWidget* note, QWidget* transcript);
    ~AttachedSurfaces();

    // Shows, sizes and places the window under PANEL_FRAME (screen
    // coordinates), or takes it down when it has nothing to show.
    void show(const QRect& panelFrame);
    // Takes the window down at once.
    void takeDown();
    bool visible() const;

    FloatingPanel* window() const { return window_; }
    QWidget* chipHost() const { return chipHost_; }
    QWidget* divider() const { return divider_; }

private:
    FloatingPanel* window_;
    DadezPanelSurface* surface_;
    QWidget* chips_;
    QWidget* chipHost_;
    QWidget* divider_;
    QWidget* transcript_;
};

}  // namespace vd::app::panel
