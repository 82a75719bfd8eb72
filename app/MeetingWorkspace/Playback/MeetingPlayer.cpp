/*
 * Lets the sound stream pull the mix through a shared Feed and takes both the clock and the
 * picture from how much of it has been played. The position is base_ plus the played seconds times
 * rate_, so seeks and speed changes go through reposition(), which moves base_, the mix and the
 * stream together. While playing, a timer notes the clock, revives a stream that ended, pauses at
 * the end or on a failure, and asks for the picture. Pictures are rendered one at a time off the
 * UI thread, and flags tell a finished one whether it is outdated or must be followed by another.
 */
#include "app/MeetingWorkspace/Playback/MeetingPlayer.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "app/MeetingWorkspace/Playback/PlaybackViewRules.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/audio/PullPlayback.hpp"
#include "platform/media/MediaError.hpp"
#include "platform/media/Tempo.hpp"

namespace vd::app::workspace {

namespace {

// Measured in time of the recording, not of the wall clock: the timer divides it by the rate,
// giving 50 ms at 1x and 25 ms at 2x.
constexpr double kTickSeconds = 1.0 / 20;
constexpr std::size_t kTempoChunk = 1024;

}  // namespace

// What the sound server's thread reads from: the mix, through the speed
// filter when the rate is not 1, up to the end of the kept range.
struct MeetingPlayer::Feed {
    std::mutex mutex;
    std::unique_ptr<CompositionAudio> audio;
    std::unique_ptr<vd::media::TempoFilter> tempo;
    // Counted in frames of the mix; from here on fill() writes silence.
    std::int64_t end = 0;
    std::optional<std::string> failure;
    std::vector<float> chunk;

    // With the mutex held.
    std::size_t readMix(float* out, std::size_t frames) {
        // The difference is held at 0 or more because a negative one would turn into a huge
        // unsigned count. With end 48000 and the position at 47900, a request for 512 frames reads
        // 100.
        const auto room = static_cast<std::size_t>(std::max<std::int64_t>(0, end - audio->position()));
        return audio->read(out, std::min(frames, room));
    }

    void fill(float* out, std::size_t frames) {
        const auto channels = static_cast<std::size_t>(audio ? audio->format().channels : 1);
        std::lock_guard lock(mutex);
        std::size_t done = 0;
        try {
            if (!failure && audio && !tempo) {
                done = readMix(out, frames);
            } else if (!failure && audio) {
                // The filter is drained before it is fed, so sound left in it from the last call
                // goes out first. At other speeds the frames pushed and pulled differ in number,
                // hence the loop until the request is met or the mix has no more.
                while (done < frames) {
                    done += tempo->pull(out + done * channels, frames - done);
                    if (done == frames) break;
                    chunk.resize(kTempoChunk * channels);
                    const std::size_t got = readMix(chunk.data(), kTempoChunk);
                    if (got == 0) break;
                    tempo->push(chunk.data(), got);
                }
            }
        } catch (const std::exception& e) {
            // Kept for failure() to hand to the UI thread, since this runs on the stream's thread.
            // Once it is set, later calls write silence alone.
            failure = e.what();
        }
        // The buffer is filled to its full length whatever happened above. With 100 of 512 stereo
        // frames done, samples 200 to 1023 become zero.
        std::fill(out + done * channels, out + frames * channels, 0.0f);
    }
};

MeetingPlayer::MeetingPlayer(const PlaybackComposition& composition, Services services, QObject* parent)
    : QObject(parent),
      feed_(std::make_shared<Feed>()),
      stream_(std::make_unique<vd::audio::PullPlaybackStream>()),
      services_(std::move(services)) {
    hasVideo_ = !composition.clips.empty();
    if (hasVideo_) frames_ = std::make_shared<CompositionFrames>(composition);
    if (composition.reverseEnd) startSeconds_ = static_cast<double>(*composition.reverseEnd) / kMediaTicksPerSecond;
    for (const PlaybackClipPiece& clip : composition.clips) {
        const double at = static_cast<double>(clip.at) / kMediaTicksPerSecond;
        // The clips are not taken to be in order of time, so the earliest is searched for.
        if (!firstClipSeconds_ || at < *firstClipSeconds_) firstClipSeconds_ = at;
    }
    // If the mix cannot be opened, endSeconds_ stays 0 and the clock is clamped to 0. If only the
    // stream fails, the length is already known and seeking still moves the position.
    try {
        feed_->audio = std::make_unique<CompositionAudio>(
            composition, CompositionAudio::Format{services_.sampleRate, services_.channels});
        feed_->end = feed_->audio->length();
        if (composition.forwardEnd) feed_->end = std::min(feed_->end, feed_->audio->frameAt(*composition.forwardEnd));
        endSeconds_ = static_cast<double>(feed_->end) / services_.sampleRate;
        connectStream();
    } catch (const std::exception& e) {
        startFailure_ = e.what();
    }
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &MeetingPlayer::onTick);
    requestFrame();
}

MeetingPlayer::MeetingPlayer(const PlaybackComposition& composition) : MeetingPlayer(composition, Services{}) {}

bool MeetingPlayer::connectStream() {
    try {
        // The callback holds its own share of the feed, not a pointer to the player.
        stream_->start(
            services_.sink,
            {static_cast<std::uint32_t>(services_.sampleRate), static_cast<std::uint8_t>(services_.channels)},
            [feed = feed_](float* out, std::size_t frames) { feed->fill(out, frames); }, true);
        startFailure_.reset();
        return true;
    } catch (const std::exception& e) {
        startFailure_ = e.what();
        return false;
    }
}

void MeetingPlayer::reviveStream() {
    if (!stream_->ended()) return;
    // The last clock reading from a live stream is used, as the new stream counts from zero again.
    // When reconnecting fails, startFailure_ is set and the next tick pauses.
    const double at = lastHeard_;
    if (!connectStream()) return;
    reposition(at);
}

MeetingPlayer::~MeetingPlayer() {
    timer_.stop();
    stream_->stop();  // the server's thread lets go of the feed before the rest goes
}

double MeetingPlayer::currentSeconds() const {
    const double played = stream_->started() ? stream_->playedSeconds() : 0;
    // With base_ at 10 and 4 seconds heard at 1.5x, the position is 16.
    return std::clamp(base_ + played * rate_, 0.0, endSeconds_);
}

// Starts the stream's clock again at SECONDS with the mix read from there
// at the current rate. The stream is held while the mix moves and what it
// had queued is dropped, so the next frame heard is the one at SECONDS.
void MeetingPlayer::reposition(double seconds) {
    // Set even without a stream, because the clock then reads base_ alone.
    base_ = std::clamp(seconds, 0.0, endSeconds_);
    if (!stream_->started()) return;
    stream_->setPaused(true);
    {
        // Keeps fill() from reading between the seek and the change of filter, which would give
        // sound from the new place at the old speed.
        std::lock_guard lock(feed_->mutex);
        try {
            feed_->audio->seek(feed_->audio->frameAt(mediaTicks(base_)));
            if (rate_ == 1.0f) {
                feed_->tempo.reset();
            } else if (feed_->tempo) {
                feed_->tempo->reset(rate_);
            } else {
                feed_->tempo = vd::media::TempoFilter::create(feed_->audio->format().sampleRate,
                                                              feed_->audio->format().channels, rate_);
            }
        } catch (const std::exception& e) {
            feed_->failure = e.what();
        }
    }
    stream_->flush();
    if (playing_) stream_->setPaused(false);
}

void MeetingPlayer::seek(double seconds) {
    reviveStream();
    lastHeard_ = std::clamp(seconds, 0.0, endSeconds_);
    // Forgetting the painted frame makes requestFrame() draw again even when the new place falls
    // on the same frame number.
    framePainted_.reset();
    staleRender_ = rendering_;  // the picture on its way is of the old place
    reposition(seconds);
    requestFrame();
}

void MeetingPlayer::play() {
    reviveStream();
    if (defaultRate_ != rate_) {
        // Read before rate_ changes, because currentSeconds() multiplies all the time played since
        // base_ by it: 10 seconds heard at 1x would suddenly read as 20 at 2x.
        const double at = currentSeconds();
        rate_ = defaultRate_;
        reposition(at);
    }
    if (playing_) return;
    playing_ = true;
    if (stream_->started()) stream_->setPaused(false);
    timer_.start(static_cast<int>(std::lround(kTickSeconds * 1000 / rate_)));
    requestFrame();  // the first frame shown while paused gives way
}

void MeetingPlayer::pause() {
    if (!playing_) return;
    if (!stream_->ended()) lastHeard_ = currentSeconds();
    playing_ = false;
    timer_.stop();
    if (stream_->started()) stream_->setPaused(true);
    requestFrame();
}

void MeetingPlayer::setDefaultRate(float rate) { defaultRate_ = rate; }

void MeetingPlayer::setRate(float rate) {
    // Written as a negation so that NaN is refused along with zero and negative rates.
    if (rate == rate_ || !(rate > 0)) return;
    const double at = currentSeconds();
    rate_ = rate;
    reposition(at);
    if (playing_) timer_.start(static_cast<int>(std::lround(kTickSeconds * 1000 / rate_)));
}

std::optional<std::string> MeetingPlayer::failure() const {
    if (startFailure_) return startFailure_;
    std::lock_guard lock(feed_->mutex);
    return feed_->failure;
}

void MeetingPlayer::setTickHandler(std::function<void()> handler) { tick_ = std::move(handler); }

void MeetingPlayer::onTick() {
    // A stream the server ended while playing goes on from where it was.
    if (stream_->ended()) reviveStream();
    else lastHeard_ = currentSeconds();
    const bool ended = currentSeconds() >= endSeconds_;
    // Pausing comes before the tick handler runs, so the handler already finds the player stopped.
    if (ended || failure()) pause();
    requestFrame();
    if (tick_) tick_();
}

void MeetingPlayer::requestFrame() {
    if (!frames_) return;
    double at = currentSeconds();
    if (!playing_ && firstClipSeconds_ && playback_rules::atTheStart(at, startSeconds_) && at < *firstClipSeconds_)
        at = *firstClipSeconds_;
    // At 15 frames a second, 2.5 seconds is frame 37. Ticks come more often than frames change, so
    // some find their frame already painted and stop here.
    const auto number = static_cast<long long>(std::floor(at * PlaybackComposition::kFramesPerSecond));
    if (framePainted_ == number) return;
    // However many requests arrive during a render, they fold into one repeat, which reads the
    // clock afresh. Slow rendering therefore skips frames instead of queueing them.
    if (rendering_) {
        renderAgain_ = true;
        return;
    }
    rendering_ = true;
    runOffUi(
        this,
        [frames = frames_, at = mediaTicks(at)] {
            QImage image(CompositionFrames::kWidth, CompositionFrames::kHeight, QImage::Format_RGB32);
            const bool clip = frames->render(at, image.bits()) == CompositionFrames::Shows::clip;
            return std::pair{image, clip};
        },
        [this, number](Outcome<std::pair<QImage, bool>> outcome) {
            rendering_ = false;
            // After a seek from 10 to 60 seconds during a render, the picture of 10 is dropped
            // here and the repeat below draws 60.
            if (outcome.ok() && !std::exchange(staleRender_, false)) {
                frame_ = outcome.value->first;
                frameShowsClip_ = outcome.value->second;
                framePainted_ = number;
                emit frameChanged();
                frameObservers_.notify();
            }
            if (std::exchange(renderAgain_, false)) requestFrame();
        });
}

PlaybackController::Services libraryPlaybackServices() {
    PlaybackController::Services services;
    try {
        services.directory = MeetingStore::directory();
    } catch (const std::filesystem::filesystem_error&) {
        // Left empty: every load then fails with the file's own error.
    }
    services.makePlayer = [](const PlaybackComposition& composition) {
        return std::make_unique<MeetingPlayer>(composition);
    };
    return services;
}

}  // namespace vd::app::workspace
