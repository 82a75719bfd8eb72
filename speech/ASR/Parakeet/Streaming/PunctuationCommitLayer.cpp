/*
 * Splits running transcript text into a committed part, which grows until reset, and a ghost part
 * that each new partial replaces. A partial containing a punctuation mark commits everything up to
 * its last mark; one without a mark becomes the ghost and starts a debounce timer. The ghost is
 * committed when that timer expires, if so configured, or on request. Text, callback and timer
 * generation are guarded by lock_, and updates are reported while it is held. A separate link lock
 * lets a timer outlive the layer without touching it.
 */
#include "speech/ASR/Parakeet/Streaming/PunctuationCommitLayer.hpp"

#include <cmath>
#include <vector>

#include "platform/text/Text.hpp"

namespace vd::speech {

namespace {

// One decoded character with its byte range in the text, end exclusive, so that substr can cut
// between whole characters.
struct Char {
    std::size_t begin;
    std::size_t end;
    char32_t code;
};

// The characters of a UTF-8 text; a malformed byte counts as one character.
std::vector<Char> characters(const std::string& text) {
    std::vector<Char> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t code = c;
        if (c >= 0xF0 && c < 0xF8) {
            length = 4;
            code = c & 0x07;
        } else if (c >= 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xC0) {
            length = 2;
            code = c & 0x1F;
        }
        if (length > 1) {
            // A sequence cut off by the end of the text is taken as a single byte, which keeps the
            // reads below within the string.
            if (i + length > text.size()) {
                length = 1;
                code = c;
            } else {
                for (std::size_t k = 1; k < length; ++k)
                    code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
        }
        out.push_back({i, i + length, code});
        i += length;
    }
    return out;
}

bool endsInWhitespace(const std::string& text) {
    const auto chars = characters(text);
    return !chars.empty() && vd::text::isWhitespace(chars.back().code);
}

}  // namespace

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout)
    : debounceTimeout_(std::isfinite(debounceTimeout) && debounceTimeout > 0 ? debounceTimeout : 0.0),
      punctuationMarks_(std::move(punctuationMarks)),
      commitOnTimeout_(commitOnTimeout),
      timerLink_(std::make_shared<TimerLink>()) {
    timerLink_->layer = this;
}

PunctuationCommitLayer::~PunctuationCommitLayer() {
    // Waits for a timer that is committing right now.
    std::lock_guard link(timerLink_->lock);
    // Clearing the pointer under the link's lock makes a timer that fires later find no layer. The
    // timer holds the link itself by shared_ptr, so the lock it takes still exists.
    timerLink_->layer = nullptr;
    timer_.cancel();
}

std::string PunctuationCommitLayer::committedText() const {
    std::lock_guard guard(lock_);
    return committedText_;
}

std::string PunctuationCommitLayer::ghostText() const {
    std::lock_guard guard(lock_);
    return ghostText_;
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    std::lock_guard guard(lock_);
    updateCallback_ = std::move(callback);
}

// Must be called with lock_ held. Cancelling alone isn't enough, since a timer may already be
// firing and waiting for the lock; the raised generation makes it give up once it gets there.
void PunctuationCommitLayer::invalidateDebounce() {
    ++debounceGeneration_;
    timer_.cancel();
}

void PunctuationCommitLayer::startDebounceTimer() {
    invalidateDebounce();
    const std::uint64_t generation = debounceGeneration_;
    // Rounded up, so the timer isn't armed for less than was asked: 0.0004 s becomes 1 ms.
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(debounceTimeout_));
    timer_ = vd::exec::Executor::shared().postAfter(delay, [link = timerLink_, generation] {
        // The link's lock is taken before the layer's lock_ and held during the whole commit,
        // which is what the destructor waits on.
        std::lock_guard guard(link->lock);
        if (link->layer) link->layer->debounceExpired(generation);
    });
}

void PunctuationCommitLayer::debounceExpired(std::uint64_t generation) {
    std::lock_guard guard(lock_);
    // A timer cancelled or re-armed meanwhile is stale and never commits.
    if (debounceGeneration_ != generation) return;
    if (commitOnTimeout_) commitGhostText(CommitReason::debounceTimeout());
}

// Expects lock_ to be held. The callback runs under it, so a slow callback holds up every other
// call on the layer.
CommitLayerUpdate PunctuationCommitLayer::report(std::optional<CommitReason> reason) {
    CommitLayerUpdate update(committedText_, ghostText_, committedText_ + ghostText_, std::move(reason),
                             std::chrono::system_clock::now());
    if (updateCallback_) updateCallback_(update);
    return update;
}

void PunctuationCommitLayer::commitGhostText(const CommitReason& reason) {
    // An expired timer with nothing to commit stays silent, whereas commitOnRequest() reports even
    // then.
    if (ghostText_.empty()) return;
    if (!committedText_.empty() && !endsInWhitespace(committedText_)) committedText_ += ' ';
    committedText_ += ghostText_;
    ghostText_.clear();
    report(reason);
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(const std::string& text) {
    std::lock_guard guard(lock_);
    invalidateDebounce();
    const auto chars = characters(text);
    // Searches from the end, so the last mark decides. For "Hello. How" the mark ends at byte 6
    // and the next visible character is at 7: "Hello. " is committed and "How" becomes the ghost.
    // Marks are compared one character at a time, so an entry of several characters never matches.
    for (std::size_t k = chars.size(); k-- > 0;) {
        const std::string candidate = text.substr(chars[k].begin, chars[k].end - chars[k].begin);
        if (!punctuationMarks_.contains(candidate)) continue;
        const std::size_t q = chars[k].end;
        // Stays at the end of the text when only whitespace follows the mark; that whitespace is
        // then committed and the ghost is empty.
        std::size_t r = text.size();
        for (std::size_t m = k + 1; m < chars.size(); ++m) {
            if (!vd::text::isWhitespace(chars[m].code)) {
                r = chars[m].begin;
                break;
            }
        }
        // With nothing between the mark and what follows, or at the end of the text, one space is
        // put in so the next commit doesn't stick to this one.
        const std::string separator = r > q ? text.substr(q, r - q) : std::string(" ");
        committedText_.append(text, 0, q);
        committedText_.append(separator);
        ghostText_ = text.substr(r);
        return report(CommitReason::punctuation(candidate));
    }
    ghostText_ = text;
    startDebounceTimer();
    return report(std::nullopt);
}

CommitLayerUpdate PunctuationCommitLayer::commitOnRequest(const CommitReason& reason) {
    std::lock_guard guard(lock_);
    invalidateDebounce();
    if (!ghostText_.empty()) {
        if (!committedText_.empty() && !endsInWhitespace(committedText_)) committedText_ += ' ';
        committedText_ += ghostText_;
        ghostText_.clear();
    }
    // Reports in every case, so the caller gets an update with the given reason even when there
    // was no ghost to commit.
    return report(reason);
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() { return commitOnRequest(CommitReason::endOfUtterance()); }

CommitLayerUpdate PunctuationCommitLayer::manualCommit() { return commitOnRequest(CommitReason::manualCommit()); }

void PunctuationCommitLayer::reset() {
    std::lock_guard guard(lock_);
    // Done before clearing, so a timer armed for the old ghost can't commit text that arrives
    // after the reset.
    invalidateDebounce();
    committedText_.clear();
    ghostText_.clear();
    report(std::nullopt);
}

}  // namespace vd::speech
