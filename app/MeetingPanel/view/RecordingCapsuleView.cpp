#include "app/MeetingPanel/view/RecordingCapsuleView.hpp"

#include <QFontMetrics>
#include <QImage>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>
#include <functional>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/PanelButton.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/MeetingPanel/view/PanelAccessibility.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::panel {

namespace {

// The bars' corners.
constexpr double kFillRadius = 2;

// How much of an opacity the raster painter keeps: 257 strengths, the
// fraction cut off.
int strengthOf(double opacity) { return static_cast<int>(std::clamp(opacity, 0.0, 1.0) * 256); }

// WIDGET's device pixels are whole pixels of its drawing, so that an image
// drawn once and placed again lands on the very pixels drawing it anew
// would have touched.
bool wholePixels(const QWidget& widget) {
    const double ratio = widget.devicePixelRatioF();
    return ratio == std::round(ratio);
}

// What DRAW paints over a transparent image of WIDGET's size. Placed on
// whatever is under it, it leaves the pixels drawing there directly would:
// a source-over blend keeps what it drew on nothing and blends that alike.
QImage drawnOnce(const QWidget& widget, const std::function<void(QPainter&)>& draw) {
    const double ratio = widget.devicePixelRatioF();
    QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter);
    return image;
}

}  // namespace

StatusDotView::StatusDotView(QWidget* parent) : QWidget(parent) {
    setFixedSize(8, 8);
    setPaused(false);
}

void StatusDotView::setPaused(bool paused) {
    paused_ = paused;
    pulse_ = 1;
    color_ = darkColor(paused ? DadezStyle::gold : DadezStyle::danger);
    if (!paused) pulseStart_ = std::chrono::steady_clock::now();
    update();
}

bool StatusDotView::advance() {
    if (paused_) return false;
    // 1 → 0.25 over 0.7 s and back again.
    const double t =
        std::fmod(std::chrono::duration<double>(std::chrono::steady_clock::now() - pulseStart_).count(), 1.4);
    const double pulse = 1.0 - 0.75 * (t < 0.7 ? t / 0.7 : (1.4 - t) / 0.7);
    // A pulse the painter cannot tell from the one drawn draws nothing.
    const bool changed = strengthOf(pulse) != strengthOf(pulse_);
    pulse_ = pulse;
    return changed;
}

void StatusDotView::setPulse(double value) {
    pulse_ = value;
    update();
}

void StatusDotView::paintEvent(QPaintEvent*) {
    const auto draw = [this](QPainter& p, double opacity) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity);
        paint::fillEllipse(p, QRectF(rect()), color_);
    };
    QPainter p(this);
    if (!wholePixels(*this)) {
        draw(p, pulse_);
        return;
    }
    // Each strength's dot is drawn once and placed again at every step that
    // shows it: the pulse runs through the same 193 strengths, 8 points
    // each, again and again.
    const int strength = strengthOf(pulse_);
    if (drawnColor_ != color_ || drawnSize_ != size() || drawnRatio_ != devicePixelRatioF()) {
        drawn_.clear();
        drawnColor_ = color_;
        drawnSize_ = size();
        drawnRatio_ = devicePixelRatioF();
    }
    auto it = drawn_.find(strength);
    if (it == drawn_.end())
        it = drawn_.emplace(strength, drawnOnce(*this, [&](QPainter& q) { draw(q, strength / 256.0); })).first;
    p.drawImage(QPointF(0, 0), it->second);
}

LevelBarView::LevelBarView(QColor tint, QWidget* parent) : QWidget(parent), tint_(tint) { setFixedHeight(3); }

void LevelBarView::set(double value, bool muted) {
    value = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    if (value == value_ && muted == muted_) return;
    value_ = value;
    muted_ = muted;
}

QRect LevelBarView::changedSpan() const {
    if (drawnWidth_ < 0) return rect();
    // The fill's rounded end, with a pixel of its soft edge, as drawn and
    // as it stands: everything left of it is drawn the same either way.
    const double from = std::min(drawnWidth_, fillWidth()) - kFillRadius - 1;
    const double to = std::max(drawnWidth_, fillWidth()) + 1;
    const int left = std::max(0, static_cast<int>(std::floor(from)));
    const int right = std::min(width(), static_cast<int>(std::ceil(to)));
    return right > left ? QRect(left, 0, right - left, height()) : QRect();
}

bool LevelBarView::pending() const {
    return static_cast<int>(fillWidth()) != presentedWidth_ || muted_ != presentedMuted_;
}

QRect LevelBarView::present() {
    // Redrawn only when the fill moves by a whole pixel or changes colour.
    const int shownWidth = static_cast<int>(fillWidth());
    if (!pending()) return {};
    const bool recoloured = muted_ != presentedMuted_;
    presentedWidth_ = shownWidth;
    presentedMuted_ = muted_;
    return recoloured ? rect() : changedSpan();
}

QColor LevelBarView::fillColor() const { return muted_ ? darkColor(DadezStyle::inkFaint) : tint_; }
double LevelBarView::fillWidth() const { return std::max(width() * value_, 3.0); }

void LevelBarView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // What is on screen is known only when this drawing covers the fill's
    // end as it was and as it is; else the next change draws the whole bar.
    const QRect span = changedSpan();
    drawnWidth_ = (QRegion(span) - event->region()).isEmpty() ? fillWidth() : -1;
    const QColor trackColor = darkColor(DadezStyle::inkOpacity(0.12));
    const auto drawTrack = [&](QPainter& q) {
        q.setRenderHint(QPainter::Antialiasing);
        paint::fillRounded(q, QRectF(rect()), kFillRadius, trackColor);
    };
    if (!wholePixels(*this)) {
        drawTrack(p);
    } else {
        // The track never changes: drawn once, placed again.
        if (trackColor_ != trackColor || track_.size() != size() * devicePixelRatioF() ||
            track_.devicePixelRatio() != devicePixelRatioF()) {
            trackColor_ = trackColor;
            track_ = drawnOnce(*this, drawTrack);
        }
        p.drawImage(QPointF(0, 0), track_);
    }
    paint::fillRounded(p, QRectF(0, height() / 2.0 - 1.5, drawnWidth_, 3), kFillRadius, fillColor());
}

RecordingCapsuleView::RecordingCapsuleView(MeetingPanelActions& actions, std::function<double()> recordedSeconds,
                                           QWidget* parent)
    : QWidget(parent),
      actions_(actions),
      recordedSeconds_(std::move(recordedSeconds)),
      dot_(new StatusDotView(this)),
      clock_(new PanelLabel("00:00", 12.5, Studio::Weight::semibold, labelColor(), this)),
      micLevel_(new LevelBarView(darkColor(DadezStyle::meterMic), this)),
      systemLevel_(new LevelBarView(darkColor(DadezStyle::meterCall), this)),
      row_(new QHBoxLayout),
      transport_(new QHBoxLayout),
      stopButton_(new PanelButton(
          PanelButton::Kind::destructive, "", "stop.fill",
          [&actions] { actions.stop(); },
          this)),
      status_(new QLabel(this)),
      ticker_(new QTimer(this)),
      stepper_(new QTimer(this)) {
    setAccessibleRole(this, QAccessible::Grouping, "Recording controls");
    clock_->setFont(Studio::mono(12.5, Studio::Weight::semibold));
    clock_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* levels = new QVBoxLayout;
    levels->setSpacing(3);
    levels->addWidget(systemLevel_);
    levels->addWidget(micLevel_);
    auto* levelBox = new QWidget(this);
    // Narrow enough to leave the project chooser its whole text in the
    // panel's width, the clock at four hours included.
    levelBox->setFixedWidth(36);
    levelBox->setLayout(levels);
    levels->setContentsMargins(0, 0, 0, 0);

    stopButton_->setFixedSize(28, 28);
    stopButton_->setAccessibleName("Stop recording");
    stopButton_->setToolTip("Stop and save recording");
    transport_->setSpacing(4);
    transport_->addWidget(stopButton_);

    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    row_->addWidget(dot_, 0, Qt::AlignVCenter);
    row_->addSpacing(6);
    row_->addWidget(clock_, 0, Qt::AlignVCenter);
    row_->addSpacing(8);
    row_->addWidget(levelBox, 0, Qt::AlignVCenter);
    row_->addSpacing(10);
    row_->addStretch(1);
    row_->addSpacing(10);
    row_->addLayout(transport_);

    status_->setFont(Studio::font(10.5, Studio::Weight::medium));
    QPalette gold = status_->palette();
    gold.setColor(QPalette::WindowText, darkColor(DadezStyle::gold));
    status_->setPalette(gold);
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setMaximumWidth(334);
    status_->setMaximumHeight(2 * QFontMetrics(status_->font()).lineSpacing());  // two lines at most
    status_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    status_->hide();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(row_);
    column->addWidget(status_);

    rebuildPauseButton();
    rebuildMuteButton();

    ticker_->setInterval(1000);
    connect(ticker_, &QTimer::timeout, this, &RecordingCapsuleView::tick);
    stepper_->setInterval(StatusDotView::kPulseStepMs);
    connect(stepper_, &QTimer::timeout, this, &RecordingCapsuleView::step);
}

RecordingCapsuleView::~RecordingCapsuleView() = default;

bool RecordingCapsuleView::clockRunning() const {
    // Shown and paused, the clock stands and needs no steps.
    return startedAt_ && (ticker_->isActive() || stepper_->isActive() || (isVisible() && paused_));
}

bool RecordingCapsuleView::stepping() const { return stepper_->isActive(); }

void RecordingCapsuleView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown, the clock moves on with the steps: one timer, one wake-up and
    // one repaint a step for the dot, the bars and the clock together.
    ticker_->stop();
    stepper_->start();
    // After starting: a paused capsule with nothing to draw stops at once.
    step();
}

void RecordingCapsuleView::hideEvent(QHideEvent* event) {
    // The panel is made at launch and mostly hidden: it does not step ten
    // times a second for nobody.
    stepper_->stop();
    if (startedAt_) ticker_->start();
    QWidget::hideEvent(event);
}

void RecordingCapsuleView::step() {
    tick();
    QRegion changed;
    if (dot_->advance()) changed += QRect(dot_->mapTo(this, QPoint()), dot_->size());
    for (LevelBarView* bar : {micLevel_, systemLevel_}) {
        const QRect area = bar->present();
        if (!area.isEmpty()) changed += area.translated(bar->mapTo(this, QPoint()));
    }
    if (changed.isEmpty()) {
        // Paused, the dot holds still and the clock stands: nothing to step
        // for until a level moves a bar.
        if (paused_) stepper_->stop();
        return;
    }
    // Drawn in this wake-up, with whatever else waits to be drawn (the
    // clock's new second), rather than at a repaint posted for the next
    // turn of the event loop; before the window is on screen, when it is.
    const QWindow* shown = window()->windowHandle();
    if (shown && shown->isExposed()) {
        repaint(changed);
    } else {
        update(changed);
    }
}

void RecordingCapsuleView::rebuildPauseButton() {
    delete pauseButton_;
    QPointer<RecordingCapsuleView> self(this);
    pauseButton_ = new PanelButton(PanelButton::Kind::icon, "", paused_ ? "play.fill" : "pause.fill", [self] {
        if (!self) return;
        if (self->paused_) self->actions_.resume();
        else self->actions_.pause();
    });
    const QString text = paused_ ? "Resume recording" : "Pause recording";
    pauseButton_->setAccessibleName(text);
    pauseButton_->setToolTip(text);
    pauseButton_->setFixedSize(28, 28);
    transport_->insertWidget(0, pauseButton_);
}

void RecordingCapsuleView::rebuildMuteButton() {
    delete muteButton_;
    QPointer<RecordingCapsuleView> self(this);
    muteButton_ = new PanelButton(micMuted_ ? PanelButton::Kind::destructive : PanelButton::Kind::icon, "",
                                  micMuted_ ? "mic.slash.fill" : "mic.fill", [self] {
                                      if (self) self->actions_.toggleMicMute();
                                  });
    muteButton_->setAccessibleName(micMuted_ ? "Unmute your microphone" : "Mute your microphone");
    muteButton_->setToolTip(micMuted_ ? "Your mic is off — the meeting is still recording" : "Mute your mic");
    muteButton_->setFixedSize(28, 28);
    transport_->insertWidget(1, muteButton_);
}

void RecordingCapsuleView::configure(const RecordingState& state) {
    startedAt_ = state.startedAt;
    if (state.micMuted != micMuted_) {
        micMuted_ = state.micMuted;
        rebuildMuteButton();
    }
    if (state.paused != paused_) {
        paused_ = state.paused;
        rebuildPauseButton();
        dot_->setPaused(paused_);
    }
    const std::string text = unicode::trimSpacesAndTabs(state.status.value_or(""));
    status_->setText(QString::fromStdString(text));
    status_->setVisible(!text.empty());
    static_cast<QVBoxLayout*>(layout())->setSpacing(text.empty() ? 0 : 5);
    updateLevels(state.mic, state.system);
    // A change of state shows at once, not at the next step.
    for (LevelBarView* bar : {micLevel_, systemLevel_}) bar->update(bar->present());
    tick();
    if (isVisible() && !stepper_->isActive()) {
        stepper_->start();
    } else if (!isVisible() && !ticker_->isActive()) {
        ticker_->start();
    }
}

void RecordingCapsuleView::updateLevels(double mic, double system) {
    micLevel_->set(mic, paused_);
    systemLevel_->set(system, paused_);
    // Paused, the steps stop while nothing moves; a level that would move a
    // bar starts them again.
    if (paused_ && isVisible() && !stepper_->isActive() && (micLevel_->pending() || systemLevel_->pending()))
        stepper_->start();
}

void RecordingCapsuleView::setAccessory(QWidget* accessory) {
    if (accessory_) {
        row_->removeWidget(accessory_);
        accessory_->setParent(nullptr);
    }
    accessory_ = accessory;
    if (!accessory) return;
    accessory->setSizePolicy(QSizePolicy::Preferred, accessory->sizePolicy().verticalPolicy());
    // After the levels and their 10-point gap, before the stretch.
    row_->insertWidget(6, accessory, 0, Qt::AlignVCenter);
    accessory->setMaximumHeight(QWIDGETSIZE_MAX);
}

void RecordingCapsuleView::tick() {
    if (!startedAt_) return;
    // The length recorded, not the time since the start: a pause or a
    // stalled input is no part of the recording.
    const double recorded = recordedSeconds_ ? recordedSeconds_() : 0;
    const auto whole = std::isfinite(recorded) ? static_cast<long long>(std::max(0.0, std::trunc(recorded))) : 0;
    const QString text = QString::asprintf("%02lld:%02lld", whole / 60, whole % 60);
    clock_->setFullText(text);
    setAccessibleValue(this, (paused_ ? "Recording paused, " : "Recording, ") + text);
}

}  // namespace vd::app::panel
