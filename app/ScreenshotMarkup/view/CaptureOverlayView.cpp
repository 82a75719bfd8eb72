/*
 * Covers each screen with a borderless panel and turns mouse and keyboard input there into one
 * pick. The panels hold no picking state: they pass events on in global coordinates and paint from
 * the controller's selection, hovered window and pointer, so a drag or highlight shows alike on
 * whichever panel it touches. begin() resets that state, lists the windows and shows the panels;
 * moved(), down() and dragged() change it and, where the picture alters, repaint. up(), cancel()
 * and a change of screens end in finish(), which takes the panels down before handing the outcome
 * on.
 */
#include "app/ScreenshotMarkup/view/CaptureOverlayView.hpp"
#include "app/ScreenshotMarkup/view/ShotStyle.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cmath>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/FloatingPanel.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "platform/screen/Screen.hpp"

namespace vd::app::shots {

namespace {

// Divides the frames by the primary screen's pixel ratio to get the logical coordinates that mouse
// positions use: at ratio 2 a frame 800 wide becomes 400. The order of the list is kept, since
// windowAt() relies on it.
std::vector<PickableWindow> desktopWindows() {
    std::vector<PickableWindow> out;
    try {
        const QScreen* primary = QGuiApplication::primaryScreen();
        const double ratio = primary ? primary->devicePixelRatio() : 1.0;
        for (const auto& w : screen::pickableWindows()) {
            out.push_back(
                {w.id, QRectF(w.frame.x / ratio, w.frame.y / ratio, w.frame.width / ratio, w.frame.height / ratio)});
        }
    } catch (const std::exception&) {
        // No display: only areas can be picked.
    }
    return out;
}

// One screen's cover.
class OverlayPanel : public QWidget {
public:
    // PICTURE: the desktop's picture, shown in place of the screen.
    OverlayPanel(QScreen* screen, CaptureOverlayController* controller, const DesktopPicture* picture)
        : QWidget(nullptr,
                  Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint),
          screen_(screen),
          controller_(controller) {
        // Lets the cleared part of the cover show the live screen when there is no backdrop.
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_DeleteOnClose);
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::CrossCursor);
        setScreen(screen);
        setGeometry(screen->geometry());
        // Without a compositing manager the X server draws a window's
        // transparent pixels black: the cover would hide what the user is
        // picking from. It shows the screen as it was when it opened, then.
        if (picture) {
            backdrop_ = pictureOf(*picture, screen->geometry());
        } else if (QGuiApplication::platformName() == QLatin1String("xcb") && !FloatingPanel::screenComposited()) {
            // Grabbed before show(), so that the cover is not in its own backdrop.
            backdrop_ = screen->grabWindow(0);
        }
    }

    // This screen's part of the desktop's picture, at the picture's scale.
    static QPixmap pictureOf(const DesktopPicture& picture, const QRect& screen) {
        // Screen geometry is in points and the image in pixels, so each axis is scaled by its own
        // factor. An image 7680 wide over 3840 points gives 2: a screen at x 1920, 1920 wide, gets
        // the pixels from 3840 on, 3840 wide. An empty area or a null image gives a null pixmap,
        // which paintEvent() treats as no backdrop.
        const DesktopRect& d = picture.points;
        if (d.width <= 0 || d.height <= 0 || picture.image.isNull()) return {};
        const double sx = static_cast<double>(picture.image.width()) / d.width;
        const double sy = static_cast<double>(picture.image.height()) / d.height;
        const QRect part(static_cast<int>(std::lround((screen.x() - d.x) * sx)),
                         static_cast<int>(std::lround((screen.y() - d.y) * sy)),
                         static_cast<int>(std::lround(screen.width() * sx)),
                         static_cast<int>(std::lround(screen.height() * sy)));
        return QPixmap::fromImage(picture.image.copy(part));
    }

protected:
    // Positions go on in global coordinates because the panel holding the mouse grab also gets
    // events that happen over other screens.
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!controller_) return;
        if (e->buttons() & Qt::LeftButton) {
            controller_->dragged(e->globalPosition());
        } else {
            controller_->moved(e->globalPosition());
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (!controller_) return;
        if (e->button() == Qt::RightButton) {
            controller_->cancel();
        } else if (e->button() == Qt::LeftButton) {
            controller_->down(e->globalPosition());
        }
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (controller_ && e->button() == Qt::LeftButton) controller_->up(e->globalPosition());
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (controller_ && e->key() == Qt::Key_Escape) {
            controller_->cancel();
            return;
        }
        QWidget::keyPressEvent(e);
    }

    // Dims the whole panel, then restores the picked part: the selection if there is one,
    // otherwise the hovered window. Both are global, so the screen's origin is subtracted first; a
    // part on another screen falls outside this panel's bounds.
    void paintEvent(QPaintEvent*) override {
        if (!controller_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF origin = screen_->geometry().topLeft();
        const QRectF bounds = rect();
        std::optional<QRectF> hole;
        if (controller_->selection()) {
            hole = controller_->selection()->translated(-origin);
        } else if (controller_->hovered()) {
            hole = controller_->hovered()->frame.translated(-origin);
        }
        if (!backdrop_.isNull()) p.drawPixmap(bounds, backdrop_, QRectF(backdrop_.rect()));
        p.fillRect(bounds, QColor(0, 0, 0, static_cast<int>(0.32 * 255)));
        // The backdrop is drawn a second time, clipped to the hole, to undo the dimming there.
        if (hole && !backdrop_.isNull()) {
            p.save();
            p.setClipRect(*hole);
            p.drawPixmap(bounds, backdrop_, QRectF(backdrop_.rect()));
            p.restore();
        } else if (hole) {
            // Clear wipes the dimming down to full transparency. The mode must go back to
            // SourceOver, or the outline and texts below would erase instead of draw.
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            p.fillRect(*hole, Qt::transparent);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        if (controller_->selection()) {
            const QRectF sel = *hole;
            p.setPen(QPen(Qt::white, 1));
            // Half a point outward puts the 1-wide line just outside the selection: for a left
            // edge at 100 it covers 99 to 100, hiding nothing that will be captured. The window
            // outline below goes the other way: 3 wide and inset by 1.5, it stays within the
            // frame.
            p.drawRect(sel.adjusted(-0.5, -0.5, 0.5, 0.5));
            if (sel.intersects(bounds))
                drawSizeTag(p, CaptureOverlayController::sizeText(*controller_->selection()), sel);
        } else if (hole && hole->intersects(bounds)) {
            QColor fill = shotAccent();
            fill.setAlphaF(0.14f);
            p.fillRect(*hole, fill);
            p.setPen(QPen(shotAccent(), 3));
            p.drawRect(hole->adjusted(1.5, 1.5, -1.5, -1.5));
        }
        // Only the panel under the pointer shows the hint, and it goes once a selection exists.
        if (!controller_->selection() && screen_->geometry().contains(controller_->pointer().toPoint())) {
            drawHint(p, CaptureOverlayController::hintText(!controller_->overPicture()));
        }
    }

private:
    void drawSizeTag(QPainter& p, const QString& text, const QRectF& r) {
        QFont font = Studio::font(11, Studio::Weight::semibold);
        font.setStyleHint(QFont::Monospace);
        p.setFont(font);
        const QSizeF s = QFontMetricsF(font).size(0, text);
        // Below the selection, flush with its right edge; inside it when
        // the screen's bottom is too close.
        QRectF tag(r.right() - s.width() - 12, r.bottom() + 6, s.width() + 12, s.height() + 6);
        // With a height of 1080, a selection ending at 1070 and a tag 20 high, the tag would end
        // at 1096, past 1076, so its top moves to 1044, 6 above the selection's bottom. The next
        // line keeps a narrow selection at the left edge from pushing the tag off the screen.
        if (tag.bottom() > height() - 4) tag.moveTop(r.bottom() - 6 - tag.height());
        tag.moveLeft(std::max(tag.left(), 4.0));
        QPainterPath path;
        path.addRoundedRect(tag, 6, 6);
        p.fillPath(path, DadezStyle::surface.resolve(Appearance::dark));
        p.setPen(Qt::white);
        p.drawText(tag, Qt::AlignCenter, text);
    }

    void drawHint(QPainter& p, const QString& text) {
        const QFont font = Studio::font(13, Studio::Weight::medium);
        p.setFont(font);
        const QSizeF s = QFontMetricsF(font).size(0, text);
        // The pill's bottom edge stays at 110 whatever the font's height.
        const QRectF pill(width() / 2.0 - s.width() / 2 - 16, 110 - s.height() - 16, s.width() + 32, s.height() + 16);
        QPainterPath path;
        path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        p.fillPath(path, DadezStyle::surface.resolve(Appearance::dark));
        p.setPen(Qt::white);
        p.drawText(pill, Qt::AlignCenter, text);
    }

    QScreen* screen_;
    // finish() leaves panels to deleteLater(), so one may outlive the controller; the handlers
    // test this pointer before use.
    QPointer<CaptureOverlayController> controller_;
    // The screen under the cover, where no compositing manager shows it.
    QPixmap backdrop_;
};

}  // namespace

CaptureOverlayController::CaptureOverlayController(std::function<std::vector<PickableWindow>()> windows,
                                                   QObject* parent)
    : QObject(parent), listWindows_(windows ? std::move(windows) : desktopWindows), pointer_(QCursor::pos()) {}

// Only panels of a cover still open are in the list; finish() empties it after scheduling their
// deletion, so none is deleted twice.
CaptureOverlayController::~CaptureOverlayController() {
    for (QWidget* panel : panels_) delete panel;
}

QString CaptureOverlayController::sizeText(const QRectF& s) {
    return QStringLiteral("%1 × %2").arg(std::lround(s.width())).arg(std::lround(s.height()));
}

QString CaptureOverlayController::hintText(bool windows) {
    if (!windows) return QStringLiteral("Drag to capture an area  ·  Esc to cancel");
    return QStringLiteral("Drag to capture an area  ·  Click a window  ·  Esc to cancel");
}

// Windows are listed front first, so the first hit is the topmost one at that point.
std::optional<PickableWindow> CaptureOverlayController::windowAt(QPointF p) const {
    for (const auto& w : windows_) {
        if (w.frame.contains(p)) return w;
    }
    return std::nullopt;
}

void CaptureOverlayController::begin(std::function<void(OverlayOutcome)> done, const DesktopPicture* picture) {
    // An opening while another is under way is dropped, and its callback is never called.
    if (completion_) return;
    // Set before the screens are checked, because finish() does nothing without a callback. With
    // no screen, the callback runs before begin() returns.
    completion_ = std::move(done);
    overPicture_ = picture != nullptr;
    // Over a picture only areas are picked: the desktop names no windows.
    windows_ = picture ? std::vector<PickableWindow>{} : listWindows_();
    pointer_ = QCursor::pos();
    hovered_ = windowAt(pointer_);
    selection_.reset();
    dragStart_.reset();
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty()) {
        finish({});
        return;
    }
    // Screens that come or go while it is open: give up rather than leave
    // a cover where no screen is, or none where one came.
    auto changed = [this] { finish({}); };
    // The connections are kept so that finish() can cut them; otherwise each opening would add
    // another pair.
    screenWatch_.push_back(connect(qGuiApp, &QGuiApplication::screenAdded, this, changed));
    screenWatch_.push_back(connect(qGuiApp, &QGuiApplication::screenRemoved, this, changed));
    QWidget* key = nullptr;
    for (QScreen* screen : screens) {
        auto* panel = new OverlayPanel(screen, this, picture);
        panels_.push_back(panel);
        // A Wayland compositor places no window where it asks: a full-screen
        // one covers its screen.
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            panel->showFullScreen();
        } else {
            panel->show();
        }
        panel->raise();
        if (screen->geometry().contains(pointer_.toPoint())) key = panel;
    }
    // The pointer may lie on no screen; the list holds at least one panel here, as an empty screen
    // list has returned above.
    if (!key) key = panels_.front();
    key->activateWindow();
    key->setFocus();
    key->grabKeyboard();
    key->grabMouse();
}

void CaptureOverlayController::moved(QPointF p) {
    pointer_ = p;
    if (!dragStart_) hovered_ = windowAt(p);
    redraw();
}

void CaptureOverlayController::down(QPointF p) {
    dragStart_ = p;
    // The screen under the press bounds the whole drag and gives the pixel ratio in up(). It is
    // null when the press is on no screen; up() then yields no area.
    dragScreen_ = QGuiApplication::screenAt(p.toPoint());
}

void CaptureOverlayController::dragged(QPointF p) {
    if (!dragStart_) return;
    pointer_ = p;
    // Moves of up to 3 points still count as a click: from (100, 100), (102, 102) is 2.8 away and
    // selects nothing, (103, 101) is 3.2 away and starts a selection. Once started, it follows the
    // pointer even back near the start, so a drag never turns into a click again.
    if (std::hypot(p.x() - dragStart_->x(), p.y() - dragStart_->y()) > 3 || selection_) {
        hovered_.reset();
        QRectF r = QRectF(*dragStart_, p).normalized();
        if (dragScreen_) r = r.intersected(dragScreen_->geometry());
        selection_ = r;
        redraw();
    }
}

void CaptureOverlayController::up(QPointF p) {
    OverlayOutcome outcome;
    if (!selection_) {
        // Looks up the window at the release point rather than using the hovered one. With no
        // window there, the outcome stays the default one, as after cancel().
        if (const auto w = windowAt(p)) outcome = {OverlayOutcome::Kind::window, {}, w->id};
    } else {
        const QRectF& s = *selection_;
        // Rounds outward to whole points, so partly covered ones are included: 10.4 to 20.2
        // becomes 10 to 21, 11 wide. At ratio 1.5 that is pixel 15 and a width of 17. The outcome
        // carries both the pixel and the point rectangle.
        const double x0 = std::floor(s.left()), y0 = std::floor(s.top());
        const QRectF whole(x0, y0, std::ceil(s.right()) - x0, std::ceil(s.bottom()) - y0);
        // Less than 4 points either way counts as giving up, and the cover still closes.
        if (whole.width() >= 4 && whole.height() >= 4 && dragScreen_) {
            const double ratio = dragScreen_->devicePixelRatio();
            outcome = {
                OverlayOutcome::Kind::area,
                {static_cast<int>(std::lround(whole.x() * ratio)), static_cast<int>(std::lround(whole.y() * ratio)),
                 static_cast<int>(std::lround(whole.width() * ratio)),
                 static_cast<int>(std::lround(whole.height() * ratio))},
                0,
                {static_cast<int>(whole.x()), static_cast<int>(whole.y()), static_cast<int>(whole.width()),
                 static_cast<int>(whole.height())}};
        }
    }
    finish(outcome);
}

void CaptureOverlayController::finish(OverlayOutcome outcome) {
    // Lets a late event, such as the button release after Escape during a drag, pass without a
    // second outcome.
    if (!completion_) return;
    // The callback is taken out first and run last, when all state is reset, so it finds isOpen()
    // false and may call begin() again.
    auto done = std::move(completion_);
    completion_ = nullptr;
    for (auto& c : screenWatch_) disconnect(c);
    screenWatch_.clear();
    for (QWidget* panel : panels_) {
        panel->releaseMouse();
        panel->releaseKeyboard();
        panel->hide();
        // Deletion waits for the event loop, since finish() is often called from one of these
        // panels' own event handlers.
        panel->deleteLater();
    }
    panels_.clear();
    selection_.reset();
    hovered_.reset();
    dragStart_.reset();
    done(outcome);
}

void CaptureOverlayController::redraw() {
    for (QWidget* panel : panels_) panel->update();
}

}  // namespace vd::app::shots
