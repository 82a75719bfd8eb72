#include "platform/audio/SourceWatch.hpp"

#include <atomic>

#include "platform/audio/PulseConnection.hpp"

namespace vd::audio {

struct SourceWatch::Impl {
    explicit Impl(std::function<void()> callback)
        : onChange(std::move(callback)), connection("vellumox-dadez-devices", kAnswerTime) {}

    // A server that took the connection and never answers (stopped, stuck)
    // would otherwise hold the watcher for libpulse's half minute.
    static constexpr std::chrono::milliseconds kAnswerTime{3000};

    std::function<void()> onChange;
    detail::Connection connection;
    std::atomic<bool> alive{true};

    // On the loop's thread, with its lock held.
    static void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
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
        if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) return;
        if (self->alive.exchange(false)) self->onChange();
    }

    static void onSubscribed(pa_context*, int, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
    }
};

SourceWatch::SourceWatch(std::function<void()> onChange) : impl_(std::make_unique<Impl>(std::move(onChange))) {
    Impl& self = *impl_;
    detail::LoopLock lock(self.connection.loop());
    pa_context* context = self.connection.context();
    pa_context_set_subscribe_callback(context, &Impl::onEvent, &self);
    pa_context_set_state_callback(context, &Impl::onState, &self);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    try {
        self.connection.await(pa_context_subscribe(context, mask, &Impl::onSubscribed, self.connection.loop()));
    } catch (...) {
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_set_state_callback(context, nullptr, nullptr);
        throw;
    }
}

SourceWatch::~SourceWatch() {
    {
        detail::LoopLock lock(impl_->connection.loop());
        pa_context_set_subscribe_callback(impl_->connection.context(), nullptr, nullptr);
        pa_context_set_state_callback(impl_->connection.context(), nullptr, nullptr);
    }
    // The connection stops its loop's thread as it goes, after which no
    // callback of ours can run.
    impl_.reset();
}

bool SourceWatch::connected() const {
    detail::LoopLock lock(impl_->connection.loop());
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(impl_->connection.context()));
}

}  // namespace vd::audio
