#pragma once

// The token revisions of a sliding-window stream: each tells its one
// subscriber how to turn its copy of the stream's token list into the
// recogniser's current one (keep a prefix, append the new tokens, treat a
// leading part as final), with its lineage: job, running number, counts and
// the audio it covers. A cursor holding the lineage of the last revision
// lets a new revision out only when it follows from it.
//
// A subscriber applies an update by checking the job, that the ordinal is
// one more than the last it applied and that previousTokenCount is the
// length of its list; then it cuts its list to retainedTokenCount tokens
// and appends the update's tokens. After the terminal revision the list is
// final in full.

#include "platform/crypto/Uuid.hpp"
#include "speech/Shared/ASRTypes.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace vd::speech {

// A half-open range of sample positions (16 kHz, from the stream's start).
struct SampleRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;

    friend bool operator==(const SampleRange&, const SampleRange&) = default;
};

struct SlidingWindowTokenRevision {
    vd::crypto::Uuid jobID;
    // 1 for the first revision of a job, one more for each next.
    std::int64_t ordinal = 0;
    // The list's length before the revision, how many leading tokens stay,
    // and how many leading tokens of the new list are final.
    std::int64_t previousTokenCount = 0;
    std::int64_t retainedTokenCount = 0;
    std::int64_t stableTokenCount = 0;
    // The audio decoded, and the part of it whose new text this revision
    // stands for.
    SampleRange window;
    SampleRange center;
    bool isTerminal = false;

    friend bool operator==(const SlidingWindowTokenRevision&, const SlidingWindowTokenRevision&) = default;
};

struct SlidingWindowTokenUpdate {
    // The tokens appended after the retained prefix, with times in seconds
    // from the start of the stream.
    std::vector<TokenTiming> tokens;
    SlidingWindowTokenRevision revision;
    // Whether the window behind it met the confirmation rule; false for the
    // terminal revision.
    bool isConfirmed = false;

    friend bool operator==(const SlidingWindowTokenUpdate&, const SlidingWindowTokenUpdate&) = default;
};

// How a token stream ended early. what() is the case name.
class SlidingWindowTokenStreamError : public std::exception {
public:
    enum class Code {
        // A subscription after one was admitted.
        multipleSubscribers,
        // A first subscription after audio was accepted or subscriptions
        // closed, or a repeated start of streaming.
        unavailableJob,
        // A window's decode gave no revision (decoder or state missing,
        // timings that do not match the token ids).
        invalidNativeUpdate,
        // The cursor refused a revision.
        invalidLineage,
    };

    explicit SlidingWindowTokenStreamError(Code code) noexcept : code_(code) {}
    Code code() const noexcept { return code_; }
    const char* what() const noexcept override;

    friend bool operator==(const SlidingWindowTokenStreamError& a, const SlidingWindowTokenStreamError& b) {
        return a.code_ == b.code_;
    }

    static std::exception_ptr make(Code code) { return std::make_exception_ptr(SlidingWindowTokenStreamError(code)); }

private:
    Code code_;
};

class SlidingWindowTokenCursor {
public:
    // A fresh cursor: a new random job, nothing sent.
    SlidingWindowTokenCursor();
    explicit SlidingWindowTokenCursor(vd::crypto::Uuid jobID) : jobID_(jobID) {}

    const vd::crypto::Uuid& jobID() const noexcept { return jobID_; }
    std::int64_t ordinal() const noexcept { return ordinal_; }
    std::int64_t count() const noexcept { return count_; }
    std::int64_t stable() const noexcept { return stable_; }
    bool isTerminal() const noexcept { return isTerminal_; }
    const SampleRange& window() const noexcept { return window_; }
    const SampleRange& center() const noexcept { return center_; }

    // The update for an ordinary revision, moving the cursor; throws
    // SlidingWindowTokenStreamError invalidLineage (cursor unchanged) when it
    // does not follow from the last one. The ranges must be well formed with
    // the center inside the window; that is not checked.
    SlidingWindowTokenUpdate advance(std::int64_t previousTokenCount, std::int64_t retainedTokenCount,
                                     const std::vector<TokenTiming>& tokens, std::int64_t stableTokenCount,
                                     SampleRange window, SampleRange center, bool isConfirmed);

    // The terminal update (no tokens, everything final), moving the cursor;
    // throws invalidLineage (cursor unchanged) after it was sent or when
    // the cursor's own state is inconsistent.
    SlidingWindowTokenUpdate finish();

private:
    vd::crypto::Uuid jobID_;
    std::int64_t ordinal_ = 0;
    std::int64_t count_ = 0;
    std::int64_t stable_ = 0;
    bool isTerminal_ = false;
    SampleRange window_;
    SampleRange center_;
};

}  // namespace vd::speech
