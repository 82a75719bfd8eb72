// The retry loop, the error classifiers and progress aggregation.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/net/NetError.hpp"
#include "speech/Shared/Download/ProgressReporter.hpp"
#include "speech/Shared/Download/RetryPolicy.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

const AppLogger& testLogger() {
    static const AppLogger log("DownloadUtils");
    return log;
}

DownloadError httpFailure(int status) {
    return DownloadError::downloadFailed("a.bin", std::make_exception_ptr(HttpStatusError(status)));
}

TEST(RetryPolicyTest, BacksOffExponentiallyAndReturnsTheFirstSuccess) {
    vd::test::InstantRetries retries;
    vd::test::SpeechLogCapture log;
    std::vector<int> attempts;
    const int value = RetryPolicy::withRetry<int>("a.bin", 4, 1.0, testLogger(), [&](int attempt) {
        attempts.push_back(attempt);
        if (attempt < 4) throw DownloadError::stalled("a.bin", 1);
        return 42;
    });
    EXPECT_EQ(value, 42);
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(retries.waits(), (std::vector<double>{1.0, 2.0, 4.0}));
    EXPECT_TRUE(log.containsPrefix("Download attempt 1 for a.bin failed: Download of a.bin stalled"));
    EXPECT_TRUE(log.containsPrefix("Download attempt 3 for a.bin failed: "));
}

TEST(RetryPolicyTest, ServerHintsStretchButNeverShortenTheWait) {
    struct Case {
        int failingAttempt;
        double hint;
        double expectedWait;
        bool serverRemark;
    };
    for (const Case c :
         {Case{1, 45.0, 30.0, true}, Case{1, 0.5, 1.0, false}, Case{2, 2.0, 2.0, false}, Case{2, 12.0, 12.0, true}}) {
        vd::test::InstantRetries retries;
        vd::test::SpeechLogCapture log;
        int calls = 0;
        RetryPolicy::withRetry<int>("f", 4, 1.0, testLogger(), [&](int attempt) -> int {
            ++calls;
            if (attempt < c.failingAttempt) throw DownloadError::stalled("f", 1);  // plain back-off first
            if (attempt == c.failingAttempt) {
                throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(429, "x")),
                                                  c.hint);
            }
            return 0;
        });
        ASSERT_FALSE(retries.waits().empty());
        EXPECT_EQ(retries.waits().back(), c.expectedWait) << c.hint;
        char wait[32];
        std::snprintf(wait, sizeof wait, "%.1f", c.expectedWait);
        const std::string expected = "Download attempt " + std::to_string(c.failingAttempt) +
                                     " for f failed: Rate limit encountered at the model hub: x. Retrying in " + wait +
                                     "s" + (c.serverRemark ? " (server Retry-After)" : "") + ".";
        EXPECT_TRUE(log.hasMessage(expected)) << expected;
    }
}

TEST(RetryPolicyTest, StopsAtOnceOnNonRetryableErrorsAndAtTheLimit) {
    vd::test::InstantRetries retries;
    int calls = 0;
    EXPECT_THROW(RetryPolicy::withRetry<int>("a", 4, 1.0, testLogger(),
                                             [&](int) -> int {
                                                 ++calls;
                                                 throw httpFailure(404);
                                             }),
                 DownloadError);
    EXPECT_EQ(calls, 1);
    calls = 0;
    EXPECT_THROW(RetryPolicy::withRetry<int>("a", 1, 1.0, testLogger(),
                                             [&](int) -> int {
                                                 ++calls;
                                                 throw httpFailure(502);
                                             }),
                 DownloadError);
    EXPECT_EQ(calls, 1);
    // The hint never reaches the caller: the last error comes unwrapped.
    try {
        RetryPolicy::withRetry<int>("a", 2, 1.0, testLogger(), [&](int) -> int {
            throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(503, "m")), 1);
        });
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::rateLimited);
    }
    EXPECT_TRUE(retries.waits().size() == 1);
}

TEST(RetryPolicyTest, ClassifiesErrors) {
    using vd::net::NetError;
    using vd::net::NetErrorCode;
    const auto retryable = [](auto error) { return RetryPolicy::isRetryable(std::make_exception_ptr(error)); };
    EXPECT_TRUE(retryable(NetError(NetErrorCode::timedOut, "")));
    EXPECT_TRUE(retryable(NetError(NetErrorCode::connectionLost, "")));
    EXPECT_TRUE(retryable(NetError(NetErrorCode::dnsFailure, "")));
    EXPECT_FALSE(retryable(NetError(NetErrorCode::cancelled, "")));
    EXPECT_FALSE(retryable(NetError(NetErrorCode::invalidUrl, "")));
    EXPECT_TRUE(retryable(httpFailure(502)));
    EXPECT_FALSE(retryable(httpFailure(404)));
    EXPECT_TRUE(retryable(DownloadError::invalidArtifact("a", "empty file")));
    EXPECT_FALSE(retryable(DownloadError::htmlErrorResponse("a", "")));
    EXPECT_FALSE(retryable(DownloadError::networkDisabled("x")));
    EXPECT_FALSE(retryable(RetryPolicy::RetryAfterHint(std::make_exception_ptr(httpFailure(502)), 1)));
    EXPECT_FALSE(retryable(CancellationError()));

    EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(CancellationError())));
    EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(NetError(NetErrorCode::cancelled, ""))));
    EXPECT_FALSE(RetryPolicy::isCancellation(std::make_exception_ptr(NetError(NetErrorCode::aborted, ""))));
    // A cancellation two levels down the nested chain counts.
    std::exception_ptr nested;
    try {
        try {
            try {
                throw CancellationError();
            } catch (...) {
                std::throw_with_nested(std::runtime_error("middle"));
            }
        } catch (...) {
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (...) {
        nested = std::current_exception();
    }
    EXPECT_TRUE(RetryPolicy::isCancellation(nested));
    EXPECT_FALSE(RetryPolicy::isCancellation(std::make_exception_ptr(std::runtime_error("x"))));
}

TEST(RetryPolicyTest, CancelDuringTheWaitEndsTheLoop) {
    vd::exec::CancelToken cancel;
    std::thread canceller([cancel]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel.cancel();
    });
    int calls = 0;
    const auto start = std::chrono::steady_clock::now();
    try {
        RetryPolicy::withRetry<int>(
            "a", 4, 10.0, testLogger(),
            [&](int) -> int {
                ++calls;
                throw DownloadError::stalled("a", 1);
            },
            cancel);
        FAIL();
    } catch (const CancellationError&) {
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
    }
    canceller.join();
    EXPECT_EQ(calls, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ProgressTest, SequentialCallbackAddsTheBaseBytes) {
    std::vector<DownloadProgress> seen;
    ProgressReporter reporter{[&](const DownloadProgress& p) { seen.push_back(p); }, 0.5};
    const auto live = reporter.liveBytesCallback(600, 1000, 2, 5);
    ASSERT_TRUE(live);
    live(150, 400);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_DOUBLE_EQ(seen[0].fractionCompleted, 0.375);
    EXPECT_EQ(seen[0].phase, DownloadPhase::downloading(2, 5));
    // No total: nothing to report.
    reporter.liveBytesCallback(0, 0, 0, 1)(10, 10);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(ProgressReporter{}.liveBytesCallback(0, 10, 0, 1));
}

TEST(ProgressTest, ConcurrentFractionNeverGoesBack) {
    std::vector<double> seen;
    ConcurrentProgress progress(
        ProgressReporter{[&](const DownloadProgress& p) { seen.push_back(p.fractionCompleted); }, 1.0}, 400, 2);
    const auto first = progress.liveBytesCallback(0);
    first(50, 100);
    EXPECT_DOUBLE_EQ(seen.back(), 0.125);
    EXPECT_EQ(progress.fileCompleted(1, 300), 1);
    EXPECT_DOUBLE_EQ(seen.back(), 0.875);
    first(10, 100);  // the first file restarts: (10 + 300) / 400 is lower
    EXPECT_DOUBLE_EQ(seen.back(), 0.875);
    EXPECT_EQ(progress.fileCompleted(0, 100), 2);
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
}

TEST(ProgressTest, ConcurrentWithoutByteTotalsCountsFiles) {
    std::vector<DownloadProgress> seen;
    ConcurrentProgress progress(ProgressReporter{[&](const DownloadProgress& p) { seen.push_back(p); }, 1.0}, 0, 4);
    progress.liveBytesCallback(0)(10, 10);
    EXPECT_TRUE(seen.empty());
    progress.fileCompleted(0, -1);
    EXPECT_DOUBLE_EQ(seen.back().fractionCompleted, 0.25);
    EXPECT_EQ(seen.back().phase, DownloadPhase::downloading(1, 4));

    ConcurrentProgress none(ProgressReporter{[&](const DownloadProgress& p) { seen.push_back(p); }, 0.5}, 0, 0);
    none.fileCompleted(0, 0);
    EXPECT_DOUBLE_EQ(seen.back().fractionCompleted, 0.5);
}

}  // namespace
}  // namespace vd::speech
