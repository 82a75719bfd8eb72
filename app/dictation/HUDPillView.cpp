/*
 * Draws and moves the floating overlays: a rounded pill, the frameless panel around it, a draining
 * bar and the buttons. A panel starts fully transparent, so its owner gives it content, places it,
 * orders it front and then fades it in. At most one fade runs at a time, as a real opacity
 * animation or, on platforms without window opacity, as a plain timer that keeps the same timing
 * and completion call.
 */
#include "app/dictation/HUDPillView.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app {

namespace HUDPalette {
QColor ink() { return QColor(242, 244, 248); }
QColor todo() { return QColor(154, 166, 255); }
QColor errorFill() {
    QColor c(58, 20, 24);
    c.setAlphaF(0.97f);
    return c;
}
QColor brand() { return QColor::fromRgbF(0.29f, 0.23f, 1.0f); }
}  // namespace HUDPalette

// ---------------------------------------------------------------- pill

HUDPillView::HUDPillView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void HUDPillView::setErrorTint(bool tint) {
    errorTint_ = tint;
    update();
}

// A pill 40 high gets radius 20, a card 200 high gets 28.
double HUDPillView::cornerRadius() const { return cornerRadiusOverride.value_or(std::min(height() / 2.0, 28.0)); }

QColor HUDPillView::fillColor() const {
    return errorTint_ ? HUDPalette::errorFill() : DadezStyle::surface.resolve(Appearance::dark);
}

QColor HUDPillView::edgeColor() const {
    if (!errorTint_) return DadezStyle::surfaceEdge.resolve(Appearance::dark);
    QColor c = DadezStyle::record.resolve(Appearance::dark);
    c.setAlphaF(0.55f);
    return c;
}

void HUDPillView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a unit of inset centres the 1-wide outline inside the widget, so its outer half is not
    // clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The inset rectangle is one smaller than the widget: at height 40 it is 39 high, which limits
    // the radius to 19.5. This also bounds an override that is too large.
    const double radius = std::min(cornerRadius(), std::min(r.width(), r.height()) / 2);
    p.setPen(QPen(edgeColor(), 1));
    p.setBrush(fillColor());
    p.drawRoundedRect(r, radius, radius);
}

// ---------------------------------------------------------------- panel

FloatingPanel::FloatingPanel(Input input) : QWidget(nullptr), input_(input) {
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (input != Input::keyboard) {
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
    // The first fade in starts from here; a panel shown without any fade stays invisible.
    if (windowsHaveOpacity()) setWindowOpacity(0.0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

FloatingPanel::~FloatingPanel() = default;

void FloatingPanel::setContent(QWidget* content) {
    // Content is added to the layout, so a second call stacks another widget below the first
    // instead of replacing it.
    content->setParent(this);
    layout()->addWidget(content);
}

void FloatingPanel::placeBottomCentre(QSize size, int fromBottom) {
    setFixedSize(size);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The area's own origin counts, as a desktop panel or a second screen can shift it. In a
        // 1920 by 1040 area at 0,0, a 300 by 60 panel 80 from the bottom lands at 810,900.
        move(area.x() + (area.width() - size.width()) / 2, area.y() + area.height() - fromBottom - size.height());
    }
}

void FloatingPanel::placeTopCentre(QSize size, int fromTop) {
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

double FloatingPanel::opacity() const { return windowsHaveOpacity() ? windowOpacity() : opacity_; }

void FloatingPanel::fadeTo(double target, int ms, std::function<void()> done) {
    if (fade_) {
        // Disconnecting before the stop ensures that the replaced fade's completion cannot run,
        // for instance hiding a panel that has just been shown again.
        fade_->disconnect(this);
        fade_->stop();
        fade_->deleteLater();
        fade_ = nullptr;
    }
    delete timedFade_;
    timedFade_ = nullptr;
    targetOpacity_ = target;
    if (!windowsHaveOpacity()) {
        timedFade_ = new QTimer(this);
        timedFade_->setSingleShot(true);
        // The stored opacity jumps to the target when the time is up, with no steps between.
        connect(timedFade_, &QTimer::timeout, this, [this, target, done = std::move(done)] {
            opacity_ = target;
            // The timer is still emitting its signal, so it is deleted later. The member is
            // cleared before the completion runs, because that may itself call fadeTo, which
            // deletes whatever timer the member holds.
            timedFade_->deleteLater();
            timedFade_ = nullptr;
            if (done) done();
        });
        timedFade_->start(ms);
        return;
    }
    fade_ = new QPropertyAnimation(this, "windowOpacity", this);
    fade_->setDuration(ms);
    // Starting from the present opacity lets a fade that interrupts another carry on without a
    // jump.
    fade_->setStartValue(windowOpacity());
    fade_->setEndValue(target);
    fade_->setEasingCurve(target > 0 ? QEasingCurve::OutCubic : QEasingCurve::InOutQuad);
    auto* animation = fade_;
    connect(animation, &QPropertyAnimation::finished, this, [this, animation, done = std::move(done)] {
        // Cleared before the completion runs, so a fade started from there does not touch the
        // finished animation.
        if (fade_ == animation) fade_ = nullptr;
        animation->deleteLater();
        if (done) done();
    });
    animation->start();
}

void FloatingPanel::orderFront() {
    show();
    if (windowsHaveOpacity()) raise();
}

void FloatingPanel::makeKey() {
    show();
    if (windowsHaveOpacity()) raise();
    // Has an effect only on a panel that accepts focus, which the constructor denies to the other
    // two input kinds.
    activateWindow();
}

// ---------------------------------------------------------------- timer bar

TimerBar::TimerBar(QWidget* pill, int width, int lifetimeMs)
    : QWidget(pill), lifetimeMs_(lifetimeMs), tick_(new QTimer(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Position is taken from the pill's height at this moment and does not follow later resizing,
    // so the pill needs its final size first.
    setGeometry(16, pill->height() - 6 - 2, std::max(width, 0), 3);
    clock_.start();
    // About 30 repaints a second; the length comes from the elapsed clock, so late ticks do not
    // slow the drain.
    tick_->setInterval(33);
    connect(tick_, &QTimer::timeout, this, [this] {
        update();
        if (fraction() <= 0) tick_->stop();  // holds its end state
    });
    tick_->start();
    show();
}

double TimerBar::fraction() const {
    // A lifetime of zero or less counts as already drained and avoids dividing by zero. With 5000
    // ms, 1250 ms elapsed gives 0.75.
    if (lifetimeMs_ <= 0) return 0;
    return std::clamp(1.0 - static_cast<double>(clock_.elapsed()) / lifetimeMs_, 0.0, 1.0);
}

void TimerBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c(255, 255, 255);
    c.setAlphaF(0.28f);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(0, 0.25, width() * fraction(), 2.5), 1.25, 1.25);
}

// ---------------------------------------------------------------- buttons

PointerButton* pillButton(const QString& title, bool prominent, int height, int minimumWidth, QWidget* parent) {
    auto* button = new PointerButton(title, parent);
    button->setFont(Studio::font(11, Studio::Weight::semibold));
    // A click on the button leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    const QString fill = prominent ? HUDPalette::brand().name() : QStringLiteral("rgba(255, 255, 255, 31)");
    const QString ink = prominent ? QStringLiteral("white") : HUDPalette::ink().name();
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 7px;"
                                         " padding: 0 10px; }")
                              .arg(fill, ink));
    // Measured after the font is set, since the width depends on it. The 20 added below is the
    // style sheet's 10 of padding on each side: a 64-wide title with minimum 72 gives 84.
    const int natural = button->fontMetrics().horizontalAdvance(title);
    button->setFixedHeight(height);
    button->setMinimumWidth(std::max(natural + 20, minimumWidth));
    return button;
}

}  // namespace vd::app
