#pragma once

// A value that several threads read and replace, with its own lock: the
// getter returns a copy taken under the lock, the setter replaces the value
// under it, and `with` runs a function on the value while the lock is held
// (keep it short; never call out to code that may take other locks).

#include <mutex>
#include <utility>

namespace vd::exec {

template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T get() const {
        std::lock_guard guard(mutex_);
        return value_;
    }

    void set(T value) {
        std::lock_guard guard(mutex_);
        value_ = std::move(value);
    }

    // Replaces the value and returns the one it held.
    T exchange(T value) {
        std::lock_guard guard(mutex_);
        return std::exchange(value_, std::move(value));
    }

    template <typename F>
    decltype(auto) with(F&& f) {
        std::lock_guard guard(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <typename F>
    decltype(auto) with(F&& f) const {
        std::lock_guard guard(mutex_);
        return std::forward<F>(f)(std::as_const(value_));
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace vd::exec
