#pragma once

// The one cancellation token of the project. Copies share one state;
// cancelling is permanent and reaches every child token made from it.
// Long work checks the token it was given (or the one installed on its
// thread by a CancelScope) between steps and stops with CancelledError.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vd::exec {

// Thrown by work that stopped because its token was cancelled.
class CancelledError : public std::runtime_error {
public:
    CancelledError() : std::runtime_error("The operation was cancelled.") {}
    using std::runtime_error::runtime_error;
};

class CancelToken {
public:
    CancelToken();

    // Sets the flag, cancels every child, and runs every registered wake-up
    // callback once, on the calling thread. Later calls do nothing.
    void cancel() const;
    bool isCancelled() const;
    // Throws CancelledError when cancelled.
    void throwIfCancelled() const;

    // A new token that is cancelled whenever this one is (at once when this
    // one already is); cancelling the child leaves this one alone.
    CancelToken child() const;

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

    friend bool operator==(const CancelToken& a, const CancelToken& b) { return a.state_ == b.state_; }

    // The token installed on the calling thread by the innermost CancelScope.
    static std::optional<CancelToken> current();

private:
    std::shared_ptr<Registration::State> state_;
};

// Installs a token on the current thread for the life of the scope (the
// previous one comes back afterwards). Work started from this thread
// through a TaskGroup inherits it.
class CancelScope {
public:
    explicit CancelScope(CancelToken token);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    std::optional<CancelToken> previous_;
};

// True when the calling thread's token is cancelled.
bool currentIsCancelled() noexcept;
// Throws CancelledError when the calling thread's token is cancelled.
void checkCurrent();

}  // namespace vd::exec
