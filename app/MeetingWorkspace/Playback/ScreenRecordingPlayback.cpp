/*
 * Plays one recording file on its own and reports its state to views. show() gets a player from
 * the opener, hooks tick() to it and starts it; toggle() and seekToFraction() then drive that
 * player, while tick() notices a failure or the end of the file. Until show() has succeeded, the
 * controls do nothing and the position reads 0.
 */
#include "app/MeetingWorkspace/Playback/ScreenRecordingPlayback.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/MeetingWorkspace/Playback/MeetingPlayer.hpp"

namespace vd::app::workspace {

// Wraps the file in a one-clip meeting with the same file as its sound. An exception while
// building and a failure reported by the new player both become an empty result, so show() has a
// single error path.
ScreenRecordingPlayback::Opener ScreenRecordingPlayback::playerOpener() {
    return [](const std::filesystem::path& file) -> std::optional<Opened> {
        try {
            StoredMeeting recording;
            // The clip runs as long as the file does.
            recording.screenClips =
                std::vector<ScreenCaptureClip>{{"screen", file.filename().string(), "Screen", 0, 1e9, std::nullopt}};
            auto asset = MeetingPlaybackAsset::build(recording, file.parent_path(), file);
            auto player = std::make_unique<MeetingPlayer>(asset.item);
            if (player->failure()) return std::nullopt;
            return Opened{std::move(player), asset.duration};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
}

ScreenRecordingPlayback::ScreenRecordingPlayback(std::filesystem::path file, Opener open, QObject* parent)
    : ViewModel(parent), file_(std::move(file)), open_(std::move(open)) {}

// The tick handler captures this, so it is taken off before the members go.
ScreenRecordingPlayback::~ScreenRecordingPlayback() {
    if (player_) player_->setTickHandler(nullptr);
}

void ScreenRecordingPlayback::show() {
    if (player_) player_->setTickHandler(nullptr);
    player_.reset();
    std::optional<Opened> opened = open_ ? open_(file_) : std::nullopt;
    if (!opened || !opened->player) {
        duration_ = 0;
        playing_ = false;
        error_ = QStringLiteral("Couldn't play this screen recording.");
        emit changed();
        return;
    }
    player_ = std::move(opened->player);
    duration_ = opened->duration;
    error_.reset();
    player_->setTickHandler([this] { tick(); });
    player_->play();
    playing_ = true;
    emit changed();
}

// The player is kept, so position() still answers after closing.
void ScreenRecordingPlayback::close() {
    if (!player_) return;
    player_->pause();
    assign(playing_, false);
}

// A file of 90 s that ended at 89.97 s lies past the 89.95 s mark here, so pressing play starts it
// over.
void ScreenRecordingPlayback::toggle() {
    if (!player_) return;
    if (playing_) {
        player_->pause();
        playing_ = false;
    } else {
        // From the end, again from the start.
        if (duration_ > 0 && player_->currentSeconds() >= duration_ - 0.05) player_->seek(0);
        player_->play();
        playing_ = true;
    }
    emit changed();
}

void ScreenRecordingPlayback::seekToFraction(double fraction) {
    if (!player_) return;
    // std::clamp would pass NaN through, so anything not finite becomes 0, infinity included.
    const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    player_->seek(f * duration_);
    emit changed();
}

double ScreenRecordingPlayback::position() const {
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires.
    return player_ ? std::clamp(player_->currentSeconds(), 0.0, std::max(duration_, 0.0)) : 0;
}

double ScreenRecordingPlayback::fraction() const { return duration_ > 0 ? position() / duration_ : 0; }

QString ScreenRecordingPlayback::timeText() const {
    return PlaybackController::stamp(position()) + QStringLiteral(" / ") + PlaybackController::stamp(duration_);
}

// Failure is tested before the end, and an empty failure message gets a general text. The signal
// goes out on every tick, even with no state change, so views can follow the position.
void ScreenRecordingPlayback::tick() {
    if (player_ && player_->failure()) {
        error_ = player_->failure()->empty() ? QStringLiteral("Playback stopped unexpectedly.")
                                             : QString::fromStdString(*player_->failure());
        playing_ = false;
    } else if (playing_ && duration_ > 0 && player_->currentSeconds() >= duration_ - 0.03) {
        playing_ = false;
    }
    emit changed();
}

}  // namespace vd::app::workspace
