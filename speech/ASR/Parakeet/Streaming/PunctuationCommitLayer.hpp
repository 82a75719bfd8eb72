#pragma once

// Splits a streaming recogniser's moving partial text into committed text,
// which no longer changes, and ghost text, the tentative tail. Text is
// committed up to the last punctuation mark of a partial text, on an end of
// utterance, on request, and (when enabled) after the ghost text has stayed
// unchanged for the debounce time. Calls are serialised by the layer; the
// debounce timer fires on the executor.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/exec/Executor.hpp"

namespace vd::speech {

struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };
    Kind kind = Kind::manualCommit;
    // The mark (one character, UTF-8) for `punctuation`; empty otherwise.
    std::string mark;

    static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
    static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
    static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
    static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }

    friend bool operator==(const CommitReason&, const CommitReason&) = default;
};

struct CommitLayerUpdate {
    std::string committedText;
    std::string ghostText;
    std::string totalText;
    std::optional<CommitReason> lastCommitReason;
    std::chrono::system_clock::time_point timestamp;

    CommitLayerUpdate(std::string committedText, std::string ghostText, std::string totalText,
                      std::optional<CommitReason> lastCommitReason, std::chrono::system_clock::time_point timestamp)
        : committedText(std::move(committedText)),
          ghostText(std::move(ghostText)),
          totalText(std::move(totalText)),
          lastCommitReason(std::move(lastCommitReason)),
          timestamp(timestamp) {}
};

class PunctuationCommitLayer {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    // PUNCTUATION_MARKS are single characters (UTF-8). A negative or
    // non-finite timeout counts as zero.
    PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout);
    virtual ~PunctuationCommitLayer();

    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    virtual CommitLayerUpdate processPartialText(const std::string& text);
    virtual CommitLayerUpdate processEOU();
    virtual CommitLayerUpdate manualCommit();
    virtual void reset();
    // Receives every reported update, on the calling thread or (for timeout
    // commits) on an executor thread, while the layer is locked: it must not
    // call back into the layer.
    virtual void setUpdateCallback(UpdateCallback callback);

    std::string committedText() const;
    std::string ghostText() const;

protected:
    // Both expect the layer's lock held.
    virtual void invalidateDebounce();
    virtual void startDebounceTimer();
    virtual void commitGhostText(const CommitReason& reason);

private:
    CommitLayerUpdate report(std::optional<CommitReason> reason);
    CommitLayerUpdate commitOnRequest(const CommitReason& reason);
    void debounceExpired(std::uint64_t generation);

    // What an armed timer reaches the layer through: cleared when the layer
    // goes, so a timer that fires late finds nothing to commit.
    struct TimerLink {
        std::mutex lock;
        PunctuationCommitLayer* layer = nullptr;
    };

    double debounceTimeout_;
    std::set<std::string> punctuationMarks_;
    bool commitOnTimeout_;
    std::string committedText_;
    std::string ghostText_;
    std::uint64_t debounceGeneration_ = 0;
    UpdateCallback updateCallback_;

    mutable std::mutex lock_;
    std::shared_ptr<TimerLink> timerLink_;
    vd::exec::Executor::Delayed timer_;
};

}  // namespace vd::speech
