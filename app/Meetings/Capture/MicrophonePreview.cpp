#include "app/Meetings/Capture/MicrophonePreview.hpp"
#include "platform/crypto/Uuid.hpp"

#include <QPointer>

#include <system_error>
#include <tuple>
#include <vector>

#include "app/Meetings/Capture/CaptureError.hpp"
#include "app/core/MicDevices.hpp"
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
constexpr const char* previewNotConnected = "The selected microphone isn't connected.";
constexpr const char* previewPlayFailed = "Couldn't play the microphone test. Try recording again.";
constexpr const char* previewNothingCaptured = "No audio was captured. Try recording again.";
constexpr const char* previewPlayerFailed = "Couldn't play the microphone test.";
constexpr const char* previewInterrupted = "Playback was interrupted. Try playing it again.";

// Stops and lets go of what a take made, off the UI thread: stopping a
// stream asks the sound server, which may not answer.
void letPreviewGo(std::unique_ptr<vd::audio::CaptureStream> capture, std::unique_ptr<vd::audio::PlaybackStream> player,
           std::shared_ptr<MeetingMicTestClip> clip, std::optional<fs::path> url) {
    if (!capture && !player && !clip && !url) return;
    auto holder = std::make_shared<std::tuple<std::unique_ptr<vd::audio::CaptureStream>,
                                              std::unique_ptr<vd::audio::PlaybackStream>>>(std::move(capture),
                                                                                            std::move(player));
    vd::exec::Executor::shared().post([holder, clip = std::move(clip), url = std::move(url)] {
        auto& [c, p] = *holder;
        if (c) c->stop();  // no tap runs after this
        if (p) p->stop();
        c.reset();
        p.reset();
        if (clip) clip->discard();
        if (url) {
            std::error_code ec;
            fs::remove(*url, ec);
        }
    });
}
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

// What an opening made, handed to the UI thread.
struct MeetingMicrophonePreview::Opened {
    std::shared_ptr<MeetingMicTestClip> clip;
    fs::path url;
    std::unique_ptr<vd::audio::CaptureStream> engine;
};

// What reading the take and starting its playback came to.
struct MeetingMicrophonePreview::Loaded {
    std::unique_ptr<vd::audio::PlaybackStream> player;
    std::optional<std::string> error;
    bool hasRecording = false;
};

MeetingMicrophonePreview::MeetingMicrophonePreview(Config config, QObject* parent) : QObject(parent), config_(config) {}

MeetingMicrophonePreview::~MeetingMicrophonePreview() {
    autoStop_.cancel();
    openLimit_.cancel();
    playLimit_.cancel();
    // The take's file is left to stop(); an opening still under way lets its
    // own go when it comes back to find this gone.
    letPreviewGo(std::move(engine_), std::move(player_), nullptr, std::nullopt);
}

void MeetingMicrophonePreview::closeCapture() { letPreviewGo(std::move(engine_), nullptr, nullptr, std::nullopt); }

void MeetingMicrophonePreview::fail(const std::string& message) {
    stop();
    error_ = message;
    emit changed();
}

void MeetingMicrophonePreview::start(const std::string& uid) {
    stop();
    const std::uint64_t token = generation_;
    running_ = true;
    open_ = false;
    QPointer<MeetingMicrophonePreview> self(this);
    const double seconds = std::chrono::duration<double>(config_.takeLength).count();
    // The sound server does not gate microphones: there is no access to ask for.
    auto work = [self, token, uid, seconds]() -> std::shared_ptr<Opened> {
        // A server that stopped answering holds every ask for half a
        // minute: find out within the bounded wait first.
        if (MicDevices::serverSilent()) throw CaptureError(MicDevices::serverNotAnswering);
        const vd::audio::Source source = MeetingMicrophone::configure(uid);
        if (source.rate == 0 || source.channels == 0) throw CaptureError("This microphone has no usable input.");
        const int rate = static_cast<int>(source.rate);
        const int channels = source.channels;
        auto opened = std::make_shared<Opened>();
        opened->url =
            vd::paths::temporaryDirectory() / ("dadez-mic-test-" + vd::crypto::Uuid::random().uuidString() + ".caf");
        opened->clip =
            std::make_shared<MeetingMicTestClip>(opened->url, rate, channels, static_cast<std::int64_t>(rate * seconds));
        try {
            // Bounded as a recording's is: a server that stops answering
            // after the look-up must not hold this worker half a minute.
            opened->engine = std::make_unique<vd::audio::CaptureStream>(MeetingMicrophone::streamAnswerTime);
            auto clip = opened->clip;
            opened->engine->start(
                source.name, {source.rate, source.channels},
                [clip, token, self, channels](const float* samples, std::size_t frames) {
                    clip->append(samples, frames);
                    if (frames == 0) return;
                    // The first channel of the interleaved frames.
                    const float level = std::min(
                        5.0f * vd::dsp::rootMeanSquare(samples, frames, static_cast<std::size_t>(channels)), 1.0f);
                    postToUi([self, token, level] {
                        if (!self || self->generation_ != token) return;
                        self->level_ = level;
                        emit self->changed();
                    });
                });
        } catch (...) {
            opened->engine.reset();
            opened->clip->discard();
            std::error_code ec;
            fs::remove(opened->url, ec);
            throw;
        }
        return opened;
    };
    // No context: a late opening must come back even to a preview that is
    // gone, to let go of what it made.
    runOffUi(nullptr, std::move(work), [self, token](Outcome<std::shared_ptr<Opened>> outcome) {
        std::string failure;
        if (!outcome.ok()) {
            try {
                std::rethrow_exception(outcome.error);
            } catch (const vd::audio::AudioError& e) {
                if (e.code() == vd::audio::AudioError::Code::noSuchDevice)
                    failure = previewNotConnected;
                else if (e.serverTimedOut())
                    failure = MicDevices::serverNotAnswering;
                else
                    failure = *e.what() ? e.what() : "The microphone couldn't be opened.";
            } catch (const std::exception& e) {
                failure = *e.what() ? e.what() : "The microphone couldn't be opened.";
            } catch (...) {
                failure = "The microphone couldn't be opened.";
            }
        }
        auto opened = outcome.value ? *outcome.value : nullptr;
        if (!self) {
            if (opened) letPreviewGo(std::move(opened->engine), nullptr, opened->clip, opened->url);
            return;
        }
        self->opened(token, std::move(opened), failure);
    });
    openLimit_ = vd::exec::Executor::shared().postAfter(config_.openLimit, [self, token] {
        postToUi([self, token] {
            if (self && self->generation_ == token && self->running_ && !self->open_)
                self->fail(MicDevices::serverNotAnswering);
        });
    });
    emit changed();
}

void MeetingMicrophonePreview::opened(std::uint64_t token, std::shared_ptr<Opened> opened, const std::string& failure) {
    if (generation_ != token) {
        // A later take, a stop or the open limit came first.
        if (opened) letPreviewGo(std::move(opened->engine), nullptr, opened->clip, opened->url);
        return;
    }
    openLimit_.cancel();
    if (!opened) {
        fail(failure);
        return;
    }
    open_ = true;
    clip_ = opened->clip;
    clipURL_ = opened->url;  // ours from here on, to delete
    engine_ = std::move(opened->engine);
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
    openLimit_.cancel();
    running_ = false;
    level_ = 0;
    if (!open_) {
        // Still opening: there is nothing to play, and the opening lets go
        // of what it makes.
        emit changed();
        return;
    }
    open_ = false;
    playOffUi(std::move(engine_), std::move(clip_));
}

void MeetingMicrophonePreview::play() {
    if (running_ || !clipURL_) return;
    playOffUi(nullptr, nullptr);
}

void MeetingMicrophonePreview::playOffUi(std::unique_ptr<vd::audio::CaptureStream> capture,
                                         std::shared_ptr<MeetingMicTestClip> clip) {
    if (player_) letPreviewGo(nullptr, std::move(player_), nullptr, std::nullopt);
    const std::uint64_t id = ++playerId_;
    playing_ = true;
    error_.reset();
    QPointer<MeetingMicrophonePreview> self(this);
    auto held = std::make_shared<std::unique_ptr<vd::audio::CaptureStream>>(std::move(capture));
    auto work = [held, clip, url = *clipURL_, self, id]() -> std::shared_ptr<Loaded> {
        auto loaded = std::make_shared<Loaded>();
        if (*held) {
            (*held)->stop();  // no tap runs after this
            held->reset();
        }
        if (clip) {
            if (auto failure = clip->close()) {
                loaded->error = *failure;
                return loaded;
            }
        }
        std::vector<float> samples;
        vd::audio::StreamFormat format;
        try {
            auto file = vd::media::AudioFile::openForReading(url);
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
            loaded->error = previewPlayFailed;
            return loaded;
        }
        if (samples.empty()) {
            loaded->error = previewNothingCaptured;
            return loaded;
        }
        loaded->hasRecording = true;
        // Bounded as the take's recording is: a server that stopped
        // answering must not hold this worker half a minute.
        loaded->player = std::make_unique<vd::audio::PlaybackStream>(MeetingMicrophone::streamAnswerTime);
        try {
            loaded->player->start("", format, std::move(samples), [self, id](vd::audio::PlaybackStream::Outcome outcome) {
                postToUi([self, id, outcome] {
                    if (!self || self->playerId_ != id) return;
                    self->playing_ = false;
                    if (outcome != vd::audio::PlaybackStream::Outcome::played) self->error_ = previewInterrupted;
                    emit self->changed();
                });
            });
        } catch (const vd::audio::AudioError& e) {
            loaded->player.reset();
            loaded->error = e.serverTimedOut() ? MicDevices::serverNotAnswering : previewPlayerFailed;
        } catch (const std::exception&) {
            loaded->player.reset();
            loaded->error = previewPlayerFailed;
        }
        return loaded;
    };
    // A server that stopped answering holds the player's start: the take is
    // then not said to be playing.
    playLimit_.cancel();
    playLimit_ = vd::exec::Executor::shared().postAfter(config_.openLimit, [self, id] {
        postToUi([self, id] {
            if (!self || self->playerId_ != id || self->player_ || !self->playing_) return;
            ++self->playerId_;  // the late start lets go of its player
            self->playing_ = false;
            self->hasRecording_ = true;
            self->error_ = MicDevices::serverNotAnswering;
            emit self->changed();
        });
    });
    runOffUi(nullptr, std::move(work), [self, id](Outcome<std::shared_ptr<Loaded>> outcome) {
        auto loaded = outcome.value ? *outcome.value : std::make_shared<Loaded>();
        if (!outcome.ok()) loaded->error = previewPlayFailed;
        if (self && self->playerId_ == id) self->playLimit_.cancel();
        if (!self || self->playerId_ != id) {
            // Stopped, played again or given up on meanwhile.
            letPreviewGo(nullptr, std::move(loaded->player), nullptr, std::nullopt);
            return;
        }
        if (loaded->error) {
            self->playing_ = false;
            self->error_ = loaded->error;
            // A take that could be read keeps its button.
            self->hasRecording_ = loaded->hasRecording;
            emit self->changed();
            return;
        }
        self->hasRecording_ = true;
        // A very short take may have ended already; its end is reported by
        // the player's own callback either way.
        self->player_ = std::move(loaded->player);
        emit self->changed();
    });
    emit changed();
}

void MeetingMicrophonePreview::stopPlayback() {
    playLimit_.cancel();
    ++playerId_;  // its end is not reported; a playback still starting lets go of its player
    if (player_) letPreviewGo(nullptr, std::move(player_), nullptr, std::nullopt);
    playing_ = false;
    emit changed();
}

void MeetingMicrophonePreview::stop() {
    ++generation_;
    autoStop_.cancel();
    openLimit_.cancel();
    stopPlayback();
    // The stream is stopped before the file goes, on the same worker.
    letPreviewGo(std::move(engine_), nullptr, std::move(clip_), std::move(clipURL_));
    clipURL_.reset();
    open_ = false;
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
