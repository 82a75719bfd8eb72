/*
 * Repeats a failing operation as long as its error looks transient and attempts are left, pausing
 * in between. The loop in run unwraps server hints, asks isRetryable about the real error, logs
 * the failure and waits through sleep, which tests can redirect. The classifiers inspect a stored
 * exception by throwing it again and catching it by type.
 */
#include "speech/Shared/Download/RetryPolicy.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/net/HubDownload.hpp"
#include "platform/net/NetError.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "platform/text/CFormat.hpp"

namespace vd::speech {
namespace {

// The lock guards the replacement function, which one thread may set while another is about to
// wait.
struct SleeperSlot {
    std::mutex lock;
    RetryPolicy::Sleeper sleeper;
};

SleeperSlot& sleeperSlot() {
    static SleeperSlot* slot = new SleeperSlot();
    return *slot;
}

// Used here only to decide whether the log line mentions the server's hint; the wait itself is
// worked out by retryDelay.
constexpr double kMaxHintSeconds = 30.0;

// Codes not listed, cancelled among them, end the loop, so a transfer the caller stopped is not
// started again.
bool isRetryableNetCode(vd::net::NetErrorCode code) {
    using vd::net::NetErrorCode;
    switch (code) {
        case NetErrorCode::timedOut:
        case NetErrorCode::cannotConnect:
        case NetErrorCode::dnsFailure:
        case NetErrorCode::connectionLost:
        case NetErrorCode::tls: return true;
        default: return false;
    }
}

std::string formatSeconds(double seconds) {
    const std::string buffer = vd::text::formatC("%.1f", seconds);
    return buffer;
}

}  // namespace

// Looks at the outer error, and one level deeper only for downloadFailed, where the cause decides:
// a status of 503 is retried, 404 is not, and a missing cause counts as permanent.
bool RetryPolicy::isRetryable(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const vd::net::NetError& e) {
        return isRetryableNetCode(e.code());
    } catch (const DownloadError& e) {
        switch (e.code()) {
            case DownloadError::Code::rateLimited: return true;
            case DownloadError::Code::stalled: return !e.isGivenUp();
            case DownloadError::Code::invalidArtifact: return !e.isRefused();
            case DownloadError::Code::downloadFailed: {
                if (!e.underlying()) return false;
                try {
                    std::rethrow_exception(e.underlying());
                } catch (const HttpStatusError& status) {
                    return status.statusCode() >= 500 && status.statusCode() <= 599;
                } catch (const vd::net::NetError& cause) {
                    // A transport failure named with its file after the last attempt.
                    return isRetryableNetCode(cause.code());
                } catch (...) {
                    return false;
                }
            }
            default: return false;
        }
    } catch (...) {
        return false;
    }
}

bool RetryPolicy::isCancellation(const std::exception_ptr& error) {
    // A link that is no cancellation answers false, so one found deeper in the chain still counts.
    return anyInErrorChain(error, [](const std::exception_ptr& link) {
        try {
            std::rethrow_exception(link);
        } catch (const CancellationError&) {
            return true;
        } catch (const vd::net::NetError& e) {
            return e.code() == vd::net::NetErrorCode::cancelled;
        } catch (...) {
        }
        return false;
    });
}

void RetryPolicy::sleep(double seconds, const vd::exec::CancelToken& cancel) {
    Sleeper custom;
    {
        std::lock_guard lock(sleeperSlot().lock);
        // Copied under the lock and called after its release, so a slow replacement does not block
        // setSleeperForTesting.
        custom = sleeperSlot().sleeper;
    }
    if (custom) {
        custom(seconds, cancel);
        return;
    }
    if (!vd::net::hub::waitUnlessCancelled(seconds, cancel)) throw CancellationError();
}

void RetryPolicy::setSleeperForTesting(Sleeper sleeper) {
    std::lock_guard lock(sleeperSlot().lock);
    sleeperSlot().sleeper = std::move(sleeper);
}

void RetryPolicy::run(std::string_view label, int maxAttempts, double minBackoff, const AppLogger& logger,
                      const std::function<void(int)>& operation, const vd::exec::CancelToken& cancel) {
    // Zero or a negative count still gives one attempt.
    maxAttempts = std::max(maxAttempts, 1);
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr error;
        double hint = 0;
        try {
            operation(attempt);
            return;
        } catch (const RetryAfterHint& h) {
            // A hint without an underlying error stands for itself, because rethrowing a null
            // exception_ptr is undefined.
            error = h.underlying ? h.underlying : std::current_exception();
            hint = h.retryAfter;
        } catch (...) {
            error = std::current_exception();
        }
        // The last failure is rethrown at once, without a pause that no attempt would follow.
        if (attempt >= maxAttempts || !isRetryable(error)) std::rethrow_exception(error);

        const double wait = vd::net::hub::retryDelay(attempt, minBackoff, hint);
        const double exponential = minBackoff * std::pow(2.0, attempt - 1);
        // A NaN hint counts as none. With a minimum back-off of 1 s, the third attempt has an
        // exponential wait of 4 s: a hint of 10 s adds the note about the server, a hint of 2 s
        // does not.
        const double cappedHint = std::min(std::isnan(hint) ? 0.0 : hint, kMaxHintSeconds);
        std::string line = "Download attempt " + std::to_string(attempt) + " for " + std::string(label) +
                           " failed: " + localizedDescription(error) + ". Retrying in " + formatSeconds(wait) + "s";
        if (exponential < cappedHint) line += " (server Retry-After)";
        line += ".";
        logger.warning(line);
        // Runs outside the try block, so a CancellationError thrown here leaves the loop instead
        // of being judged as a failed attempt.
        sleep(wait, cancel);
    }
}

}  // namespace vd::speech
