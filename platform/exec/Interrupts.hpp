#pragma once

// Ctrl+C and SIGTERM for a command-line mode that must put things back
// before it ends (an export removing its unfinished file, a diagnostic
// removing the device it made): while an Interrupts lives, the two signals
// are caught instead of ending the process, and the mode asks whether one
// came, waits for one with a deadline instead of sleeping, or has one cancel
// the token of its work on the executor.
//
// The handler only writes to an eventfd of each living instance; everything
// else happens on the threads that ask. When the last living instance ends,
// the handlers in place before the first one come back; each instance also
// unblocks the two signals on its thread while it lives (a mask inherited
// from the parent would keep them away) and blocks again what it unblocked.
// Instances may nest or follow one another: a signal reaches every instance
// living when it comes, none made later.

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/exec/CancelToken.hpp"

namespace vd::exec {

class Interrupts {
public:
    using Clock = std::chrono::steady_clock;

    // TRIPS is the token a signal cancels (by default one of its own).
    // Throws std::system_error when the eventfd cannot be made. Made and
    // ended on the same thread.
    explicit Interrupts(CancelToken trips = CancelToken());
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // Whether SIGINT or SIGTERM came since this instance was made, without
    // waiting. Every answer below that finds one cancels token().
    bool interrupted() const;
    // Waits until a signal came (true, at once when one already had) or
    // DEADLINE passes (false).
    bool waitUntil(Clock::time_point deadline) const;
    bool waitFor(Clock::duration duration) const { return waitUntil(Clock::now() + duration); }

    // The token a signal cancels, once this instance has seen the signal
    // (through the calls above or while run() waits).
    const CancelToken& token() const { return token_; }

    // Runs WORK(token()) on the shared executor while this thread waits for
    // it and for the signals: one that comes meanwhile cancels the token at
    // once, and WORK ends as it does on any cancel. Returns WORK's result or
    // throws what it threw.
    template <typename Work>
    auto run(Work&& work) -> std::invoke_result_t<Work&, const CancelToken&>;

private:
    // Runs TASK on the executor and returns once it has ended; TASK throws
    // nothing.
    void runAndWait(const std::function<void()>& task) const;

    CancelToken token_;
    int fd_ = -1;
    int slot_ = -1;
    // The signals this instance unblocked on its thread.
    bool unblockedInt_ = false;
    bool unblockedTerm_ = false;
};

template <typename Work>
auto Interrupts::run(Work&& work) -> std::invoke_result_t<Work&, const CancelToken&> {
    using Result = std::invoke_result_t<Work&, const CancelToken&>;
    std::exception_ptr error;
    if constexpr (std::is_void_v<Result>) {
        runAndWait([&] {
            try {
                work(token_);
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<Result> result;
        runAndWait([&] {
            try {
                result.emplace(work(token_));
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

}  // namespace vd::exec
