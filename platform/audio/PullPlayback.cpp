// Pull playback over libpulse: the write callback asks the source for as
// many frames as the server wants; the clock is the server's play-out time
// since the last flush.

#include "platform/audio/PullPlayback.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/audio/PulseConnection.hpp"

namespace vd::audio {

using detail::Connection;
using detail::errorText;
using detail::LoopLock;
using detail::signalLoop;

struct PullPlaybackStream::Impl {
    // Loop-thread state, guarded by the loop lock.
    std::unique_ptr<Connection> connection;
    pa_stream* stream = nullptr;
    Source source;
    StreamFormat format;
    std::vector<float> scratch;
    std::uint64_t written = 0;  // frames since start or flush
    pa_usec_t clockZero = 0;    // the stream's time where the clock reads 0
    bool paused = false;
    double heldAt = 0;  // the clock while paused

    // With the loop lock held: where the server's play-out stands now, from
    // its own report of what it has read and, while it plays, what the sink
    // still holds. Not the stream's interpolated time: on a stream started
    // paused that runs on with the wall clock until the server first reports
    // it playing, and PipeWire's server reports that only once the first
    // sound is out, so a zero read from it just after a resume lay as far
    // ahead as the stream had stood paused, and the clock stood still as
    // long again.
    pa_usec_t playOut() {
        await(pa_stream_update_timing_info(stream, &Impl::onSuccess, connection->loop()));
        const pa_timing_info* info = pa_stream_get_timing_info(stream);
        if (!info) return clockZero;
        const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
        pa_usec_t at = pa_bytes_to_usec(info->read_index < 0 ? 0 : static_cast<std::uint64_t>(info->read_index), spec);
        if (info->playing) {
            at += info->transport_usec;
            at = at > info->sink_usec ? at - info->sink_usec : 0;
        }
        return at;
    }

    // With the loop lock held: the clock while playing, never ahead of what
    // was handed over, and never back from what it last read (the stream's
    // own time may step back a little as the server's reports correct it).
    // It moves only while the server says the stream plays.
    double running() {
        const pa_timing_info* info = pa_stream_get_timing_info(stream);
        pa_usec_t now = 0;
        double at = 0;
        if (info && info->playing && pa_stream_get_time(stream, &now) == 0 && now >= clockZero)
            at = std::min(static_cast<double>(now - clockZero) / 1e6, static_cast<double>(written) / format.rate);
        shown = std::max(shown, at);
        return shown;
    }
    double shown = 0;  // the clock as last read since the start, a flush or a resume
    mutable std::mutex apiMutex;

    static void onState(pa_stream*, void* userdata) {
        auto* impl = static_cast<Impl*>(userdata);
        signalLoop(impl->connection->loop());
    }

    static void onWrite(pa_stream* stream, std::size_t wanted, void* userdata) {
        auto* impl = static_cast<Impl*>(userdata);
        const std::size_t frameBytes = sizeof(float) * impl->format.channels;
        const std::size_t frames = wanted / frameBytes;
        if (frames == 0) return;
        impl->scratch.assign(frames * impl->format.channels, 0.0f);
        try {
            impl->source(impl->scratch.data(), frames);
        } catch (...) {
            // A failing source plays silence rather than unwinding through the library.
            std::fill(impl->scratch.begin(), impl->scratch.end(), 0.0f);
        }
        if (pa_stream_write(stream, impl->scratch.data(), frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) == 0)
            impl->written += frames;
    }

    static void onSuccess(pa_stream*, int, void* userdata) { signalLoop(userdata); }

    // With the loop lock held: runs OP to completion.
    void await(pa_operation* op) {
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(connection->loop());
        pa_operation_unref(op);
    }

    void close() {
        if (!connection) return;
        {
            LoopLock lock(connection->loop());
            if (stream) {
                detail::closePlaybackStream(stream);
                stream = nullptr;
            }
        }
        connection.reset();
    }
};

PullPlaybackStream::PullPlaybackStream() : impl_(std::make_unique<Impl>()) {}

PullPlaybackStream::~PullPlaybackStream() { stop(); }

void PullPlaybackStream::start(const std::string& sink, StreamFormat format, Source source, bool paused) {
    std::lock_guard guard(impl_->apiMutex);
    impl_->close();
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = format.rate;
    spec.channels = format.channels;
    if (!pa_sample_spec_valid(&spec) || !source) throw std::invalid_argument("unsupported playback format");
    impl_->format = format;
    impl_->source = std::move(source);
    impl_->written = 0;
    impl_->clockZero = 0;
    impl_->paused = paused;
    impl_->heldAt = 0;
    impl_->shown = 0;
    impl_->connection = std::make_unique<Connection>("vellumox-dadez player");

    int failure = 0;
    {
        LoopLock lock(impl_->connection->loop());
        pa_stream* stream = pa_stream_new(impl_->connection->context(), "player", &spec, nullptr);
        if (!stream) {
            failure = impl_->connection->lastError();
        } else {
            pa_stream_set_state_callback(stream, &Impl::onState, impl_.get());
            pa_stream_set_write_callback(stream, &Impl::onWrite, impl_.get());
            // A quarter second in hand: enough to ride out a busy machine,
            // short enough that pause and seek answer at once.
            pa_buffer_attr attr{};
            attr.maxlength = static_cast<std::uint32_t>(-1);
            attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(250 * PA_USEC_PER_MSEC, &spec));
            attr.prebuf = static_cast<std::uint32_t>(-1);
            attr.minreq = static_cast<std::uint32_t>(-1);
            attr.fragsize = static_cast<std::uint32_t>(-1);
            // Not monotonic: the time a stream started paused reads before it
            // is first heard runs on with the wall clock, and held as a floor
            // it would stop the clock for as long as the stream stood paused.
            const auto flags = static_cast<pa_stream_flags_t>(
                PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                PA_STREAM_NOT_MONOTONIC | (paused ? PA_STREAM_START_CORKED : 0));
            const char* device = sink.empty() ? nullptr : sink.c_str();
            if (pa_stream_connect_playback(stream, device, &attr, flags, nullptr, nullptr) < 0) {
                failure = impl_->connection->lastError();
            } else {
                for (;;) {
                    const pa_stream_state_t state = pa_stream_get_state(stream);
                    if (state == PA_STREAM_READY) break;
                    if (!PA_STREAM_IS_GOOD(state)) {
                        failure = impl_->connection->lastError();
                        if (failure == 0) failure = PA_ERR_UNKNOWN;
                        break;
                    }
                    pa_threaded_mainloop_wait(impl_->connection->loop());
                }
            }
            if (failure != 0) {
                detail::closePlaybackStream(stream);
            } else {
                impl_->stream = stream;
            }
        }
    }
    if (failure != 0) {
        impl_->connection.reset();
        if (failure == PA_ERR_NOENTITY)
            throw AudioError(AudioError::Code::noSuchDevice, "no audio sink named \"" + sink + "\"", failure);
        throw AudioError(AudioError::Code::operationFailed, "cannot play: " + errorText(failure), failure);
    }
}

void PullPlaybackStream::stop() {
    std::lock_guard guard(impl_->apiMutex);
    impl_->close();
}

bool PullPlaybackStream::started() const {
    std::lock_guard guard(impl_->apiMutex);
    return impl_->stream != nullptr;
}

bool PullPlaybackStream::ended() const {
    std::lock_guard guard(impl_->apiMutex);
    if (!impl_->stream) return false;
    LoopLock lock(impl_->connection->loop());
    return !PA_STREAM_IS_GOOD(pa_stream_get_state(impl_->stream)) ||
           !PA_CONTEXT_IS_GOOD(pa_context_get_state(impl_->connection->context()));
}

void PullPlaybackStream::setPaused(bool paused) {
    std::lock_guard guard(impl_->apiMutex);
    if (!impl_->stream || paused == impl_->paused) return;
    LoopLock lock(impl_->connection->loop());
    // The clock is held here while paused: a stream's own time may still
    // move under a cork before anything was heard.
    if (paused) impl_->heldAt = impl_->running();
    impl_->await(pa_stream_cork(impl_->stream, paused ? 1 : 0, &Impl::onSuccess, impl_->connection->loop()));
    if (!paused) {
        const auto held = static_cast<pa_usec_t>(impl_->heldAt * 1e6);
        const pa_usec_t now = impl_->playOut();
        impl_->clockZero = now > held ? now - held : 0;
        impl_->shown = impl_->heldAt;
    }
    impl_->paused = paused;
}

void PullPlaybackStream::flush() {
    std::lock_guard guard(impl_->apiMutex);
    if (!impl_->stream) return;
    LoopLock lock(impl_->connection->loop());
    impl_->await(pa_stream_flush(impl_->stream, &Impl::onSuccess, impl_->connection->loop()));
    impl_->written = 0;
    impl_->heldAt = 0;
    impl_->shown = 0;
    impl_->clockZero = impl_->playOut();
}

double PullPlaybackStream::playedSeconds() const {
    std::lock_guard guard(impl_->apiMutex);
    if (!impl_->stream) return 0;
    LoopLock lock(impl_->connection->loop());
    return impl_->paused ? impl_->heldAt : impl_->running();
}

}  // namespace vd::audio
