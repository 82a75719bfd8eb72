#pragma once

// The connection shared by this layer's sources: one PulseAudio context on
// its own threaded main loop. Internal to platform/audio; it brings in the
// libpulse headers, so only the layer's .cpp files include it.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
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

// One connected context on its own main loop. With an answer time, every
// wait for the server (the connection's own, each request's) gives up after
// it with AudioError(PA_ERR_TIMEOUT): a server that stopped answering
// without going away is otherwise waited for as long as libpulse waits
// (half a minute). A deadline set with answerBy() ends every wait too.
//
// Kept through silence, the connection is not waited for here: each
// request waits for it first. A wait that gives up leaves what it waited
// for on the server, the connection still being made or, for a request, a
// probe in its place; the next request waits on that before it asks. So a
// server that stopped answering holds this one connection and at most one
// unanswered probe of it, however often it is asked, and its first answer
// once it goes on is seen.
class Connection {
public:
    using Clock = std::chrono::steady_clock;

    explicit Connection(const std::string& clientName, std::optional<std::chrono::milliseconds> answerTime = {},
                        bool keptThroughSilence = false)
        : clientName_(clientName), answerTime_(answerTime), kept_(keptThroughSilence) {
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
        if (kept_) return;
        int failure = 0;
        {
            LoopLock lock(loop_);
            const auto settled = [&] {
                const pa_context_state_t state = pa_context_get_state(ctx_);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            };
            if (!waitUntil(settled, answerDeadline())) {
                failure = PA_ERR_TIMEOUT;
            } else if (pa_context_get_state(ctx_) != PA_CONTEXT_READY) {
                failure = pa_context_errno(ctx_);
                if (failure == 0) failure = PA_ERR_CONNECTIONREFUSED;
            }
        }
        if (failure != 0) {
            pa_threaded_mainloop_stop(loop_);
            release();
            if (failure == PA_ERR_TIMEOUT && answerTime_) {
                throw AudioError(AudioError::Code::noServer, unanswered().what(), PA_ERR_TIMEOUT);
            }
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

    // The point a wait begun now gives up at: the answer time from now or
    // the deadline set, whichever comes first; none without either.
    std::optional<Clock::time_point> answerDeadline() const {
        std::optional<Clock::time_point> at = deadline_;
        if (answerTime_) at = std::min(at.value_or(Clock::time_point::max()), Clock::now() + *answerTime_);
        return at;
    }

    // Every wait begun from now on ends at DEADLINE at the latest (none: at
    // the answer time alone).
    void answerBy(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }

    // From any thread, without the lock: ends the wait under way and every
    // later one at once, as a deadline that has passed; for a caller that
    // is going away and must not be held by a silent server.
    void stopWaiting() {
        LoopLock lock(loop_);
        stopped_ = true;
        pa_threaded_mainloop_signal(loop_, 0);
    }

    // With the lock held, for a connection kept through silence: waits
    // until DEADLINE for the connection to be made and for the probe an
    // earlier request left on the server to be answered. True once both
    // are (at once for any other connection); false at the deadline, both
    // left in place. Throws when the connection failed or broke.
    bool caughtUp(std::optional<Clock::time_point> deadline) {
        if (!kept_) return true;
        const auto settled = [&] {
            const pa_context_state_t state = pa_context_get_state(ctx_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        };
        if (!waitUntil(settled, deadline)) return false;
        if (pa_context_get_state(ctx_) != PA_CONTEXT_READY) {
            if (wasReady_) throw connectionLost();
            const int failure = pa_context_errno(ctx_);
            throw noServer(failure != 0 ? failure : PA_ERR_CONNECTIONREFUSED);
        }
        wasReady_ = true;
        while (probe_) {
            const bool finished = waitUntil(
                [&] {
                    return pa_operation_get_state(probe_) != PA_OPERATION_RUNNING ||
                           !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_));
                },
                deadline);
            if (!finished) return false;
            pa_operation_unref(probe_);
            probe_ = nullptr;
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_))) throw connectionLost();
            // libpulse ends a request the server leaves unanswered after its
            // own half minute: that is no answer, and the server still owes
            // the one before it.
            if (!probeAnswered_) leaveProbe();
        }
        return true;
    }

    // With the lock held: the connection is made or still being made.
    bool usable() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_)); }

    // With the lock held, on the loop's thread or not, but never from a
    // callback of the current connection: lets the current connection go
    // and begins a new one on the same loop, with ON_STATE told of its
    // states; returns without waiting for it. False when it could not even
    // begin: no new one could be made (the old one is kept) or it failed at
    // once (ON_STATE may have been told so already). For an owner that
    // follows a server going away and coming back.
    bool reconnect(pa_context_notify_cb_t onState, void* userdata) {
        pa_context* fresh = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName_.c_str());
        if (!fresh) return false;
        if (probe_) {
            pa_operation_cancel(probe_);
            pa_operation_unref(probe_);
            probe_ = nullptr;
        }
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
        pa_context_disconnect(ctx_);
        pa_context_unref(ctx_);
        ctx_ = fresh;
        wasReady_ = false;
        pa_context_set_state_callback(ctx_, onState, userdata);
        return pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }

    // With the lock held: waits for what an earlier request left on the
    // server (see caughtUp), then makes the request ISSUE returns and waits
    // until it has finished (as await does), all by one deadline.
    template <typename Issue>
    void request(const Issue& issue) {
        const auto deadline = answerDeadline();
        if (!caughtUp(deadline)) throw unanswered();
        await(issue(), deadline);
    }

    // With the lock held: waits on the loop until DONE() holds or DEADLINE
    // has passed; says whether DONE() held. The loop wakes the waiter at the
    // deadline itself, so no answer of the server is needed to end it.
    template <typename Done>
    bool waitUntil(const Done& done, std::optional<Clock::time_point> deadline) {
        if (!deadline) {
            while (!done() && !stopped_) pa_threaded_mainloop_wait(loop_);
            return done();
        }
        struct Alarm {
            pa_threaded_mainloop* loop;
            bool rang = false;
        } alarm{loop_};
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - Clock::now());
        pa_time_event* event = pa_context_rttime_new(
            ctx_, pa_rtclock_now() + static_cast<pa_usec_t>(std::max<std::int64_t>(left.count(), 0)),
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
                auto* alarm = static_cast<Alarm*>(userdata);
                alarm->rang = true;
                signalLoop(alarm->loop);
            },
            &alarm);
        // Without a timer (out of memory) the wait is over at once.
        if (!event) return done();
        while (!done() && !alarm.rang && !stopped_) pa_threaded_mainloop_wait(loop_);
        pa_threaded_mainloop_get_api(loop_)->time_free(event);
        return done();
    }

    // The error of a wait that gave up on the server.
    AudioError unanswered() const {
        return AudioError(AudioError::Code::operationFailed,
                          stopped_ || deadline_ || !answerTime_
                              ? std::string("the PulseAudio server did not answer in time")
                              : "the PulseAudio server did not answer within " + std::to_string(answerTime_->count()) +
                                    " ms",
                          PA_ERR_TIMEOUT);
    }

    // With the lock held: waits until OP has finished. Throws when the
    // operation could not start, the connection broke meanwhile or the
    // server did not answer within the answer time.
    void await(pa_operation* op) { await(op, answerDeadline()); }

    void await(pa_operation* op, std::optional<Clock::time_point> deadline) {
        if (!op) {
            const int status = pa_context_errno(ctx_);
            throw AudioError(AudioError::Code::operationFailed, "audio request failed: " + errorText(status), status);
        }
        const bool finished = waitUntil(
            [&] {
                return pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
                       !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_));
            },
            deadline);
        if (!finished || pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            // The operation's callback must not run once its caller is gone.
            pa_operation_cancel(op);
            pa_operation_unref(op);
            if (!finished) {
                leaveProbe();
                throw unanswered();
            }
            throw connectionLost();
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

    // With the lock held, kept through silence: the request given up on is
    // still on the server, whose answers come in order; a small request of
    // our own behind it says when the server has answered it.
    void leaveProbe() {
        if (!kept_ || probe_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_))) return;
        probeAnswered_ = false;
        probe_ = pa_context_get_server_info(
            ctx_,
            [](pa_context*, const pa_server_info* info, void* self) {
                auto* connection = static_cast<Connection*>(self);
                connection->probeAnswered_ = info != nullptr;
                signalLoop(connection->loop_);
            },
            this);
    }

    void release() {
        if (probe_) {
            pa_operation_cancel(probe_);
            pa_operation_unref(probe_);
            probe_ = nullptr;
        }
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

    std::string clientName_;
    std::optional<std::chrono::milliseconds> answerTime_;
    std::optional<Clock::time_point> deadline_;
    bool kept_ = false;
    // Set by stopWaiting, under the loop's lock.
    bool stopped_ = false;
    // Kept through silence: the connection was made once (a failure since
    // is a server that went away), and the probe left on the server.
    bool wasReady_ = false;
    pa_operation* probe_ = nullptr;
    bool probeAnswered_ = false;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
};

}  // namespace vd::audio::detail
