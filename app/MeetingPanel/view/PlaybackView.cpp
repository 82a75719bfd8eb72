/*
 * Plays a finished recording's microphone and system tracks through ReviewPlayer and shows where
 * playback stands. configure() loads the files, the button and the seek track steer the player,
 * and a timer calls refreshClock() to move the clock and notice the end. playing_ mirrors what the
 * button shows, and loaded_ remembers which files were last tried. stopAndReset() clears both, and
 * must run before other files are loaded.
 */
#include "app/MeetingPanel/view/PlaybackView.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/PanelButton.hpp"
#include "app/MeetingPanel/ReviewPlayer.hpp"
#include "app/MeetingPanel/view/PanelAccessibility.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"

namespace vd::app::panel {

SeekTrackView::SeekTrackView(QWidget* parent) : QWidget(parent) {
    setFixedHeight(14);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SeekTrackView::setProgress(double progress) {
    progress_ = std::clamp(progress, 0.0, 1.0);
    update();
}

void SeekTrackView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centres the 4-pixel bar in the taller widget, which leaves more room to hit: at height 14 it
    // starts at 5.
    const double top = height() / 2.0 - 2;
    paint::fillRounded(p, QRectF(0, top, width(), 4), 2, darkColor(DadezStyle::inkOpacity(0.15)));
    paint::fillRounded(p, QRectF(0, top, width() * progress_, 4), 2, darkColor(DadezStyle::primary));
}

// Reports the place as a fraction of the width and leaves the bar alone; the bar moves when the
// owner calls setProgress().
void SeekTrackView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (width() > 0 && onSeek) onSeek(event->position().x() / width());
}

void SeekTrackView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    // A drag may leave the widget while the button is held, so the fraction can be below 0 or
    // above 1. seekTo() clamps it.
    if ((event->buttons() & Qt::LeftButton) && width() > 0 && onSeek) onSeek(event->position().x() / width());
}

QString PlaybackView::timeStamp(double seconds) {
    // Converting NaN or infinity to an integer is undefined, so both become 0, as do negative
    // times. 3725.9 seconds is cut to 3725 and reads "62:05".
    const auto whole = static_cast<long long>(std::isfinite(seconds) ? std::max(0.0, std::trunc(seconds)) : 0.0);
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

PlaybackView::PlaybackView(MeetingPanelActions& actions, std::string sink, QWidget* parent)
    : QWidget(parent),
      actions_(actions),
      player_(std::make_unique<ReviewPlayer>(std::move(sink))),
      toggle_(new PanelButton(
          PanelButton::Kind::icon, "", "play.fill", [this] { toggle(); }, this)),
      close_(new PanelButton(
          PanelButton::Kind::icon, "", "xmark",
          [this] {
              // Playback is stopped before the dismissal is announced, so whatever the handler
              // does finds this view already reset.
              stopAndReset();
              actions_.playbackDismissed();
          },
          this)),
      elapsed_(new PanelLabel("0:00", 13, Studio::Weight::medium, labelColor(), this)),
      track_(new SeekTrackView(this)),
      total_(new PanelLabel("0:00", 10, Studio::Weight::regular, secondaryLabelColor(), this)),
      trouble_(new PanelLabel("Can't play this recording.", 12, Studio::Weight::regular, darkColor(DadezStyle::gold),
                              this)) {
    setAccessibleRole(this, QAccessible::Grouping, "Recording playback");
    toggle_->setAccessibleName("Play recording");
    close_->setAccessibleName("Dismiss player");
    // Replaces the label's font so that the running digits keep an even width.
    elapsed_->setFont(Studio::mono(13, Studio::Weight::medium));
    total_->setFont(Studio::mono(10));
    track_->onSeek = [this](double fraction) { seekTo(fraction); };

    auto* header = new QHBoxLayout;
    header->addWidget(new PanelLabel("Review recording", 10.5, Studio::Weight::regular, secondaryLabelColor(), this),
                      1);
    header->addWidget(close_);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    controls->addWidget(toggle_);
    controls->addWidget(elapsed_);
    controls->addWidget(track_, 1);
    controls->addWidget(total_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addLayout(header);
    column->addLayout(controls);
    column->addWidget(trouble_);
    trouble_->hide();
}

// Defined here because the header only forward-declares ReviewPlayer, and unique_ptr needs the
// complete type to delete it.
PlaybackView::~PlaybackView() = default;

void PlaybackView::configure(const PlaybackState& state) {
    // The same two paths again change nothing, so a repeated state doesn't interrupt playback. A
    // failed load is remembered too and isn't retried until stopAndReset() forgets it.
    if (loaded_ && loaded_->micPath == state.micPath && loaded_->systemPath == state.systemPath) return;
    stopAndReset();
    loaded_ = state;
    const std::size_t opened = player_->load({state.micPath, state.systemPath});
    // One track that opens is enough to play; the message appears and the button is disabled only
    // when neither does.
    trouble_->setVisible(opened == 0);
    toggle_->setEnabled(opened > 0);
    total_->setFullText(timeStamp(player_->duration()));
    elapsed_->setFullText("0:00");
    track_->setProgress(0);
}

// Changes the flag and the button only. Callers deal with the player themselves.
void PlaybackView::showPlaying(bool playing) {
    playing_ = playing;
    toggle_->setSymbol(playing ? "pause.fill" : "play.fill");
    toggle_->setAccessibleName(playing ? "Pause playback" : "Play recording");
}

void PlaybackView::stopAndReset() {
    player_->unload();
    loaded_.reset();
    delete ticker_;
    // play() makes a new timer only when this is null, so the pointer must not outlive the timer.
    ticker_ = nullptr;
    showPlaying(false);
}

void PlaybackView::toggle() {
    if (player_->trackCount() == 0) return;
    if (playing_) pause();
    else play();
}

void PlaybackView::play() {
    // If the player can't start, the button keeps its play symbol and no timer is made.
    if (!player_->play()) return;
    showPlaying(true);
    // pause() leaves the timer running, so resuming finds it here and doesn't add a second one.
    if (!ticker_) {
        ticker_ = new QTimer(this);
        ticker_->setInterval(kTickMs);
        connect(ticker_, &QTimer::timeout, this, &PlaybackView::refreshClock);
        ticker_->start();
    }
}

void PlaybackView::pause() {
    player_->pause();
    showPlaying(false);
}

void PlaybackView::refreshClock() {
    const double total = player_->duration();
    // Also guards the division below: without a positive duration there is no progress to show. At
    // 90 of 360 seconds the track stands at 0.25.
    if (player_->trackCount() == 0 || total <= 0) return;
    const double current = player_->position();
    elapsed_->setFullText(timeStamp(current));
    track_->setProgress(current / total);
    // This is how the end of the recording is noticed: with no audio left ahead, the button
    // returns to play at the next tick.
    if (playing_ && !player_->audioAhead()) pause();
}

void PlaybackView::seekTo(double fraction) {
    const double total = player_->duration();
    if (player_->trackCount() == 0 || total <= 0) return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Read before pause(), which clears playing_. The player is moved while paused and the clock
    // refreshed at the new place, then playback resumes only if it was running. A fraction of 1.2
    // seeks to the end, 0.25 of 360 seconds to 90.
    const bool wasPlaying = playing_;
    if (wasPlaying) pause();
    player_->seek(fraction * total);
    refreshClock();
    if (wasPlaying) play();
}

}  // namespace vd::app::panel
