#pragma once

// A cancellation flag shared between the thread that runs a transfer and any
// thread that may want to stop it. Copies share one state; cancelling is
// permanent.

#include <cstdint>
#include <functional>
#include <memory>

namespace vd::net {

class CancelToken {
public:
    CancelToken();

    // Sets the flag and runs every registered wake-up callback once, on the
    // calling thread. Later calls do nothing.
    void cancel();
    bool isCancelled() const;

    // Runs WAKE when the token is cancelled (at once, on this thread, when it
    // already is) until the returned registration is destroyed. Destroying
    // the registration waits for a running WAKE to finish, so WAKE may use
    // objects that die right after the registration. WAKE must not touch the
    // token itself.
    class Registration {
    public:
        Registration() = default;
        ~Registration();
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        friend class CancelToken;
        struct State;
        std::shared_ptr<State> state_;
        std::uint64_t id_ = 0;
    };
    [[nodiscard]] Registration onCancel(std::function<void()> wake) const;

private:
    std::shared_ptr<Registration::State> state_;
};

}  // namespace vd::net
