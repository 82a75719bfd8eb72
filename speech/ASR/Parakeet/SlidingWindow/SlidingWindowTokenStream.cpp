/*
 * Checks and numbers the revisions of a token stream, so that a subscriber can replay them without
 * gaps. The cursor keeps the last revision's ordinal, counts and ranges; advance() compares a
 * proposed revision with them and moves them on only after its checks pass. finish() then issues
 * one closing revision built from that state alone, after which both methods refuse. A refusal is
 * thrown as invalidLineage.
 */
#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowTokenStream.hpp"

#include <cmath>
#include <limits>

namespace vd::speech {

const char* SlidingWindowTokenStreamError::what() const noexcept {
    switch (code_) {
        case Code::multipleSubscribers: return "multipleSubscribers";
        case Code::unavailableJob: return "unavailableJob";
        case Code::invalidNativeUpdate: return "invalidNativeUpdate";
        case Code::invalidLineage: return "invalidLineage";
    }
    return "unknown";
}

SlidingWindowTokenCursor::SlidingWindowTokenCursor() : jobID_(vd::crypto::Uuid::random()) {}

namespace {

// Starts may be equal but not go back, and tokens may overlap, since an end isn't compared with
// the next start. The finiteness tests are needed because NaN would slip through the range
// comparisons. An empty list passes, and earlier, retained tokens aren't looked at.
bool wellTimed(const std::vector<TokenTiming>& tokens) {
    double previousStart = 0;
    bool first = true;
    for (const auto& token : tokens) {
        if (!std::isfinite(token.startTime) || !std::isfinite(token.endTime)) return false;
        if (token.startTime < 0 || token.startTime > token.endTime) return false;
        if (!std::isfinite(token.confidence) || token.confidence < 0 || token.confidence > 1) return false;
        if (!first && token.startTime < previousStart) return false;
        previousStart = token.startTime;
        first = false;
    }
    return true;
}

[[noreturn]] void refuse() { throw SlidingWindowTokenStreamError(SlidingWindowTokenStreamError::Code::invalidLineage); }

}  // namespace

// Example: with 10 tokens of which 6 are stable, keeping 7, adding 4 and declaring 8 stable gives
// a list of 11. It passes because 6 <= 7 <= 10 and 6 <= 8 <= 11.
SlidingWindowTokenUpdate SlidingWindowTokenCursor::advance(std::int64_t previousTokenCount,
                                                           std::int64_t retainedTokenCount,
                                                           const std::vector<TokenTiming>& tokens,
                                                           std::int64_t stableTokenCount, SampleRange window,
                                                           SampleRange center, bool isConfirmed) {
    if (isTerminal_) refuse();
    if (tokens.size() > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) refuse();
    std::int64_t newCount = 0;
    std::int64_t nextOrdinal = 0;
    // The builtin reports overflow instead of wrapping, so the comparisons below work on a true
    // sum.
    if (__builtin_add_overflow(retainedTokenCount, static_cast<std::int64_t>(tokens.size()), &newCount)) refuse();
    if (__builtin_add_overflow(ordinal_, std::int64_t{1}, &nextOrdinal)) refuse();
    if (previousTokenCount != count_) refuse();
    // Stable tokens are final, so a revision may not cut into them, and below, the stable count
    // may not shrink.
    if (retainedTokenCount < stable_) refuse();
    if (previousTokenCount < retainedTokenCount) refuse();
    if (stableTokenCount < stable_) refuse();
    if (newCount < stableTokenCount) refuse();
    if (window.lowerBound < 0) refuse();
    if (center.lowerBound < window.lowerBound) refuse();
    // Neither end of the center may move back, though both may stay where they were.
    if (center.lowerBound < center_.lowerBound || center.upperBound < center_.upperBound) refuse();
    if (!wellTimed(tokens)) refuse();

    SlidingWindowTokenRevision revision{.jobID = jobID_,
                                        .ordinal = nextOrdinal,
                                        .previousTokenCount = previousTokenCount,
                                        .retainedTokenCount = retainedTokenCount,
                                        .stableTokenCount = stableTokenCount,
                                        .window = window,
                                        .center = center,
                                        .isTerminal = false};
    // The state changes only from here on, so any refusal above leaves the cursor as it was.
    ordinal_ = nextOrdinal;
    count_ = newCount;
    stable_ = stableTokenCount;
    window_ = window;
    center_ = center;
    return SlidingWindowTokenUpdate{tokens, revision, isConfirmed};
}

// Keeps the whole list and marks it final: with 11 tokens, 8 of them stable, all three counts
// become 11. A fresh cursor can finish too, giving ordinal 1 and zero counts.
SlidingWindowTokenUpdate SlidingWindowTokenCursor::finish() {
    if (isTerminal_) refuse();
    // Guards the increment of the ordinal below against signed overflow.
    if (ordinal_ == std::numeric_limits<std::int64_t>::max()) refuse();
    if (count_ < stable_) refuse();
    if (window_.lowerBound < 0) refuse();
    if (center_.lowerBound < window_.lowerBound || center_.upperBound > window_.upperBound) refuse();
    SlidingWindowTokenRevision revision{.jobID = jobID_,
                                        .ordinal = ordinal_ + 1,
                                        .previousTokenCount = count_,
                                        .retainedTokenCount = count_,
                                        .stableTokenCount = count_,
                                        .window = window_,
                                        .center = center_,
                                        .isTerminal = true};
    ordinal_ += 1;
    stable_ = count_;
    isTerminal_ = true;
    return SlidingWindowTokenUpdate{{}, revision, false};
}

}  // namespace vd::speech
