/*
 * Drives a composition player inside a selected range. load() makes the player, and a timer then
 * copies its time into position_ and stops it at the range's end. playing_ records the wish to
 * play, apart from what the player does at the moment, so a seek can pause the player and a queued
 * callback can resume it.
 */
#include "app/MeetingWorkspace/Trim/TrimPreviewPlayer.hpp"

#include <algorithm>
#include <cmath>

namespace vd::app::workspace {

TrimPreviewPlayer::TrimPreviewPlayer(MakePlayer makePlayer, QObject* parent)
    : ViewModel(parent), makePlayer_(std::move(makePlayer)) {
    ticker_.setInterval(kTickMs);
    ticker_.setTimerType(Qt::PreciseTimer);
    connect(&ticker_, &QTimer::timeout, this, &TrimPreviewPlayer::onTick);
}

TrimPreviewPlayer::~TrimPreviewPlayer() = default;

void TrimPreviewPlayer::load(const PlaybackComposition& composition, double start, double end) {
    close();
    error_.reset();
    selectionStart_ = start;
    selectionEnd_ = end;
    position_ = start;
    mediaEnd_ = 0;
    for (const auto& track : composition.audioTracks) mediaEnd_ = std::max(mediaEnd_, mediaSeconds(track.length));
    // With no factory, or a null player from it, loaded_ stays false and no error is set.
    if (makePlayer_) player_ = makePlayer_(composition);
    if (player_) {
        // The player opens its files as it is made: it is ready at once, or failed.
        const auto failure = player_->failure();
        loaded_ = !failure;
        if (failure)
            error_ = failure->empty() ? QStringLiteral("Couldn't open the preview.") : QString::fromStdString(*failure);
        ticker_.start();
    }
    emit changed();
    setRange(start, end);
    seek(start);
}

void TrimPreviewPlayer::setRange(double start, double end) {
    selectionStart_ = start;
    selectionEnd_ = end;
    if (position_ < start) {
        seek(start);
    } else if (position_ > end) {
        // Cleared before the seek, whose callback would otherwise resume playback at the end.
        playing_ = false;
        if (player_) player_->pause();
        seek(end);
    }
}

void TrimPreviewPlayer::seek(double seconds) {
    double t = std::isfinite(seconds) ? seconds : selectionStart_;
    // With a selection of 10 to 40, 5 lands on 10 and 50 on 40.
    t = std::min(std::max(t, selectionStart_), selectionEnd_);
    position_ = t;
    const std::int64_t generation = ++seekGeneration_;
    seeking_ = true;
    if (player_) {
        player_->pause();
        player_->seek(t);
        // The seek has landed once the event loop comes round again; only
        // the latest one may resume playback.
        QTimer::singleShot(0, this, [this, generation] {
            if (generation != seekGeneration_) return;
            seeking_ = false;
            if (playing_ && player_) player_->play();
        });
    }
    emit changed();
}

void TrimPreviewPlayer::toggle() {
    if (playing_) {
        playing_ = false;
        if (player_) player_->pause();
        emit changed();
        return;
    }
    if (!loaded_) return;
    // With the end at 40, a playhead at 39.98 starts over.
    if (position_ >= selectionEnd_ - kEndSlack) seek(selectionStart_);
    playing_ = true;
    // During a seek, the queued callback starts the player instead.
    if (player_ && !seeking_) player_->play();
    emit changed();
}

void TrimPreviewPlayer::close() {
    playing_ = false;
    if (player_) player_->pause();
    // Makes a queued seek callback find an old number and do nothing.
    ++seekGeneration_;
    seeking_ = false;
    ticker_.stop();
    player_.reset();
    loaded_ = false;
    emit changed();
}

void TrimPreviewPlayer::stopAt(double seconds) {
    playing_ = false;
    if (player_) player_->pause();
    position_ = seconds;
    emit changed();
}

void TrimPreviewPlayer::onTick() {
    if (!player_ || !playing_ || seeking_) return;
    const double t = player_->currentSeconds();
    if (!std::isfinite(t)) return;
    // The range's end, or the recording's own end (the player stops there by itself).
    if (t >= selectionEnd_ || (mediaEnd_ > 0 && t >= mediaEnd_)) {
        stopAt(selectionEnd_);
        return;
    }
    const double next = std::max(t, selectionStart_);
    if (next == position_) return;
    position_ = next;
    emit changed();
}

}  // namespace vd::app::workspace
