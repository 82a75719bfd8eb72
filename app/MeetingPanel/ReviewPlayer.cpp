/*
 * Plays several recorded tracks as one stream by mixing them on demand. load opens the tracks,
 * play starts the stream, and the stream then calls fill on the audio thread, which has each Track
 * decode, resample and add its samples. The mutex guards the tracks between that thread and the
 * caller's. Position is the time of the last seek plus what the stream has played since, so a seek
 * must flush the stream, move the tracks and reset the base together.
 */
#include "app/MeetingPanel/ReviewPlayer.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/audio/PullPlayback.hpp"
#include "platform/media/AudioFile.hpp"
#include "platform/media/MonoReader.hpp"

namespace vd::app::panel {

namespace {

constexpr std::uint32_t kBlock = 4096;

// One recorded track, decoded and converted to the output rate as it is
// read, from any point (reopened and read up to it: files have no index).
class Track {
public:
    // Throws when the file can't be opened or holds no audio, so a Track that exists has a
    // duration above zero.
    explicit Track(std::string path) : path_(std::move(path)) {
        auto file = media::AudioFile::openForReading(path_);
        const auto& format = file.processingFormat();
        if (format.sampleRate() <= 0 || file.length() <= 0)
            throw media::MediaError(media::MediaError::Code::readFailed, "empty");
        duration_ = static_cast<double>(file.length()) / format.sampleRate();
        file_.emplace(std::move(file));
        startConversion();
    }

    double duration() const { return duration_; }

    // Puts the read position at SECONDS (clamped to the track).
    void seek(double seconds) {
        seconds = std::clamp(seconds, 0.0, duration_);
        file_.emplace(media::AudioFile::openForReading(path_));
        startConversion();
        // Counted in the file's own rate, not the output rate: 2.5 seconds at 44100 is 110250
        // frames, read as 26 full blocks and one of 3754.
        auto skip = static_cast<std::int64_t>(seconds * file_->processingFormat().sampleRate());
        while (skip > 0) {
            const auto frames = static_cast<std::uint32_t>(std::min<std::int64_t>(skip, kBlock));
            // The file may end before its stated length; without this stop the loop would never
            // finish.
            if (file_->read(*buffer_, frames) == 0) break;
            // A read may bring fewer frames than asked for, so the count goes down by what
            // arrived.
            skip -= buffer_->frameLength();
        }
    }

    // Adds the next FRAMES output frames onto MIX (mono); past the end adds nothing.
    void mixInto(float* mix, std::size_t frames) {
        while (pending_.size() < frames && !ended_) decodeMore();
        const std::size_t n = std::min(frames, pending_.size());
        for (std::size_t i = 0; i < n; ++i) mix[i] += pending_[i];
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    }

private:
    // Needs file_ to be set already, since the resampler and buffer take its format. Starting
    // afresh drops samples from the old position and clears ended_, without which a track that had
    // run out would stay silent after a seek.
    void startConversion() {
        const auto& format = file_->processingFormat();
        resampler_.emplace(format.sampleRate(), format.channelCount(), ReviewPlayer::kRate);
        buffer_.emplace(*media::PcmBuffer::make(format, kBlock));
        pending_.clear();
        ended_ = false;
    }

    void decodeMore() {
        std::vector<float> out;
        try {
            if (file_->read(*buffer_, kBlock) == 0) {
                // The resampler may still hold the last samples, so they are drawn out before the
                // track counts as ended.
                resampler_->finish(out);
                ended_ = true;
            } else {
                std::vector<const float*> planes;
                for (int c = 0; c < buffer_->format().channelCount(); ++c)
                    planes.push_back(buffer_->floatChannelData(c));
                resampler_->push(planes.data(), buffer_->frameLength(), out);
            }
        } catch (const media::MediaError&) {
            ended_ = true;  // what was read plays; the rest is silence
        }
        pending_.insert(pending_.end(), out.begin(), out.end());
    }

    std::string path_;
    double duration_ = 0;
    std::optional<media::AudioFile> file_;
    std::optional<media::MonoResampler> resampler_;
    std::optional<media::PcmBuffer> buffer_;
    std::deque<float> pending_;
    bool ended_ = false;
};

}  // namespace

struct ReviewPlayer::Impl {
    std::string sink;
    mutable std::mutex mutex;  // the tracks, shared with the audio thread
    std::vector<std::unique_ptr<Track>> tracks;
    audio::PullPlaybackStream stream;
    // Added to the stream's played time to give the position, so it is right only while that time
    // counts from the last seek.
    double base = 0;  // where the clock stood at the last seek
    bool playing = false;
    std::vector<float> mono;

    // Runs on the audio thread and waits for the lock, so long work under the lock elsewhere
    // delays the sound.
    void fill(float* out, std::size_t frames) {
        std::lock_guard guard(mutex);
        mono.assign(frames, 0.0f);
        for (auto& track : tracks) track->mixInto(mono.data(), frames);
        // The same sample goes to left and right. Tracks add up, so 0.8 and 0.5 make 1.3, which is
        // held to 1.
        for (std::size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = std::clamp(mono[i], -1.0f, 1.0f);
    }

    // Takes no lock, so the caller must hold it; the mutex can't be locked twice by one thread,
    // which rules out the public duration() there.
    double duration() const {
        double longest = 0;
        for (const auto& t : tracks) longest = std::max(longest, t->duration());
        return longest;
    }
};

ReviewPlayer::ReviewPlayer(std::string sink) : impl_(std::make_unique<Impl>()) { impl_->sink = std::move(sink); }

// The stream's callback holds a plain pointer to the Impl, so the stream is stopped before that
// goes away.
ReviewPlayer::~ReviewPlayer() { unload(); }

std::size_t ReviewPlayer::load(const std::vector<std::string>& paths) {
    unload();
    std::lock_guard guard(impl_->mutex);
    for (const auto& path : paths) {
        try {
            impl_->tracks.push_back(std::make_unique<Track>(path));
        } catch (const std::exception&) {
            // A track that cannot be read is left out; the others still play.
        }
    }
    // Can be less than the number of paths, and trackPositions follows the tracks kept, not the
    // paths given.
    return impl_->tracks.size();
}

void ReviewPlayer::unload() {
    // Stopped before the lock is taken, because fill needs the same lock on the audio thread.
    impl_->stream.stop();
    std::lock_guard guard(impl_->mutex);
    impl_->tracks.clear();
    impl_->base = 0;
    impl_->playing = false;
}

std::size_t ReviewPlayer::trackCount() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->tracks.size();
}

double ReviewPlayer::duration() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->duration();
}

double ReviewPlayer::position() const {
    const double played = impl_->stream.playedSeconds();
    std::lock_guard guard(impl_->mutex);
    // The stream can go on playing silence after the last track ends, so the sum is held to the
    // duration.
    return std::min(impl_->base + played, impl_->duration());
}

std::vector<double> ReviewPlayer::trackPositions() const {
    // Asked before locking, as position() takes the lock itself. At 50 seconds, tracks of 60 and
    // 40 seconds stand at 50 and 40.
    const double at = position();
    std::lock_guard guard(impl_->mutex);
    std::vector<double> out;
    for (const auto& t : impl_->tracks) out.push_back(std::min(at, t->duration()));
    return out;
}

// Stays true when the tracks run out, since only play, pause and unload change it; audioAhead
// tells whether sound is left.
bool ReviewPlayer::isPlaying() const { return impl_->playing; }

// The last millisecond counts as the end, so rounding in the clock can't leave playback forever
// just short of it.
bool ReviewPlayer::audioAhead() const { return trackCount() > 0 && position() < duration() - 1e-3; }

bool ReviewPlayer::play() {
    if (trackCount() == 0) return false;
    if (!audioAhead()) seek(0);
    try {
        // The stream is opened on the first play and only resumed after a pause. If either throws,
        // playing keeps its value.
        if (!impl_->stream.started())
            impl_->stream.start(impl_->sink, {kRate, 2},
                                [impl = impl_.get()](float* out, std::size_t frames) { impl->fill(out, frames); });
        else impl_->stream.setPaused(false);
    } catch (const std::exception&) {
        return false;
    }
    impl_->playing = true;
    return true;
}

void ReviewPlayer::pause() {
    impl_->stream.setPaused(true);
    impl_->playing = false;
}

void ReviewPlayer::seek(double seconds) {
    // Flush before repositioning: the audio thread takes the track lock to
    // fill, and the flush waits for it.
    impl_->stream.flush();
    std::lock_guard guard(impl_->mutex);
    const double target = std::clamp(seconds, 0.0, impl_->duration());
    for (auto& track : impl_->tracks) {
        // A track that fails to move doesn't keep the others from moving.
        try {
            track->seek(std::min(target, track->duration()));
        } catch (const std::exception&) {
        }
    }
    impl_->base = target;
}

}  // namespace vd::app::panel
