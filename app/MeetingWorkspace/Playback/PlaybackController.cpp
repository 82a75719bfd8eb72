/*
 * Plays one stored meeting at a time. load() first stops what is loaded, then builds the
 * composition off the UI thread, and its callback makes the player, publishes the new state and
 * runs a waiting seek. stop() raises a generation number, and callbacks carrying an older one drop
 * their results. Positions are in seconds of the whole recording, while the clock and the labels
 * are relative to the range the trim keeps. Seeks asked for before the player is ready wait in one
 * slot, so they must come after load(), whose stop() empties it.
 */
#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"

#include <algorithm>
#include <cmath>

#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/core/UiDispatch.hpp"

namespace vd::app::workspace {

namespace {

// A track and its compressed twin sound the same: the names compared
// without their extensions.
std::string stemOf(const std::string& name) { return std::filesystem::path(name).stem().string(); }
// A missing track stays nullopt, so it matches only another missing track and never a track with
// an empty name.
std::optional<std::string> stemOf(const std::optional<std::string>& name) {
    return name ? std::optional<std::string>(stemOf(*name)) : std::nullopt;
}

// Compaction renaming a track to its twin is not new media: the player goes
// on with the track it holds.
bool sameMedia(const StoredMeeting& a, const StoredMeeting& b) {
    // Clips and trim count as media: changing either builds the composition again, while a change
    // to a field not compared here, such as the title, does not.
    return a.id == b.id && stemOf(a.micFile) == stemOf(b.micFile) && stemOf(a.systemFile) == stemOf(b.systemFile) &&
           stemOf(a.mixFile) == stemOf(b.mixFile) && a.screenClips == b.screenClips && a.trim == b.trim;
}

// A composition with the hold on the tracks it was built from (whose audio
// the loudness is read from).
struct Built {
    MeetingPlaybackAsset::Result asset;
    std::shared_ptr<const MeetingStore::AudioHold> tracks;
};

// Transcript times run on the clock of the recording that produced them;
// when that clock overshoots the audio by more than 5 % they are scaled.
double transcriptSeconds(double ms, double spanMs, double duration) {
    // With 100 s of audio and a 120,000 ms span, 105 < 120, so 60,000 ms maps to 50 s; with a
    // 104,000 ms span it stays 60 s. A zero span or an unknown duration fails the test, so nothing
    // is divided by zero.
    if (duration > 0 && duration * 1.05 < spanMs / 1000) return ms / spanMs * duration;
    return ms / 1000;
}

}  // namespace

void PlaybackClock::setProgress(double progress) {
    if (progress == progress_) return;
    progress_ = progress;
    emit progressChanged();
}

PlaybackClock& PlaybackClock::still() {
    static PlaybackClock* const clock = new PlaybackClock;  // never destroyed: views may outlive statics
    return *clock;
}

PlaybackController::PlaybackController(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {}

PlaybackController::~PlaybackController() = default;

// Points into meeting_, so the result must not be kept across load() or stop(), which replace or
// clear that record.
const RecordingTrim* PlaybackController::trim() const {
    return meeting_ && meeting_->trim ? &*meeting_->trim : nullptr;
}

// In seconds of the whole recording. With nothing loaded both ends are 0.
std::pair<double, double> PlaybackController::keptRange() const {
    if (const RecordingTrim* kept = trim()) return {kept->start, kept->end};
    return {0, durationSeconds_};
}

void PlaybackController::load(const StoredMeeting& meeting) {
    // The same recording goes on in the player that holds it, unless that
    // player failed: opened again, it is made afresh.
    const bool failed = player_ && player_->failure();
    // A failed player still counts as available, hence the separate check. A load still under way
    // also matches, so opening the meeting twice does not start a second build.
    if (meeting_ && sameMedia(*meeting_, meeting) && (available() || loading_) && !failed) {
        meeting_ = meeting;
        emit changed();
        return;
    }
    stop();
    meeting_ = meeting;
    loading_ = true;
    emit changed();
    // Taken after stop() has raised the generation, otherwise this load's own result would be
    // dropped as stale.
    const std::uint64_t token = generation_;
    const std::filesystem::path directory = services_.directory;
    runOffUi(
        this,
        [build = services_.buildAsset, meeting, directory] {
            // Held from before the tracks are looked for until the player and
            // the loudness are done with them.
            auto tracks = MeetingStore::holdAudio(directory, meeting);
            // The names and the audio path come from the hold, not from the record given to
            // load(), so the build reads the files that are being held.
            return Built{build(tracks->meeting(), directory, tracks->audio()), tracks};
        },
        [this, token](Outcome<Built> outcome) {
            if (token != generation_) return;
            loading_ = false;
            if (!outcome.ok()) {
                error_ = QStringLiteral("Couldn't open this recording: ") + QString::fromStdString(outcome.message());
                emit changed();
                return;
            }
            const MeetingPlaybackAsset::Result& result = outcome.value->asset;
            tracks_ = outcome.value->tracks;
            const std::filesystem::path audio = tracks_->audio();
            player_ = services_.makePlayer(result.item);
            player_->setDefaultRate(rate_);
            durationSeconds_ = result.duration;
            hasVideo_ = result.hasVideo;
            available_ = true;
            // Missing clips give a message but no failure: the player stays available beside the
            // error text.
            error_ = result.clipsUnavailable
                         ? std::optional<QString>(
                               QStringLiteral("Some screen clips are unavailable. Meeting audio is still playable."))
                         : std::nullopt;
            if (services_.loadEnvelope) {
                // The loudness comes later and is optional. The worker has its own share of the
                // hold, so a stop() meanwhile does not release the tracks it is reading.
                runOffUi(
                    this,
                    [loadEnvelope = services_.loadEnvelope, tracks = tracks_, audio] {
                        (void)tracks;  // held while the loudness is read
                        return loadEnvelope(audio);
                    },
                    [this, token](Outcome<std::optional<SpeechEnvelope>> levels) {
                        if (token != generation_) return;
                        envelope_ = levels.ok() ? *levels.value : std::nullopt;
                        emit changed();
                    });
            }
            player_->setTickHandler([this] { refresh(); });
            emit changed();
            // Runs last because seekToSeconds() needs the player, available_ and the duration;
            // without them it would only queue the seek again. A waiting seek wins over the move
            // to the trim's start.
            if (pendingSeek_) {
                const auto [seconds, play] = std::exchange(pendingSeek_, nullptr)(durationSeconds_);
                seekToSeconds(seconds, play);
            } else if (const RecordingTrim* kept = trim()) {
                seekToSeconds(kept->start, false);
            }
        });
}

// Also the first step of a fresh load(). The chosen speed is kept and handed to the next player.
void PlaybackController::stop() {
    ++generation_;
    loading_ = false;
    pendingSeek_ = nullptr;
    if (player_) {
        // The handler goes first so that no tick reaches refresh() during teardown, and the player
        // goes before tracks_ so that its files stay held until it is gone.
        player_->setTickHandler(nullptr);
        player_->pause();
        player_.reset();
    }
    tracks_.reset();
    hasVideo_ = false;
    meeting_.reset();
    playing_ = false;
    available_ = false;
    clock_.setProgress(0);
    durationSeconds_ = 0;
    envelope_.reset();
    error_.reset();
    emit changed();
}

void PlaybackController::toggle() {
    if (!available()) return;
    if (playing_) {
        player_->pause();
        assign(playing_, false);
        return;
    }
    const auto [start, end] = keptRange();
    // The margin is wider than the 0.03 s at which refresh() declares the end, so a playhead that
    // stopped there restarts. With 10 to 70 s kept, 69.96 s starts again at 10 s.
    if (player_->currentSeconds() >= end - 0.05) {
        seekToSeconds(start, true);
        return;
    }
    player_->play();
    assign(playing_, true);
}

void PlaybackController::seekToSeconds(double seconds, bool play) {
    if (!available()) {
        // One slot, so a later request replaces an earlier one.
        pendingSeek_ = [seconds, play](double) { return std::pair{seconds, play}; };
        return;
    }
    const auto [start, end] = keptRange();
    const double t = std::min(std::max(seconds, start), end);
    player_->seek(t);
    if (play) player_->play();
    else player_->pause();
    assign(playing_, play);
    // Set from the target, not from the player: the seek is not awaited, so the player may still
    // report the old position.
    clock_.setProgress(RecordingTrim::keptFraction(t, trim(), durationSeconds_));
}

void PlaybackController::seekToFraction(double fraction) {
    // NaN is caught first because clamp would let it through. With 10 to 70 s kept, 0.25 leads to
    // 25 s.
    const double f = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    const RecordingTrim* kept = trim();
    const double target = kept ? kept->start + (kept->end - kept->start) * f : durationSeconds_ * f;
    seekToSeconds(target, playing_);
}

void PlaybackController::seekToTranscriptMs(double ms, double clockSpanMs, bool play) {
    if (available()) {
        seekToSeconds(transcriptSeconds(ms, clockSpanMs, durationSeconds_), play);
        return;
    }
    // Whether to scale depends on the audio's length, known only once loaded, so the raw times are
    // kept and converted then.
    pendingSeek_ = [ms, clockSpanMs, play](double duration) {
        return std::pair{transcriptSeconds(ms, clockSpanMs, duration), play};
    };
}

void PlaybackController::cycleRate() {
    // The last speed matches nothing in the loop and falls back to 1. Comparing floats exactly
    // works because rate_ only takes values from kRates.
    float next = 1.0f;
    for (std::size_t i = 0; i + 1 < std::size(kRates); ++i)
        if (rate_ == kRates[i]) next = kRates[i + 1];
    assign(rate_, next);
    if (!player_) return;
    player_->setDefaultRate(next);
    if (playing_) player_->setRate(next);
}

void PlaybackController::refresh() {
    if (!player_ || durationSeconds_ <= 0) return;
    const double position = player_->currentSeconds();
    clock_.setProgress(RecordingTrim::keptFraction(position, trim(), durationSeconds_));
    if (const auto failure = player_->failure()) {
        // The player is kept after a failure, so that load() can see it and build a new one for
        // the same meeting.
        error_ = failure->empty() ? QStringLiteral("Playback stopped unexpectedly.") : QString::fromStdString(*failure);
        playing_ = false;
        emit changed();
        return;
    }
    if (position >= keptRange().second - 0.03) assign(playing_, false);
}

QString PlaybackController::elapsedLabel() const {
    const double position = player_ ? player_->currentSeconds() : 0;
    // With 10 to 70 s kept, position 25 reads as 15 s. The inner max keeps clamp's upper bound
    // from falling below its lower one, which would be undefined.
    if (const RecordingTrim* kept = trim())
        return stamp(std::clamp(position - kept->start, 0.0, std::max(0.0, kept->end - kept->start)));
    return stamp(std::clamp(position, 0.0, std::max(0.0, durationSeconds_)));
}

QString PlaybackController::totalLabel() const {
    const auto [start, end] = keptRange();
    return stamp(end - start);
}

QString PlaybackController::stamp(double seconds) { return blockStamp(seconds * 1000); }

}  // namespace vd::app::workspace
