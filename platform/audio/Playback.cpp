// Playback over libpulse. Each playback is a session with its own
// connection and main loop; the server asks for data through the write
// callback, which hands over the next stretch of the buffer, and a drain
// after the last byte reports when everything has been heard.

#include "platform/audio/Playback.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "platform/audio/PulseConnection.hpp"

namespace vd::audio {

using detail::Connection;
using detail::errorText;
using detail::LoopLock;
using detail::signalLoop;

struct PlaybackStream::Impl {
    // One playback. Its callbacks run on the session's own loop thread with
    // the loop lock held; the session outlives its connection.
    struct Session {
        Impl* owner = nullptr;
        std::unique_ptr<Connection> connection;
        pa_stream* stream = nullptr;
        std::vector<float> samples;
        std::size_t written = 0;  // bytes handed to the server
        bool draining = false;
        bool started = false;       // start() saw the stream ready
        bool earlyFailure = false;  // failed before start() returned
        bool drainedEarly = false;  // heard in full before start() returned
        std::string sinkName;
        // Guarded by owner->stateMutex.
        bool ended = false;
        Outcome outcome = Outcome::stopped;
        Completion onDone;
    };

    std::optional<std::chrono::milliseconds> answerTime;
    mutable std::mutex apiMutex;    // serialises start/stop and guards `session`
    mutable std::mutex stateMutex;  // guards the sessions' end state
    std::condition_variable endedChanged;
    std::shared_ptr<Session> session;

    // Ends S with OUTCOME once; later calls do nothing.
    void finish(Session& s, Outcome outcome) {
        Completion done;
        {
            std::lock_guard guard(stateMutex);
            if (s.ended) return;
            s.ended = true;
            s.outcome = outcome;
            done = std::move(s.onDone);
        }
        endedChanged.notify_all();
        if (done) {
            try {
                done(outcome);
            } catch (...) {
                // A receiver's failure must not unwind through the server library.
            }
        }
    }

    void fail(Session& s) {
        if (s.started) {
            finish(s, Outcome::failed);
        } else {
            s.earlyFailure = true;
            signalLoop(s.connection->loop());
        }
    }

    static void onState(pa_stream* stream, void* userdata) {
        auto* s = static_cast<Session*>(userdata);
        if (pa_stream_get_state(stream) == PA_STREAM_FAILED) s->owner->fail(*s);
        signalLoop(s->connection->loop());
    }

    static void onDrained(pa_stream* stream, int success, void* userdata) {
        auto* s = static_cast<Session*>(userdata);
        if (!success) {
            s->owner->fail(*s);
            return;
        }
        if (!s->started) {
            // start() still holds the stream; it finishes the playback.
            s->drainedEarly = true;
            signalLoop(s->connection->loop());
            return;
        }
        release(*s, stream);
        s->owner->finish(*s, Outcome::played);
    }

    // With the loop lock held: everything was heard, so the server's stream
    // goes now rather than when the owner gets round to stopping.
    static void release(Session& s, pa_stream* stream) {
        detail::closePlaybackStream(stream);
        s.stream = nullptr;
    }

    static void onWrite(pa_stream* stream, std::size_t wanted, void* userdata) {
        auto* s = static_cast<Session*>(userdata);
        const auto* bytes = reinterpret_cast<const char*>(s->samples.data());
        const std::size_t total = s->samples.size() * sizeof(float);
        while (wanted > 0 && s->written < total) {
            const std::size_t chunk = std::min(wanted, total - s->written);
            if (pa_stream_write(stream, bytes + s->written, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                s->owner->fail(*s);
                return;
            }
            s->written += chunk;
            wanted -= chunk;
        }
        if (s->written >= total && !s->draining) {
            // The drain also starts a buffer shorter than the pre-buffer.
            s->draining = true;
            pa_operation* op = pa_stream_drain(stream, &Impl::onDrained, s);
            if (!op) {
                s->owner->fail(*s);
                return;
            }
            pa_operation_unref(op);
        }
    }

    // With apiMutex held: ends the current session, if any.
    void close() {
        if (!session) return;
        Session& s = *session;
        // First the outcome, so a drain finishing meanwhile cannot claim it.
        finish(s, Outcome::stopped);
        if (s.connection) {
            {
                LoopLock lock(s.connection->loop());
                if (s.stream) {
                    detail::closePlaybackStream(s.stream);
                    s.stream = nullptr;
                }
            }
            s.connection.reset();  // joins the loop thread
        }
    }
};

PlaybackStream::PlaybackStream(std::optional<std::chrono::milliseconds> answerTime) : impl_(std::make_unique<Impl>()) {
    impl_->answerTime = answerTime;
}

PlaybackStream::~PlaybackStream() { stop(); }

void PlaybackStream::start(const std::string& sink, StreamFormat format, std::vector<float> samples,
                           Completion onDone) {
    std::lock_guard guard(impl_->apiMutex);
    impl_->close();

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = format.rate;
    spec.channels = format.channels;
    if (!pa_sample_spec_valid(&spec)) throw std::invalid_argument("unsupported playback format");
    if (samples.size() % format.channels != 0)
        throw std::invalid_argument("the playback buffer does not hold whole frames");

    auto session = std::make_shared<Impl::Session>();
    Impl::Session& s = *session;
    s.owner = impl_.get();
    s.samples = std::move(samples);
    s.onDone = std::move(onDone);
    s.connection = std::make_unique<Connection>("vellumox-dadez playback", impl_->answerTime);

    int failure = 0;
    {
        LoopLock lock(s.connection->loop());
        pa_stream* stream = pa_stream_new(s.connection->context(), "playback", &spec, nullptr);
        if (!stream) {
            const int status = s.connection->lastError();
            throw AudioError(AudioError::Code::operationFailed, "cannot create a playback stream: " + errorText(status),
                             status);
        }
        pa_stream_set_state_callback(stream, &Impl::onState, &s);
        pa_stream_set_write_callback(stream, &Impl::onWrite, &s);

        // A short target latency: a cue should sound as the key goes down.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(100 * PA_USEC_PER_MSEC, &spec));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);

        const char* device = sink.empty() ? nullptr : sink.c_str();
        if (pa_stream_connect_playback(stream, device, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
            failure = s.connection->lastError();
        } else {
            const auto ready = [&] {
                return (pa_stream_get_state(stream) == PA_STREAM_READY || s.drainedEarly) && !s.earlyFailure;
            };
            const auto settled = [&] {
                return ready() || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || s.earlyFailure;
            };
            if (!s.connection->waitUntil(settled, s.connection->answerDeadline())) {
                failure = PA_ERR_TIMEOUT;
            } else if (!ready()) {
                failure = s.connection->lastError();
                if (failure == 0) failure = PA_ERR_UNKNOWN;
            }
        }
        if (failure != 0) {
            detail::closePlaybackStream(stream);
        } else {
            s.started = true;
            const char* actual = pa_stream_get_device_name(stream);
            s.sinkName = actual ? actual : sink;
            s.stream = stream;
            if (s.drainedEarly) {
                Impl::release(s, stream);
                impl_->finish(s, Outcome::played);
            }
        }
    }
    if (failure != 0) {
        const AudioError unanswered = s.connection->unanswered();
        s.connection.reset();
        if (failure == PA_ERR_TIMEOUT && impl_->answerTime) throw unanswered;
        if (failure == PA_ERR_NOENTITY)
            throw AudioError(AudioError::Code::noSuchDevice, "no audio sink named \"" + sink + "\"", failure);
        throw AudioError(AudioError::Code::operationFailed, "cannot play: " + errorText(failure), failure);
    }
    impl_->session = std::move(session);
}

void PlaybackStream::stop() {
    std::lock_guard guard(impl_->apiMutex);
    impl_->close();
}

PlaybackStream::Outcome PlaybackStream::wait() {
    std::shared_ptr<Impl::Session> session;
    {
        std::lock_guard guard(impl_->apiMutex);
        session = impl_->session;
    }
    if (!session) return Outcome::stopped;
    std::unique_lock lock(impl_->stateMutex);
    impl_->endedChanged.wait(lock, [&] { return session->ended; });
    return session->outcome;
}

bool PlaybackStream::playing() const {
    std::lock_guard guard(impl_->apiMutex);
    if (!impl_->session) return false;
    std::lock_guard state(impl_->stateMutex);
    return !impl_->session->ended;
}

std::string PlaybackStream::sinkName() const {
    std::lock_guard guard(impl_->apiMutex);
    return impl_->session ? impl_->session->sinkName : std::string();
}

void playAndWait(const std::string& sink, StreamFormat format, std::vector<float> samples) {
    PlaybackStream stream;
    stream.start(sink, format, std::move(samples));
    if (stream.wait() == PlaybackStream::Outcome::failed)
        throw AudioError(AudioError::Code::connectionLost, "the audio server dropped the playback");
}

}  // namespace vd::audio
