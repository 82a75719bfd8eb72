#pragma once

// The connection shared by this layer's sources: one PulseAudio context on
// its own threaded main loop. Internal to platform/audio; it brings in the
// libpulse headers, so only the layer's .cpp files include it.

#include <pulse/pulseaudio.h>

#include <string>

#include "platform/audio/Audio.hpp"

namespace vd::audio::detail {

inline std::string errorText(int status) {
    const char* text = pa_strerror(status);
    return text ? text : "unknown error";
}

// Holds the main-loop lock for one scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

inline void signalLoop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// With the loop lock held: silences STREAM's playback callbacks and lets it go.
inline void closePlaybackStream(pa_stream* stream) {
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

// One connected context on its own main loop.
class Connection {
public:
    explicit Connection(const std::string& clientName) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) throw AudioError(AudioError::Code::operationFailed, "cannot create an audio main loop");
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName.c_str());
        if (!ctx_) {
            pa_threaded_mainloop_free(loop_);
            throw AudioError(AudioError::Code::operationFailed, "cannot create an audio context");
        }
        pa_context_set_state_callback(
            ctx_, [](pa_context*, void* loop) { signalLoop(loop); }, loop_);
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            const int status = pa_context_errno(ctx_);
            release();
            throw noServer(status);
        }
        if (pa_threaded_mainloop_start(loop_) < 0) {
            release();
            throw AudioError(AudioError::Code::operationFailed, "cannot start the audio main loop");
        }
        int failure = 0;
        {
            LoopLock lock(loop_);
            for (;;) {
                const pa_context_state_t state = pa_context_get_state(ctx_);
                if (state == PA_CONTEXT_READY) break;
                if (!PA_CONTEXT_IS_GOOD(state)) {
                    failure = pa_context_errno(ctx_);
                    if (failure == 0) failure = PA_ERR_CONNECTIONREFUSED;
                    break;
                }
                pa_threaded_mainloop_wait(loop_);
            }
        }
        if (failure != 0) {
            pa_threaded_mainloop_stop(loop_);
            release();
            throw noServer(failure);
        }
    }

    ~Connection() {
        pa_threaded_mainloop_stop(loop_);
        release();
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return ctx_; }

    // With the lock held: waits until OP has finished. Throws when the
    // operation could not start or the connection broke meanwhile.
    void await(pa_operation* op) {
        if (!op) {
            const int status = pa_context_errno(ctx_);
            throw AudioError(AudioError::Code::operationFailed, "audio request failed: " + errorText(status), status);
        }
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_))) {
                pa_operation_cancel(op);
                pa_operation_unref(op);
                throw connectionLost();
            }
            pa_threaded_mainloop_wait(loop_);
        }
        const bool cancelled = pa_operation_get_state(op) == PA_OPERATION_CANCELLED;
        pa_operation_unref(op);
        if (cancelled || !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_))) throw connectionLost();
    }

    int lastError() const { return pa_context_errno(ctx_); }

    AudioError connectionLost() const {
        const int status = pa_context_errno(ctx_);
        return AudioError(AudioError::Code::connectionLost, "the PulseAudio server went away: " + errorText(status),
                          status);
    }

private:
    static AudioError noServer(int status) {
        return AudioError(AudioError::Code::noServer, "no PulseAudio server is running (" + errorText(status) + ")",
                          status);
    }

    void release() {
        if (ctx_) {
            pa_context_set_state_callback(ctx_, nullptr, nullptr);
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
            ctx_ = nullptr;
        }
        if (loop_) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
};

}  // namespace vd::audio::detail
