#pragma once

// Whether a failed network operation of the model download code is worth
// another try, and how long to wait before it: one retry loop with
// exponential back-off and server wait hints, and the two classifiers the
// loaders of other components use as well.

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

class RetryPolicy {
public:
    // Thrown by an attempt to hand the loop the server's own wait hint; the
    // loop unwraps it, so callers never see it.
    class RetryAfterHint : public std::runtime_error {
    public:
        RetryAfterHint(std::exception_ptr underlying, double retryAfter)
            : std::runtime_error("RetryAfterHint"), underlying(std::move(underlying)), retryAfter(retryAfter) {}
        std::exception_ptr underlying;
        double retryAfter;  // seconds, zero or more
    };

    // Runs OPERATION (given the attempt number, from 1) until it succeeds, a
    // non-retryable error occurs or MAX_ATTEMPTS are used; waits
    // MIN_BACKOFF × 2^(attempt − 1) seconds, or the server hint capped at
    // 30 s when longer, between attempts. A cancel during a wait throws
    // CancellationError at once.
    template <typename T>
    static T withRetry(std::string_view label, int maxAttempts, double minBackoff, const AppLogger& logger,
                       const std::function<T(int attempt)>& operation,
                       const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) {
        std::optional<T> result;
        run(
            label, maxAttempts, minBackoff, logger, [&](int attempt) { result.emplace(operation(attempt)); }, cancel);
        return std::move(*result);
    }

    // A transient network or server condition.
    static bool isRetryable(const std::exception_ptr& error);
    // The caller gave up (cancel token, cancelled transfer), anywhere in the
    // error's nested chain.
    static bool isCancellation(const std::exception_ptr& error);

    // The wait between attempts; throws CancellationError when CANCEL fires.
    static void sleep(double seconds, const vd::exec::CancelToken& cancel);

    // Tests replace the wait (e.g. to record it instead of sleeping); an
    // empty function restores the real one.
    using Sleeper = std::function<void(double seconds, const vd::exec::CancelToken& cancel)>;
    static void setSleeperForTesting(Sleeper sleeper);

private:
    static void run(std::string_view label, int maxAttempts, double minBackoff, const AppLogger& logger,
                    const std::function<void(int)>& operation, const vd::exec::CancelToken& cancel);
};

}  // namespace vd::speech
