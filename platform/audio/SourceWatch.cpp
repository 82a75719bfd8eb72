#include "platform/audio/SourceWatch.hpp"

#include <algorithm>

#include "platform/audio/PulseConnection.hpp"

namespace vd::audio {

namespace {

// A server that took the connection and never answers (stopped, stuck)
// would otherwise hold the watcher for libpulse's half minute; a new
// connection to a server that came back is given as long.
constexpr std::chrono::milliseconds kAnswerTime{3000};
// After the server went away: the first try to connect again, and the
// longest pause between two tries. A restarted server is usually back
// within a second; one that stays away costs a failed connect every
// two seconds, nothing more.
constexpr std::chrono::milliseconds kFirstRetry{250};
constexpr std::chrono::milliseconds kLongestRetry{2000};

constexpr auto kMask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);

pa_usec_t fromNow(std::chrono::milliseconds delay) {
    return pa_rtclock_now() + static_cast<pa_usec_t>(delay.count()) * PA_USEC_PER_MSEC;
}

}  // namespace

// Everything below runs on the loop's thread with its lock held, except
// where a function says otherwise. One connection at a time: a try to
// connect again lets the one before go first, so a server that comes back
// stuck holds one of ours, not one per try.
struct SourceWatch::Impl {
    explicit Impl(std::function<void()> callback)
        : onChange(std::move(callback)), connection("vellumox-dadez-devices", kAnswerTime) {}

    std::function<void()> onChange;
    detail::Connection connection;
    // Subscribed on a connection that is made: word comes.
    bool listening = true;
    // Rings for the next try to connect, or when a try has had its time.
    pa_time_event* retry = nullptr;
    std::chrono::milliseconds nextDelay = kFirstRetry;
    // The connection in use has been given its next try: a try that fails
    // at once may say so twice (its state, then its connect's result).
    bool followedUp = false;

    // On the loop's thread, for the connection the watch was made with and
    // for every later one.
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (context != self->connection.context()) return;
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // A source's own changes (its volume, its state) come many times a
        // second while it records; only its coming and going matter here.
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_CHANGE) return;
        self->onChange();
    }

    static void onState(pa_context* context, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        pa_threaded_mainloop_signal(self->connection.loop(), 0);
        if (context != self->connection.context()) return;
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            if (self->listening) return;  // the first connection, subscribed by the constructor
            pa_operation* op = pa_context_subscribe(context, kMask, &Impl::onResubscribed, self);
            if (op) {
                pa_operation_unref(op);
            } else {
                self->tryAgainLater();
            }
            return;
        }
        if (PA_CONTEXT_IS_GOOD(state)) return;
        // The server went away (or a try to reach it again failed): its
        // sources are gone with it, which is said once.
        if (self->listening) {
            self->listening = false;
            self->onChange();
        }
        self->tryAgainLater();
    }

    static void onResubscribed(pa_context* context, int success, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (context != self->connection.context()) return;
        if (!success) return self->tryAgainLater();
        self->listening = true;
        self->followedUp = false;
        self->nextDelay = kFirstRetry;
        pa_context_rttime_restart(context, self->retry, PA_USEC_INVALID);
        // What changed while nobody listened is not known: everything may have.
        self->onChange();
    }

    // Rings after the pause due; each pause is twice the one before, up to
    // the longest.
    void tryAgainLater() {
        if (followedUp) return;
        followedUp = true;
        arm(nextDelay);
        nextDelay = std::min(nextDelay * 2, kLongestRetry);
    }

    void arm(std::chrono::milliseconds delay) {
        if (retry) {
            pa_context_rttime_restart(connection.context(), retry, fromNow(delay));
        } else {
            retry = pa_context_rttime_new(connection.context(), fromNow(delay), &Impl::onRetry, this);
        }
    }

    static void onRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (self->listening) return;
        self->followedUp = false;
        // A try that has not been answered in its time is let go with the
        // connection, as a failed one is.
        self->arm(kAnswerTime);
        if (!self->connection.reconnect(&Impl::onState, self)) {
            self->tryAgainLater();
            return;
        }
        pa_context_set_subscribe_callback(self->connection.context(), &Impl::onEvent, self);
    }

    // Off the loop's thread, with its lock held.
    void quiet() {
        pa_context_set_subscribe_callback(connection.context(), nullptr, nullptr);
        pa_context_set_state_callback(connection.context(), nullptr, nullptr);
        if (retry) {
            pa_threaded_mainloop_get_api(connection.loop())->time_free(retry);
            retry = nullptr;
        }
    }
};

SourceWatch::SourceWatch(std::function<void()> onChange) : impl_(std::make_unique<Impl>(std::move(onChange))) {
    Impl& self = *impl_;
    detail::LoopLock lock(self.connection.loop());
    pa_context* context = self.connection.context();
    pa_context_set_subscribe_callback(context, &Impl::onEvent, &self);
    pa_context_set_state_callback(context, &Impl::onState, &self);
    try {
        self.connection.await(pa_context_subscribe(
            context, kMask, [](pa_context*, int, void* loop) { detail::signalLoop(loop); }, self.connection.loop()));
    } catch (...) {
        self.quiet();
        throw;
    }
}

SourceWatch::~SourceWatch() {
    {
        detail::LoopLock lock(impl_->connection.loop());
        impl_->quiet();
    }
    // The connection stops its loop's thread as it goes, after which no
    // callback of ours can run.
    impl_.reset();
}

bool SourceWatch::connected() const {
    detail::LoopLock lock(impl_->connection.loop());
    return impl_->listening && PA_CONTEXT_IS_GOOD(pa_context_get_state(impl_->connection.context()));
}

}  // namespace vd::audio
