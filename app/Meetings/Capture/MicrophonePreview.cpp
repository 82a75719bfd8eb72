#include "app/Meetings/Capture/MicrophonePreview.hpp"
#include "platform/crypto/Uuid.hpp"

#include <QPointer>

#include <system_error>
#include <vector>

#include "app/Meetings/Capture/CaptureError.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/audio/Playback.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/media/AudioFile.hpp"
#include "platform/media/AudioWriter.hpp"
#include "platform/paths/Paths.hpp"

namespace vd::app {

namespace fs = std::filesystem;

namespace {
constexpr const char* saveFailed = "Couldn't save the microphone test. Try recording again.";
}

// ---------------------------------------------------------------- the clip

MeetingMicTestClip::MeetingMicTestClip(const fs::path& url, int sampleRate, int channels, std::int64_t limit)
    : limit_(limit) {
    vd::media::AudioWriterSettings settings;
    settings.container = vd::media::AudioWriterSettings::Container::caf;
    settings.codec = vd::media::AudioWriterSettings::Codec::float32;
    settings.sampleRate = sampleRate;
    settings.channels = channels;
    // In the shared temporary folder: created new, readable by us alone.
    file_ = vd::media::AudioWriter::create(url, settings, {.exclusive = true, .mode = 0600});
}

MeetingMicTestClip::~MeetingMicTestClip() = default;

void MeetingMicTestClip::append(const float* interleaved, std::size_t frames) {
    std::lock_guard lock(mutex_);
    if (!file_ || failure_ || frames_ >= limit_) return;
    try {
        file_->write(interleaved, frames);
        frames_ += static_cast<std::int64_t>(frames);
    } catch (const std::exception&) {
        failure_ = saveFailed;
    }
}

std::optional<std::string> MeetingMicTestClip::close() {
    std::lock_guard lock(mutex_);
    if (file_ && !failure_) {
        try {
            file_->finish();
        } catch (const std::exception&) {
            failure_ = saveFailed;
        }
    }
    file_.reset();
    return failure_;
}

void MeetingMicTestClip::discard() {
    std::lock_guard lock(mutex_);
    file_.reset();
}

std::int64_t MeetingMicTestClip::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

// ---------------------------------------------------------------- the preview

MeetingMicrophonePreview::MeetingMicrophonePreview(Config config, QObject* parent) : QObject(parent), config_(config) {}

MeetingMicrophonePreview::~MeetingMicrophonePreview() {
    autoStop_.cancel();
    closeCapture();
    if (player_) player_->stop();
}

void MeetingMicrophonePreview::closeCapture() {
    if (engine_) {
        engine_->stop();  // no tap runs after this
        engine_.reset();
    }
}

void MeetingMicrophonePreview::fail(const std::string& message) {
    stop();
    error_ = message;
    emit changed();
}

void MeetingMicrophonePreview::start(const std::string& uid) {
    stop();
    const std::uint64_t token = generation_;
    // The sound server does not gate microphones: there is no access to ask for.
    try {
        const vd::audio::Source source = MeetingMicrophone::configure(uid);
        if (source.rate == 0 || source.channels == 0) throw CaptureError("This microphone has no usable input.");
        const int rate = static_cast<int>(source.rate);
        const int channels = source.channels;
        const fs::path url =
            vd::paths::temporaryDirectory() / ("dadez-mic-test-" + vd::crypto::Uuid::random().uuidString() + ".caf");
        const double seconds = std::chrono::duration<double>(config_.takeLength).count();
        clip_ = std::make_shared<MeetingMicTestClip>(url, rate, channels, static_cast<std::int64_t>(rate * seconds));
        clipURL_ = url;  // ours from here on, to delete

        engine_ = std::make_unique<vd::audio::CaptureStream>();
        QPointer<MeetingMicrophonePreview> self(this);
        auto clip = clip_;
        engine_->start(
            source.name, {source.rate, source.channels},
            [clip, token, self, channels](const float* samples, std::size_t frames) {
                clip->append(samples, frames);
                if (frames == 0) return;
                // The first channel of the interleaved frames.
                const float level =
                    std::min(5.0f * vd::dsp::rootMeanSquare(samples, frames, static_cast<std::size_t>(channels)), 1.0f);
                postToUi([self, token, level] {
                    if (!self || self->generation_ != token) return;
                    self->level_ = level;
                    emit self->changed();
                });
            });
    } catch (const vd::audio::AudioError& e) {
        fail(e.code() == vd::audio::AudioError::Code::noSuchDevice ? "The selected microphone isn't connected."
                                                                   : e.what());
        return;
    } catch (const std::exception& e) {
        fail(e.what());
        return;
    }
    running_ = true;
    QPointer<MeetingMicrophonePreview> self(this);
    autoStop_ = vd::exec::Executor::shared().postAfter(
        std::chrono::duration_cast<std::chrono::milliseconds>(config_.takeLength), [self, token] {
            postToUi([self, token] {
                if (self && self->generation_ == token) self->finishAndPlay();
            });
        });
    emit changed();
}

void MeetingMicrophonePreview::finishAndPlay() {
    if (!running_) return;
    ++generation_;
    autoStop_.cancel();
    closeCapture();
    running_ = false;
    level_ = 0;
    if (clip_) {
        const auto failure = clip_->close();
        clip_.reset();
        if (failure) {
            error_ = *failure;
            emit changed();
            return;
        }
    }
    emit changed();
    play();
}

void MeetingMicrophonePreview::play() {
    if (running_ || !clipURL_) return;
    std::vector<float> samples;
    vd::audio::StreamFormat format;
    try {
        auto file = vd::media::AudioFile::openForReading(*clipURL_);
        const auto& f = file.processingFormat();
        format.rate = static_cast<std::uint32_t>(f.sampleRate());
        format.channels = static_cast<std::uint8_t>(f.channelCount());
        auto buffer = vd::media::PcmBuffer::make(f, 4096);
        if (!buffer) throw std::bad_alloc();
        while (file.read(*buffer, 4096) > 0) {
            for (std::uint32_t i = 0; i < buffer->frameLength(); ++i) {
                for (int c = 0; c < f.channelCount(); ++c) samples.push_back(buffer->floatChannelData(c)[i]);
            }
        }
    } catch (const std::exception&) {
        error_ = "Couldn't play the microphone test. Try recording again.";
        emit changed();
        return;
    }
    if (samples.empty()) {
        error_ = "No audio was captured. Try recording again.";
        emit changed();
        return;
    }
    if (player_) player_->stop();
    player_ = std::make_unique<vd::audio::PlaybackStream>();
    const std::uint64_t id = ++playerId_;
    hasRecording_ = true;
    QPointer<MeetingMicrophonePreview> self(this);
    try {
        player_->start("", format, std::move(samples), [self, id](vd::audio::PlaybackStream::Outcome outcome) {
            postToUi([self, id, outcome] {
                if (!self || !self->player_ || self->playerId_ != id) return;
                self->playing_ = false;
                if (outcome != vd::audio::PlaybackStream::Outcome::played) {
                    self->error_ = "Playback was interrupted. Try playing it again.";
                }
                emit self->changed();
            });
        });
    } catch (const std::exception&) {
        error_ = "Couldn't play the microphone test.";
        emit changed();
        return;
    }
    playing_ = true;
    emit changed();
}

void MeetingMicrophonePreview::stopPlayback() {
    if (player_) {
        ++playerId_;  // its end is not reported
        player_->stop();
        player_.reset();
    }
    playing_ = false;
    emit changed();
}

void MeetingMicrophonePreview::stop() {
    ++generation_;
    autoStop_.cancel();
    stopPlayback();
    closeCapture();
    if (clip_) {
        clip_->discard();
        clip_.reset();
    }
    if (clipURL_) {
        std::error_code ec;
        fs::remove(*clipURL_, ec);
        clipURL_.reset();
    }
    hasRecording_ = false;
    running_ = false;
    level_ = 0;
    error_.reset();
    emit changed();
}

Subscription MeetingMicrophonePreview::observeChanges(std::function<void()> onChange) {
    auto connection = connect(this, &MeetingMicrophonePreview::changed, this, std::move(onChange));
    return Subscription([connection] { QObject::disconnect(connection); });
}

}  // namespace vd::app
