/*
 * Shows an animated face by stepping a set of values and painting them. While running and visible,
 * a timer calls tick, which advances the values to the current time and asks for a repaint;
 * paintEvent then passes them to the static paint, which just reads them. start and stop record
 * whether the view should run, and the show and hide events switch the timer around that. One
 * monotonic clock times mode changes, hops, blinks and frames, which keeps them comparable.
 */
#include "app/DesignSystem/BuddyView.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vd::app {
namespace {

double uniform(double low, double high) { return low + (high - low) * QRandomGenerator::global()->generateDouble(); }

QColor rgba(int rgb, double alpha) {
    QColor c(QRgb(0xFF000000u | unsigned(rgb)));
    c.setAlphaF(float(alpha));
    return c;
}

// A soft glow around a stroked path: blurred copies of the stroke, widening
// and fading out to the given radius (Qt draws no shadows of its own).
void glowStroke(QPainter& p, const QPainterPath& path, double width, const QColor& glow, double blur) {
    if (blur <= 0 || glow.alpha() == 0) return;
    constexpr int steps = 6;
    const double scale = std::abs(p.worldTransform().m11());
    // Pen widths are in the painter's units while blur is in widget pixels, so the scale is
    // divided out: a blur of 16 at scale 2 widens by 8 units. A scale of zero leaves the value
    // undivided.
    const double blurUnits = scale > 0 ? blur / scale : blur;
    // From the widest, faintest copy inwards, so the strokes pile up near the path. With width 2.2
    // and a blur of 6 units the last copy (t = 1/6) is 4.2 wide at about 0.28 of the glow's alpha.
    for (int i = steps; i >= 1; --i) {
        const double t = double(i) / steps;
        QColor c = glow;
        c.setAlphaF(float(glow.alphaF() * (1 - t) * 2.0 / steps));
        p.setPen(QPen(c, width + 2 * blurUnits * t, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
    }
}

}  // namespace

BuddyView::BuddyView(QWidget* parent) : BuddyView(desktopReducesMotion(), parent) {}

BuddyView::BuddyView(bool reduceMotion, QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    anim_.reduceMotion = reduceMotion;
    setAttribute(Qt::WA_TranslucentBackground);
    timer_->setInterval(16);  // about 60 frames a second
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
}

BuddyView::~BuddyView() = default;

// Seconds since the first call, from a clock shared by the views and unaffected by changes to the
// system time.
double BuddyView::now() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(clock.nsecsElapsed()) / 1e9;
}

// Blocks for up to a second. The setting tells whether animations are on, so the answer is its
// opposite; no bus, an error or a value that is not a bool leaves motion on.
bool BuddyView::desktopReducesMotion() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call.setArguments({QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")});
    const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    QVariant v = reply.arguments().first();
    while (v.userType() == qMetaTypeId<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
    return v.userType() == QMetaType::Bool && !v.toBool();
}

void BuddyView::setMode(Mode mode) { anim_.setMode(mode, now()); }

void BuddyView::start() {
    anim_.scheduleFirstBlink(now(), uniform);
    running_ = true;
    if (isVisible() && !timer_->isActive()) timer_->start();
}

void BuddyView::stop() {
    timer_->stop();
    running_ = false;
    anim_.resetLevel();
}

bool BuddyView::timerActive() const { return timer_->isActive(); }

void BuddyView::setLevel(double level) { anim_.setLevel(level); }

void BuddyView::hop() {
    // Steps at once, so the hop's first frame does not wait for the timer; with reduced motion hop
    // returns false and nothing happens.
    if (anim_.hop(now())) tick();
}

void BuddyView::tick() {
    anim_.tick(now(), uniform);
    update();
}

void BuddyView::showEvent(QShowEvent* event) {
    if (running_ && !timer_->isActive()) timer_->start();
    QWidget::showEvent(event);
}

void BuddyView::hideEvent(QHideEvent* event) {
    timer_->stop();  // no frames while nobody can see them
    QWidget::hideEvent(event);
}

void BuddyView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), anim_);
}

void BuddyView::paint(QPainter& p, const QRectF& bounds, const BuddyAnimation& a) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The body, 23.6 units across, takes 0.6 of the shorter side, leaving room for ring and glow:
    // at 32 pixels u is 19.2 / 23.6, about 0.81.
    const double u = std::min(bounds.width(), bounds.height()) * 0.6 / 23.6;
    // Design square 36 × 36 centred in the view; y grows downwards here, so
    // the design's upward y is mirrored: row y of the design is 36 - y.
    p.translate(bounds.center());
    p.scale(u * a.scale, u * a.scale);
    p.translate(-18, -18);
    auto flip = [](double y) { return 36 - y; };

    // Squash about the body's lowest point.
    const QPointF foot(18, flip(6.2));
    p.translate(foot);
    // A squash of 1 gives 1.22 times the width and 0.78 of the height; between the two
    // translations the foot at (18, 29.8) stays put.
    p.scale(1 + 0.22 * a.squash, 1 - 0.22 * a.squash);
    p.translate(-foot);

    const QRectF ringRect(5, 5, 26, 26);
    if (a.ring > 0.01) {
        p.save();
        p.setOpacity(std::clamp(a.ring, 0.0, 1.0));
        QPainterPath circle;
        circle.addEllipse(ringRect);
        struct Pass {
            double width;
            int stroke;
            double strokeAlpha;
            double blur;
            int glow;
            double glowAlpha;
        };
        // Widest and faintest first, so the thin bright lines end on top; the last two have no
        // blur and glowStroke skips them.
        const Pass passes[] = {{7, 0x4F63FF, 0.21, 8, 0x4F63FF, 0.35},
                               {3.2, 0x6F80FF, 0.36, 3.6, 0x6F80FF, 0.6},
                               {1.3, 0x8F9DFF, 1.0, 0, 0, 0},
                               {0.45, 0xEEF0FF, 0.9, 0, 0, 0}};
        for (const Pass& pass : passes) {
            p.save();
            p.setBrush(Qt::NoBrush);
            glowStroke(p, circle, pass.width, rgba(pass.glow, pass.glowAlpha), pass.blur * u);
            p.setPen(QPen(rgba(pass.stroke, pass.strokeAlpha), pass.width));
            p.drawPath(circle);
            p.restore();
        }
        p.restore();
    }

    const QRectF body(6.2, 6.2, 23.6, 23.6);
    {
        p.save();
        QPainterPath clip;
        clip.addEllipse(body);
        p.setClipPath(clip);
        // The highlight sits up and to the right of the body's centre.
        const QPointF centre(body.left() + 0.55 * body.width(), flip(body.bottom() - 0.36 * body.height()));
        // The centre comes to about (19.2, 14.7) against the body's (18, 18). The radius of 14.16
        // falls short of the far lower left edge, where the pad spread continues the last colour.
        QRadialGradient g(centre, 0.6 * 23.6);
        g.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
        g.setColorAt(0.62, QColor(0xF3, 0xF5, 0xFB));
        g.setColorAt(1, QColor(0xD9, 0xDF, 0xF0));
        g.setSpread(QGradient::PadSpread);
        p.fillRect(body, g);
        p.restore();
    }
    // Drawn after the clip is lifted, or the outer half of the line would be cut away.
    p.setPen(QPen(rgba(0xCBD5E1, 0.5), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(body);

    if (a.orbit >= 0) {
        p.save();
        // From the angle -orbit, 1.1 radians clockwise as seen on screen (Qt's
        // arc angles, like the design's, run counter-clockwise on screen).
        QPainterPath arc;
        const QRectF r(18 - 13, 18 - 13, 26, 26);
        const double startDeg = a.orbit * 180 / std::numbers::pi;
        // Without this move arcTo would draw a line from the path's origin to the arc. An orbit of
        // π/2 starts at the bottom and sweeps 63 degrees towards the left.
        arc.arcMoveTo(r, -startDeg);
        arc.arcTo(r, -startDeg, -1.1 * 180 / std::numbers::pi);
        p.setBrush(Qt::NoBrush);
        glowStroke(p, arc, 2.2, rgba(0x8F9DFF, 1.0), 6 * u);
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(arc);
        p.restore();
    }

    for (double x0 : {14.0, 20.0}) {
        const double hh = 3 * std::max(a.open, 0.06);
        const double cx = x0 + 1.9 * a.lookX;
        const double cy = 19 - 1.3 * a.lookY;  // design space, y up
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1B, 0x21, 0x40));
        p.drawEllipse(QRectF(cx - 2.2, flip(cy + hh), 4.4, 2 * hh));
        // The glint is dropped as the eye closes, since its height of 1.6 does not shrink with
        // open: at 0.2 the eye is just 1.2 high.
        if (a.open > 0.4) {
            p.setBrush(rgba(0xFFFFFF, 0.85));
            const double top = cy + 0.45 * hh - 0.8 + 1.6;
            p.drawEllipse(QRectF(cx - 1.3, flip(top), 1.4, 1.6));
        }
    }
    p.restore();
}

}  // namespace vd::app
