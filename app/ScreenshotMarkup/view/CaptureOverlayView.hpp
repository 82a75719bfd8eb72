#pragma once

// The dimmed cover over every screen before an area or window capture: a
// drag picks an area on the screen where it began, a click picks the window
// under the pointer, Escape or a right click give up. Exactly one outcome
// per opening. With no screen, or when the screens change while it is open,
// it gives up at once, so that the next capture is not ignored.

#include <QObject>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <optional>
#include <vector>

#include "app/ScreenshotMarkup/ScreenshotTool.hpp"

class QScreen;
class QWidget;

namespace vd::app::shots {

// A window a click may pick, in the overlay's (global, logical) coordinates.
struct PickableWindow {
    std::uint64_t id = 0;
    QRectF frame;
};

class CaptureOverlayController : public QObject, public CaptureOverlay {
    Q_OBJECT
public:
    // WINDOWS: the pickable windows, front first (the desktop's, unless a
    // test hands its own).
    explicit CaptureOverlayController(std::function<std::vector<PickableWindow>()> windows = {},
                                      QObject* parent = nullptr);
    ~CaptureOverlayController() override;

    bool isOpen() const override { return static_cast<bool>(completion_); }
    void begin(std::function<void(OverlayOutcome)> done, const DesktopPicture* picture = nullptr) override;

    // The view's events, in global logical coordinates.
    void moved(QPointF p);
    void down(QPointF p);
    void dragged(QPointF p);
    void up(QPointF p);
    void cancel() { finish({}); }

    const std::optional<QRectF>& selection() const { return selection_; }
    const std::optional<PickableWindow>& hovered() const { return hovered_; }
    QPointF pointer() const { return pointer_; }
    const std::vector<QWidget*>& panels() const { return panels_; }

    // Whether this opening is over a picture of the desktop: areas only.
    bool overPicture() const { return overPicture_; }

    // "640 × 480": the size tag of a selection.
    static QString sizeText(const QRectF& selection);
    // WINDOWS: whether a click picks a window.
    static QString hintText(bool windows = true);

private:
    void finish(OverlayOutcome outcome);
    void redraw();
    std::optional<PickableWindow> windowAt(QPointF p) const;

    std::function<std::vector<PickableWindow>()> listWindows_;
    std::vector<QWidget*> panels_;
    std::vector<PickableWindow> windows_;
    std::function<void(OverlayOutcome)> completion_;
    std::optional<QRectF> selection_;
    std::optional<PickableWindow> hovered_;
    QPointF pointer_;
    std::optional<QPointF> dragStart_;
    QScreen* dragScreen_ = nullptr;
    bool overPicture_ = false;
    std::vector<QMetaObject::Connection> screenWatch_;
};

}  // namespace vd::app::shots
