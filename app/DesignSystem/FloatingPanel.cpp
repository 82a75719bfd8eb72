#include "app/DesignSystem/FloatingPanel.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace vd::app {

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
    if (windowsHaveOpacity()) setWindowOpacity(0.0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

FloatingPanel::~FloatingPanel() = default;

void FloatingPanel::setContent(QWidget* content) {
    content->setParent(this);
    layout()->addWidget(content);
}

void FloatingPanel::placeBottomCentre(QSize size, int fromBottom) {
    setFixedSize(size);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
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
        connect(timedFade_, &QTimer::timeout, this, [this, target, done = std::move(done)] {
            opacity_ = target;
            timedFade_->deleteLater();
            timedFade_ = nullptr;
            if (done) done();
        });
        timedFade_->start(ms);
        return;
    }
    fade_ = new QPropertyAnimation(this, "windowOpacity", this);
    fade_->setDuration(ms);
    fade_->setStartValue(windowOpacity());
    fade_->setEndValue(target);
    fade_->setEasingCurve(target > 0 ? QEasingCurve::OutCubic : QEasingCurve::InOutQuad);
    auto* animation = fade_;
    connect(animation, &QPropertyAnimation::finished, this, [this, animation, done = std::move(done)] {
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
    activateWindow();
}

}  // namespace vd::app
