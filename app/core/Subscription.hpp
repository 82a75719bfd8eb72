/*
 * A move-only guard around one cancel callback, which it runs at most once: on reset, on
 * destruction, or when another guard is moved in over it.
 */
#pragma once

#include <functional>
#include <utility>

namespace vd::app {

// Keeps an observation alive; destroying (or resetting) it ends the
// observation.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~Subscription() { reset(); }
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void reset() {
        // The member is emptied before the callback runs, so a callback that comes back to this
        // object finds nothing left to cancel.
        if (cancel_) std::exchange(cancel_, nullptr)();
    }
    explicit operator bool() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

}  // namespace vd::app
