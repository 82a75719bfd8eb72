/*
 * Shows a frameless panel either as a toolkit window or, through the bridge class, as frames
 * rendered from the same widgets onto a surface of the compositor. orderFront() asks
 * presentation() which way applies, and placing the panel against an edge beforehand is what makes
 * the surface possible. fadeTo() drives one opacity level, held by the window or by the panel
 * itself depending on the platform. On xcb, showing and resizing also queue a fitting of the
 * window's shape to its content. makeKey() gives the surface up and returns to a window.
 */
#include "app/DesignSystem/FloatingPanel.hpp"

#include <QApplication>
#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/core/Log.hpp"
#include "app/core/X11Selection.hpp"
#include "platform/input/FloatingSurface.hpp"

namespace vd::app {

// Draws a panel on a surface of the desktop's own, which takes no focus:
// the widgets never get a window; each frame is rendered from them while
// the panel shows (60 a second, sent only when it changed), and the
// surface's pointer events are handed to the widget under the pointer as
// the toolkit's own mouse events.
class DesktopSurfaceBridge : public QObject {
public:
    explicit DesktopSurfaceBridge(FloatingPanel* panel) : QObject(panel), panel_(panel), timer_(new QTimer(this)) {
        timer_->setInterval(16);
        connect(timer_, &QTimer::timeout, this, [this] { frame(); });
        const bool clicks = panel->input() != FloatingPanel::Input::passThrough;
        // Events come on the surface's thread and are handled on ours; once
        // this object goes, none is left to handle.
        surface_ =
            vd::input::FloatingSurface::create(clicks, [this](const vd::input::FloatingSurface::PointerEvent& e) {
                // The event is copied into the inner lambda, because the reference need not
                // outlive the callback.
                QMetaObject::invokeMethod(
                    this, [this, e] { pointer(e); }, Qt::QueuedConnection);
            });
    }
    // The surface's callback posts to this object, so the surface is dropped before any other
    // member or the QObject base is torn down.
    ~DesktopSurfaceBridge() override { surface_.reset(); }

    bool ok() const { return surface_ != nullptr; }
    // The panel must be visible already, since frame() draws nothing for a hidden one. The direct
    // call puts the first frame out without waiting for the timer.
    void start() {
        if (!timer_->isActive()) timer_->start();
        frame();
    }
    void stop() {
        timer_->stop();
        // With no last frame to match, the next showing is sent even if the picture is the same.
        last_ = QImage();
        if (surface_) surface_->hide();
    }

private:
    void frame() {
        if (!surface_ || !panel_->isVisible()) return;
        const double opacity = panel_->opacity();
        if (opacity <= 0.0) {
            // Clearing last_ keeps later ticks at zero opacity from hiding again, and makes the
            // first visible frame count as new.
            if (!last_.isNull()) surface_->hide();
            last_ = QImage();
            return;
        }
        QScreen* screen = panel_->screen() ? panel_->screen() : QGuiApplication::primaryScreen();
        // Whole scales only, rounded up: a ratio of 1.25 gives 2, so a 300 × 60 panel is rendered
        // as 600 × 120 pixels while the frame still states 300 × 60.
        const int scale = std::max(1, static_cast<int>(std::ceil(screen ? screen->devicePixelRatio() : 1.0)));
        QImage image(panel_->size() * scale, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return;
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        // The flags leave out DrawWindowBackground, so the panel's own background is not forced
        // into the image and the ground stays transparent.
        panel_->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        if (opacity < 1.0) {
            QImage faded(image.size(), QImage::Format_ARGB32_Premultiplied);
            faded.fill(Qt::transparent);
            QPainter p(&faded);
            p.setOpacity(opacity);
            // Both images must count in plain pixels here; with a ratio of 2 left on, the picture
            // would land at half its size in the corner.
            image.setDevicePixelRatio(1);
            p.drawImage(0, 0, image);
            p.end();
            image = faded;
        }
        const QPoint at = panel_->pos();
        if (image == last_ && at == lastPos_) return;
        vd::input::FloatingSurface::Frame f;
        f.width = panel_->width();
        f.height = panel_->height();
        f.scale = scale;
        // A panel with no edge is given a window by presentation(), so two cases are enough.
        f.edge = panel_->edge_ == FloatingPanel::Edge::top ? vd::input::FloatingSurface::Edge::top
                                                           : vd::input::FloatingSurface::Edge::bottom;
        f.fromEdge = panel_->fromEdge_;
        // Measured from the left of the panel's screen: x = 2500 on a screen that starts at 1920
        // gives 580.
        f.fromLeft = at.x() - (screen ? screen->geometry().x() : 0);
        f.pixels.resize(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()));
        // Copied row by row at four bytes a pixel, so the frame is tightly packed whatever the
        // image's stride.
        for (int y = 0; y < image.height(); ++y) {
            std::memcpy(f.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width()),
                        image.constScanLine(y), static_cast<std::size_t>(image.width()) * 4);
        }
        surface_->present(std::move(f));
        last_ = image;
        lastPos_ = at;
    }

    static Qt::MouseButton buttonOf(int evdev) {
        switch (evdev) {
            case 0x111: return Qt::RightButton;
            case 0x112: return Qt::MiddleButton;
            default: return Qt::LeftButton;
        }
    }

    void send(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        if (!target) return;
        const QPointF local = target->mapFrom(panel_, at);
        const QPointF global = panel_->mapToGlobal(at);
        QMouseEvent event(type, local, global, button, held, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    // Sends Leave to the old widget before Enter to the new one; a null argument only leaves.
    void hover(QWidget* over) {
        if (over == hovered_) return;
        if (hovered_) {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(hovered_, &leave);
        }
        hovered_ = over;
        if (over) {
            const QPointF at = over->mapFromGlobal(QCursor::pos());
            QEnterEvent enter(at, at, at);
            QApplication::sendEvent(over, &enter);
        }
    }

    void pointer(const vd::input::FloatingSurface::PointerEvent& e) {
        using Kind = vd::input::FloatingSurface::PointerEvent::Kind;
        if (!surface_) return;
        const QPointF at(e.x, e.y);
        QWidget* under = panel_->childAt(at.toPoint());
        // Where no child lies under the pointer, the panel itself takes the event.
        if (!under) under = panel_;
        switch (e.kind) {
            case Kind::enter:
            case Kind::motion: {
                // While a button is held, the widget that took the press gets the moves even
                // outside its bounds, and hovering stays as it was. This is how the toolkit's own
                // mouse grab behaves.
                if (pressed_) {
                    send(pressed_, QEvent::MouseMove, at, Qt::NoButton, held_);
                    break;
                }
                hover(under);
                send(under, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
                const std::string cursor = under->cursor().shape() == Qt::PointingHandCursor ? "pointer" : "default";
                if (cursor != cursor_) {
                    cursor_ = cursor;
                    surface_->setCursor(cursor);
                }
                break;
            }
            case Kind::press:
                pressed_ = under;
                held_ |= buttonOf(e.button);
                send(under, QEvent::MouseButtonPress, at, buttonOf(e.button), held_);
                break;
            case Kind::release: {
                // As in the toolkit's events, a press counts its own button among those held and a
                // release does not. The grab ends with the last button: with left and right down,
                // releasing right keeps pressed_.
                held_ &= ~Qt::MouseButtons(buttonOf(e.button));
                QWidget* target = pressed_ ? pressed_.data() : under;
                if (!held_) pressed_ = nullptr;
                send(target, QEvent::MouseButtonRelease, at, buttonOf(e.button), held_);
                break;
            }
            case Kind::leave:
                hover(nullptr);
                // An empty name matches neither cursor, so the next motion sets one again.
                cursor_.clear();
                break;
        }
        // Shows the effect of the event at once instead of at the next tick.
        frame();
    }

    FloatingPanel* panel_;
    QTimer* timer_;
    std::unique_ptr<vd::input::FloatingSurface> surface_;
    QImage last_;
    QPoint lastPos_;
    // Weak pointers, as a widget may be deleted between two events; it then reads as null and is
    // sent nothing.
    QPointer<QWidget> hovered_;
    QPointer<QWidget> pressed_;
    Qt::MouseButtons held_;
    std::string cursor_;
};

namespace {

bool nativeWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

}  // namespace

FloatingPanel::FloatingPanel(Input input) : QWidget(nullptr), input_(input) {
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (input == Input::companion) {
        flags |= Qt::WindowDoesNotAcceptFocus;
    } else if (input != Input::keyboard) {
        // Unmanaged: on every workspace, above full-screen windows, never
        // focused, never in the window switcher.
        flags |= Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus;
    }
    // Appearing never takes focus from the application in front; a keyboard
    // panel takes it when clicked or made key.
    setAttribute(Qt::WA_ShowWithoutActivating);
    if (input == Input::passThrough) flags |= Qt::WindowTransparentForInput;
    setWindowFlags(flags);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // Starts at zero, so the first fade to a positive target rises from nothing.
    setLevel(0.0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

// Defined here because the unique_ptr needs the complete bridge type to delete it.
FloatingPanel::~FloatingPanel() = default;

FloatingPanel::Presentation FloatingPanel::presentation() const {
    // Panels the user drags, or places beside another window, stay windows.
    if (input_ == Input::companion || edge_ == Edge::none || !windowsHaveOpacity()) return Presentation::window;
    if (vd::input::FloatingSurface::available()) return Presentation::desktopSurface;
    // Only pass-through panels go undrawn; those taking clicks or keys fall back to a window.
    if (nativeWayland() && input_ == Input::passThrough) return Presentation::nowhere;
    return Presentation::window;
}

void FloatingPanel::hideEvent(QHideEvent* event) {
    // The surface is not the widget's own window, so it has to be stopped separately. The bridge
    // is kept for the next showing.
    if (surface_) surface_->stop();
    QWidget::hideEvent(event);
}

void FloatingPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    shapeLater();
}

void FloatingPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isVisible()) shapeLater();
}

bool FloatingPanel::screenComposited() {
    // A compositing manager owns the selection _NET_WM_CM_S<screen>.
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        // The screen number follows a dot after the colon: ":0.1" gives 1 and ":0" stays 0. A dot
        // in the host name, as in "my.host:0", comes before the colon and is ignored.
        const char* colon = std::strrchr(display, ':');
        if (const char* dot = std::strrchr(display, '.'); colon && dot > colon) screen = std::atoi(dot + 1);
    }
    const auto owner = x11SelectionOwner("_NET_WM_CM_S" + std::to_string(screen));
    return owner && owner->window != 0;
}

void FloatingPanel::shapeLater() {
    // Several show and resize events before the event loop turns lead to a single fitting.
    if (shapePending_ || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    shapePending_ = true;
    // After the layout has given the content this size.
    QTimer::singleShot(0, this, [this] {
        shapePending_ = false;
        shapeToContent();
    });
}

void FloatingPanel::shapeToContent() {
    if (!isVisible() || size().isEmpty()) return;
    if (screenComposited()) {
        // A compositing manager may have started since the last fitting, and an old mask would
        // still cut the soft edges.
        if (!mask().isEmpty()) clearMask();
        return;
    }
    // The content drawn over a transparent ground: what it leaves clear is
    // left out of the window. Edges drawn half see-through are kept or left
    // by half, as an X server with nothing to blend them can only do.
    QImage drawn = grab().toImage();
    // The grab counts in device pixels but the mask in the widget's points: at a ratio of 2, a 600
    // × 120 grab is brought back to 300 × 60.
    if (drawn.size() != size()) drawn = drawn.scaled(size());
    const QBitmap shape = QBitmap::fromImage(drawn.createAlphaMask(Qt::ThresholdAlphaDither));
    setMask(shape);
}

void FloatingPanel::leaveDesktopSurface() {
    if (!surface_) return;
    surface_->stop();
    surface_.reset();
    if (testAttribute(Qt::WA_DontShowOnScreen)) {
        // Hidden before the attribute goes, so that the next show() maps a real window.
        hide();
        setAttribute(Qt::WA_DontShowOnScreen, false);
    }
}

// CONTENT must not be null. A second call adds another widget below the first and does not replace
// it.
void FloatingPanel::setContent(QWidget* content) {
    content->setParent(this);
    layout()->addWidget(content);
}

// The edge and distance are kept for the surface; the move serves the window, and its x serves
// both. In a 1920 × 1040 area at the origin, a 300 × 60 panel with the default 80 lands at (810,
// 900).
void FloatingPanel::placeBottomCentre(QSize size, int fromBottom) {
    edge_ = Edge::bottom;
    fromEdge_ = fromBottom;
    setFixedSize(size);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + (area.width() - size.width()) / 2, area.y() + area.height() - fromBottom - size.height());
    }
}

void FloatingPanel::placeTopCentre(QSize size, int fromTop) {
    edge_ = Edge::top;
    fromEdge_ = fromTop;
    setFixedSize(size);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + (area.width() - size.width()) / 2, area.y() + fromTop);
    }
}

bool FloatingPanel::windowsHaveOpacity() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

bool FloatingPanel::toolkitOpacity() { return windowsHaveOpacity() && !nativeWayland(); }

// opacity() makes the same choice of place, so it reads back what was last set here.
void FloatingPanel::setLevel(double level) {
    if (toolkitOpacity()) {
        setWindowOpacity(level);
    } else {
        opacity_ = level;
    }
}

double FloatingPanel::opacity() const { return toolkitOpacity() ? windowOpacity() : opacity_; }

void FloatingPanel::fadeTo(double target, int ms, std::function<void()> done) {
    if (fade_) {
        // Disconnected first, so neither further values nor the DONE of the replaced fade get
        // through.
        fade_->disconnect(this);
        fade_->stop();
        fade_->deleteLater();
        fade_ = nullptr;
    }
    // Deleting the timer drops its pending DONE too; null is fine here.
    delete timedFade_;
    timedFade_ = nullptr;
    targetOpacity_ = target;
    if (!windowsHaveOpacity()) {
        timedFade_ = new QTimer(this);
        timedFade_->setSingleShot(true);
        connect(timedFade_, &QTimer::timeout, this, [this, target, done = std::move(done)] {
            opacity_ = target;
            // The running lambda, and DONE inside it, belong to the timer's connection, so the
            // timer is deleted later. The field is cleared first so that DONE may start another
            // fade.
            timedFade_->deleteLater();
            timedFade_ = nullptr;
            if (done) done();
        });
        timedFade_->start(ms);
        return;
    }
    fade_ = new QVariantAnimation(this);
    connect(fade_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& level) { setLevel(level.toDouble()); });
    fade_->setDuration(ms);
    // Starting from the present level lets a replaced fade turn round without a jump: one stopped
    // at 0.6 fades out from 0.6.
    fade_->setStartValue(opacity());
    fade_->setEndValue(target);
    fade_->setEasingCurve(target > 0 ? QEasingCurve::OutCubic : QEasingCurve::InOutQuad);
    auto* animation = fade_;
    connect(animation, &QVariantAnimation::finished, this, [this, animation, done = std::move(done)] {
        // Cleared before DONE runs, so a fade started from DONE does not touch this finished one.
        if (fade_ == animation) fade_ = nullptr;
        animation->deleteLater();
        if (done) done();
    });
    animation->start();
}

void FloatingPanel::orderFront() {
    switch (presentation()) {
        case Presentation::nowhere: {
            static bool told = false;
            if (!told) {
                told = true;
                Log::line(
                    "floating panels: this Wayland desktop offers no surface that leaves the keyboard focus "
                    "alone; the dictation pill is not shown (the tray icon and the sounds tell its state)");
            }
            return;
        }
        case Presentation::desktopSurface:
            if (static bool told = false; !told) {
                told = true;
                Log::line("floating panels: on the compositor's layer shell, which leaves the keyboard focus alone");
            }
            // The bridge is made once and reused until makeKey() drops it. If no surface can be
            // created, the panel is shown as a window below.
            if (!surface_) {
                auto bridge = std::make_unique<DesktopSurfaceBridge>(this);
                if (bridge->ok()) {
                    // The panel may be up as a window; it is hidden so that the attribute takes
                    // hold at the show() below. The widgets then count as visible without a window
                    // on screen.
                    if (isVisible()) hide();
                    setAttribute(Qt::WA_DontShowOnScreen, true);
                    surface_ = std::move(bridge);
                }
            }
            if (surface_) {
                show();
                surface_->start();
                return;
            }
            break;
        case Presentation::window: break;
    }
    show();
    if (windowsHaveOpacity()) raise();
}

void FloatingPanel::makeKey() {
    // Typing needs the focus: a window of the toolkit's.
    leaveDesktopSurface();
    show();
    if (windowsHaveOpacity()) raise();
    // Only KEYBOARD panels are built without WindowDoesNotAcceptFocus, so only they can take
    // typing from this.
    activateWindow();
}

}  // namespace vd::app
