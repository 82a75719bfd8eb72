/*
 * Drives one long-lived overlay panel through its listening, working and message states. show()
 * and flashMessage() both cancel a pending hide, choose which child views are visible, and go
 * through place(), which sizes the pill and records the resting position that shake() moves
 * around. Audio levels enter through update() as a target that the waveform's own timer eases
 * towards and lets decay. hide() fades the panel out and leaves the stopping of the animations to
 * the fade's callback.
 */
#include "app/dictation/view/overlays/DadezHUDController.hpp"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "app/DesignSystem/BuddyView.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/HUDPillView.hpp"
#include "app/dictation/desktop/Sounds.hpp"
#include "app/core/Log.hpp"

namespace vd::app {
namespace hud_local {

const char* lookName(DictationOverlay::Look look) {
    switch (look) {
        case DictationOverlay::Look::dictate: return "dictate";
        case DictationOverlay::Look::command: return "command";
        case DictationOverlay::Look::todo: return "todo";
        case DictationOverlay::Look::working: return "working";
    }
    return "dictate";
}

constexpr int kFaceLeft = 3;
constexpr int kFaceSize = 32;
// 3 + 32 + 4 puts the content at x = 39, right of the face.
constexpr int kContentLeft = kFaceLeft + kFaceSize + 4;

}  // namespace hud_local

// ---------------------------------------------------------------- waveform

WaveformView::WaveformView(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    timer_->setInterval(16);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
}

// Starting a running QTimer would restart its interval, so repeated calls leave it alone.
void WaveformView::startTimer() {
    if (!timer_->isActive()) timer_->start();
}

// Drops both levels so that the next start does not begin from an old peak; the phase is kept.
void WaveformView::stop() {
    timer_->stop();
    displayLevel = 0;
    targetLevel = 0;
    update();
}

bool WaveformView::timerRunning() const { return timer_->isActive(); }

void WaveformView::tick() {
    phase += 0.5;
    // Bars rise fast and fall slowly. From rest with a target of 1, the first tick shows 0.5 and
    // lowers the target to 0.85, and the second shows 0.675. Without new levels the target decays
    // towards 0.
    const double k = displayLevel < targetLevel ? 0.5 : 0.14;
    displayLevel += (targetLevel - displayLevel) * k;
    targetLevel *= 0.85;
    update();
}

void WaveformView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 36 is the 12 gaps of 3 between 13 bars. In the base pill the view is 93 wide, which
    // gives bars of about 4.4.
    const double w = std::max((width() - 36.0) / barCount, 2.5);
    const double r = w / 2;
    const double step = w + 3;
    // The power lifts quiet levels: 0.1 becomes about 0.28. A negative base would give NaN, hence
    // the floor at 0.
    const double g = std::pow(std::max(displayLevel, 0.0), 0.55);
    // Leaving out the radius keeps the tallest bar, r plus the full amplitude, inside the view as
    // long as the level is at most 1.
    const double amplitude = (height() / 2.0 - r) * g;
    const double midY = height() / 2.0;
    QPainterPath bars;
    bars.setFillRule(Qt::WindingFill);
    for (int i = 0; i < barCount; ++i) {
        const double wave = std::sin(phase + 0.85 * i) * 0.5 + 0.5;
        // Shapes the row: the middle bar (i = 6) gets the full swing, the outer two about 0.61 of
        // it.
        const double envelope = std::sin((i + 1) / 14.0 * M_PI) * 0.5 + 0.5;
        const double h = r + amplitude * wave * envelope;
        bars.addRoundedRect(QRectF(step * i, midY - h, w, 2 * h), r, r);
    }
    p.fillPath(bars, barColor);
}

// ---------------------------------------------------------------- dots

ProcessingDotsView::ProcessingDotsView(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    timer_->setInterval(33);
    connect(timer_, &QTimer::timeout, this, [this] { update(); });
    // dotOpacity() reads the clock, so it must run even before the first show.
    clock_.start();
}

double ProcessingDotsView::dotOpacity(int index) const {
    // Each dot rises from 0.25 to 1 over 0.45 s and falls back, starting
    // 0.18 s after the one before it.
    const double t = clock_.elapsed() / 1000.0 - 0.18 * index;
    // A dot whose turn has not come yet rests at the lowest opacity.
    if (t <= 0) return 0.25;
    // One pulse takes 0.9 s. At 0.225 s the first dot is halfway up, at 0.625.
    const double cycle = std::fmod(t, 0.9);
    const double rise = cycle < 0.45 ? cycle / 0.45 : (0.9 - cycle) / 0.45;
    return 0.25 + 0.75 * rise;
}

void ProcessingDotsView::showEvent(QShowEvent* event) {
    clock_.restart();  // the pulse begins when the dots appear
    timer_->start();
    QWidget::showEvent(event);
}

// The timer runs only between show and hide, so hidden dots cause no repaints.
void ProcessingDotsView::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

void ProcessingDotsView::paintEvent(QPaintEvent*) {
    if (width() <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double midX = width() / 2.0;
    const double midY = height() / 2.0;
    for (int i = 0; i < 3; ++i) {
        QColor c = HUDPalette::ink();
        c.setAlphaF(static_cast<float>(dotOpacity(i)));
        p.setBrush(c);
        const double cx = midX + (i - 1) * 14.5;
        p.drawRoundedRect(QRectF(cx - 2.75, midY - 2.75, 5.5, 5.5), 2.75, 2.75);
    }
}

// ---------------------------------------------------------------- controller

DadezHUDController::DadezHUDController()
    : panel_(new FloatingPanel(FloatingPanel::Input::passThrough)),
      pill_(new HUDPillView),
      hideTimer_(new QTimer(panel_)) {
    // The hide timer is created as a child of the panel, so panel_ has to stay declared before
    // hideTimer_ in the class.
    panel_->setObjectName("DictationOverlay");
    panel_->setContent(pill_);
    buddy_ = new BuddyView(pill_);
    waveform_ = new WaveformView(pill_);
    processing_ = new ProcessingDotsView(pill_);
    message_ = new QLabel(pill_);
    message_->setFont(Studio::font(12.5, Studio::Weight::medium));
    QPalette palette = message_->palette();
    palette.setColor(QPalette::WindowText, HUDPalette::ink());
    message_->setPalette(palette);
    message_->hide();
    processing_->hide();
    hideTimer_->setSingleShot(true);
    // With the panel as context, the connection ends when the panel is deleted.
    QObject::connect(hideTimer_, &QTimer::timeout, panel_, [this] { hide(); });
    panel_->placeBottomCentre({baseWidth, height});
    layoutPill();
}

// The hide timer and the shake animation are children of the panel and go with it.
DadezHUDController::~DadezHUDController() { delete panel_; }

bool DadezHUDController::hidePending() const { return hideTimer_->isActive(); }

// Lays out the children from pillWidth_, so that must be set first. The waveform and the dots
// share one rectangle, as show() makes just one of them visible; the floors at 0 guard against a
// pill narrower than its margins.
void DadezHUDController::layoutPill() {
    using namespace hud_local;
    pill_->resize(pillWidth_, height);
    buddy_->setGeometry(kFaceLeft, (height - kFaceSize) / 2, kFaceSize, kFaceSize);
    waveform_->setGeometry(kContentLeft, (height - 20) / 2, std::max(pillWidth_ - kContentLeft - 12, 0), 20);
    processing_->setGeometry(kContentLeft, (height - 20) / 2, std::max(pillWidth_ - kContentLeft - 12, 0), 20);
    const int messageWidth = std::max(pillWidth_ - kContentLeft - 14, 0);
    message_->setGeometry(kContentLeft, 0, messageWidth, height);
}

void DadezHUDController::place(int width) {
    pillWidth_ = width;
    panel_->placeBottomCentre({width, height});
    // Read after the panel is placed, because shake() offsets from this point and ends on it.
    restingPos_ = panel_->pos();
    layoutPill();
}

// Look::working keeps the last bar colour, since the waveform is hidden then.
void DadezHUDController::apply(Look look) {
    if (look == Look::dictate || look == Look::command) waveform_->barColor = HUDPalette::ink();
    if (look == Look::todo) waveform_->barColor = HUDPalette::todo();
    waveform_->update();
}

void DadezHUDController::show(Look look) {
    hideTimer_->stop();
    // Taken before the panel is raised and faded in below. A panel more than half faded out counts
    // as hidden, so the face hops again.
    const bool wasHidden = !panel_->isVisible() || panel_->opacity() < 0.5;
    apply(look);
    pill_->setErrorTint(false);
    message_->hide();
    const bool working = look == Look::working;
    processing_->setVisible(working);
    waveform_->setVisible(!working);
    if (working) {
        waveform_->stop();
    } else {
        waveform_->startTimer();
    }
    buddy_->setMode(working ? BuddyView::Mode::thinking : BuddyView::Mode::listening);
    buddy_->start();
    if (wasHidden && !buddy_->animation().reduceMotion) buddy_->hop();
    place(baseWidth);
    panel_->orderFront();
    panel_->fadeTo(1.0, 80);
    const QRect f = panel_->frameGeometry();
    Log::line(std::string("HUD show ") + hud_local::lookName(look) + " \u2014 visible=" +
              (panel_->isVisible() ? "true" : "false") + " frame=(" + std::to_string(f.x()) + ", " +
              std::to_string(f.y()) + ", " + std::to_string(f.width()) + ", " + std::to_string(f.height()) + ")");
}

void DadezHUDController::flashMessage(const std::string& text) {
    hideTimer_->stop();
    waveform_->stop();
    waveform_->hide();
    processing_->hide();
    pill_->setErrorTint(true);
    const QString full = QString::fromStdString(text);
    const int natural = textWidth(message_->font(), full);
    // The label loses 39 on the left and 14 on the right. A text 200 wide gives a pill of 253, one
    // of 50 is raised to 144, and one of 600 is held at 480 and shortened to fit 427.
    const int width = std::clamp(natural + hud_local::kContentLeft + 14, baseWidth, maxMessageWidth);
    // Must come before the text is fitted, since it gives the label the width read in the next
    // line.
    place(width);
    message_->setText(fittedText(message_->font(), full, message_->width()));
    message_->setToolTip(full);
    message_->show();
    panel_->orderFront();
    panel_->fadeTo(1.0, 120);
    Sounds::error().play();
    shake();
    hideTimer_->start(messageMs);
    // What the overlay said, and when: the log is where a message that
    // flashed for two seconds can be read back.
    Log::line("HUD message \u2014 \"" + text + "\"");
}

void DadezHUDController::hide() {
    hideTimer_->stop();
    // The views keep moving during the fade and are stopped in the callback.
    panel_->fadeTo(0.0, 120, [this] {
        waveform_->stop();
        buddy_->stop();
        panel_->hide();
    });
}

void DadezHUDController::update(float level) {
    const double clamped = std::clamp(static_cast<double>(level), 0.0, 1.0);
    // Keeps the loudest level since the target last decayed: with a target of 0.8, a level of 0.3
    // changes nothing here, and only tick() brings the target down.
    waveform_->targetLevel = std::max(waveform_->targetLevel, clamped);
    buddy_->setLevel(clamped);
}

void DadezHUDController::shake() {
    // An earlier shake is removed first, so two animations never move the panel at once. A
    // finished one is still there to delete, because start() keeps it by default.
    if (shake_) shake_->stop();
    delete shake_;
    shake_ = new QPropertyAnimation(panel_, "pos", panel_);
    shake_->setDuration(420);
    shake_->setEasingCurve(QEasingCurve::OutCubic);
    const int offsets[] = {0, -9, 9, -6, 6, -3, 3, 0};
    // The eight offsets are spread evenly over the duration; the first and last are 0, so the
    // panel ends where place() put it.
    for (int i = 0; i < 8; ++i) shake_->setKeyValueAt(i / 7.0, restingPos_ + QPoint(offsets[i], 0));
    shake_->start();
}

}  // namespace vd::app
