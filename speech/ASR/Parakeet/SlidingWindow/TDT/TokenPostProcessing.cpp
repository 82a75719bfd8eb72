// Text and pieces of token ids, confidence, token timings, unknown-token
// removal and seam de-duplication.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.hpp"

#include "platform/text/Text.hpp"
#include "speech/ASR/Parakeet/Streaming/SequenceMatcher.hpp"
#include "speech/Shared/ASRConstants.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <numeric>

namespace vd::speech {

namespace {

// Turns decoder output, held as parallel vectors of token ids, frames, confidences and durations,
// into text, pieces, timings and one confidence score, and cuts from a window the tokens that
// repeat the end of the previous one. The operations share one vocabulary snapshot and return new
// values, leaving their arguments untouched. They don't call one another, so the caller picks the
// order; dropping unknown tokens filters vectors of equal length by the same indices, which keeps
// them fit for createTokenTimings. Frames become seconds only there, shifted by a delay read from
// the environment.
int emissionDelayFrames() {
    const char* value = std::getenv("TDT_EMISSION_DELAY_FRAMES");
    if (!value) return 1;
    std::string_view text(value);
    // from_chars takes a minus sign but no plus, so "+2" has to lose its plus to parse as 2.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int delay = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), delay);
    // The whole text must be a number that fits an int: "", "2x" and an overflowing value all fall
    // back to 1. A negative value is accepted and moves timings later.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return 1;
    return delay;
}

// Pairs an id with its frame so that one matcher can compare both; a timestamp of -1 stands for an
// unknown time.
struct TimedToken {
    int id;
    int timestamp;
};

}  // namespace

// A null vocabulary is replaced by an empty one, so the methods can dereference vocabulary_
// without a check.
TokenPostProcessor::TokenPostProcessor(std::shared_ptr<const Vocabulary> vocabulary, ASRConfig config,
                                       const AppLogger& logger)
    : vocabulary_(vocabulary ? std::move(vocabulary) : std::make_shared<const Vocabulary>()),
      config_(std::move(config)),
      logger_(&logger) {}

std::string TokenPostProcessor::convertTokensToText(const std::vector<int>& tokenIds) const {
    if (tokenIds.empty()) return "";
    std::string joined;
    for (int id : tokenIds) {
        auto it = vocabulary_->find(id);
        if (it == vocabulary_->end() || it->second.empty() || it->second == "<unk>") continue;
        joined += it->second;
    }
    // Word marks are replaced after joining, so a mark at the start of a piece becomes the space
    // before that word, and the trim takes away the one before the first word.
    return std::string(
        vd::text::trimBlanks(vd::text::replaceAll(joined, ASRConstants::sentencePieceWordBoundary, " ")));
}

std::vector<std::string> TokenPostProcessor::piecesOf(const std::vector<int>& tokens) const {
    std::vector<std::string> pieces;
    pieces.reserve(tokens.size());
    for (int id : tokens) {
        auto it = vocabulary_->find(id);
        // An unknown id still adds an entry, which keeps the result index-aligned with the tokens.
        // Unlike in convertTokensToText, a "<unk>" piece is kept as it is.
        pieces.push_back(it == vocabulary_->end() ? std::string() : it->second);
    }
    return pieces;
}

// The mean of the token confidences, held within 0.1 to 1.0: {0.9, 0.7} gives 0.8, while {0.02,
// 0.04} has a mean of 0.03 and gives 0.1. An empty result gets the same floor of 0.1.
float TokenPostProcessor::calculateConfidence(int tokenCount, bool isEmpty,
                                              const std::vector<float>& tokenConfidences) const {
    if (isEmpty) return 0.1f;
    // Past this check the vector is non-empty and its size equals tokenCount, so the division
    // below can't be by zero.
    if (tokenConfidences.empty() || static_cast<int>(tokenConfidences.size()) != tokenCount) {
        logger_->warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0;
    for (float c : tokenConfidences) sum += c;
    const float mean = sum / static_cast<float>(tokenCount);
    return std::max(std::min(mean, 1.0f), 0.1f);
}

std::vector<TokenTiming> TokenPostProcessor::createTokenTimings(const std::vector<int>& tokenIds,
                                                                const std::vector<int>& timestamps,
                                                                const std::vector<float>& confidences,
                                                                const std::vector<int>& tokenDurations) const {
    const std::size_t n = tokenIds.size();
    // Timestamps and confidences must match the ids one to one; otherwise there are no timings at
    // all.
    if (n == 0 || timestamps.size() != n || confidences.size() != n) return {};
    const bool hasDurations = !tokenDurations.empty();
    // Durations may be fewer than the ids, and then the tokens past their end get no timing: 5 ids
    // with 3 durations give 3 entries.
    const std::size_t count = hasDurations ? std::min(n, tokenDurations.size()) : n;

    struct Entry {
        int id;
        int frame;
        float confidence;
        int duration;
    };
    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back({tokenIds[i], timestamps[i], confidences[i], hasDurations ? tokenDurations[i] : 0});
    }
    // The end of a token may come from the entry after it, so entries must ascend by frame. The
    // stable sort keeps tokens on the same frame in their incoming order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.frame < b.frame; });

    const int delay = emissionDelayFrames();
    const auto& vocabulary = vocabulary_;
    std::vector<TokenTiming> out;
    out.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        // The clamp keeps early tokens from starting before zero: with a delay of 1, frames 0 and
        // 1 both start at 0, and frame 10 starts at 9 frames.
        const double start = std::max(0, e.frame - delay) * ASRConstants::secondsPerEncoderFrame;
        double end = 0;
        // With a delay of 1, frame 10 and duration 3 give a token from 9 to 12 frames. A zero
        // duration falls through to the branches below.
        if (hasDurations && e.duration > 0) {
            end = start +
                  std::max(e.duration * ASRConstants::secondsPerEncoderFrame, ASRConstants::secondsPerEncoderFrame);
        } else if (i + 1 < entries.size()) {
            // The token lasts until the next one starts, but at least one frame. With a delay of
            // 1, frames 10 and 14 give 9 to 13; two tokens both on frame 10 each run from 9 to 10
            // or later, so neighbours can overlap.
            end = std::max(std::max(0, entries[i + 1].frame - delay) * ASRConstants::secondsPerEncoderFrame,
                           start + ASRConstants::secondsPerEncoderFrame);
        } else {
            end = start + ASRConstants::secondsPerEncoderFrame;
        }
        end = std::max(end, start + 0.001);
        std::string piece;
        if (auto it = vocabulary->find(e.id); it != vocabulary->end()) {
            piece = it->second;
        } else {
            piece = "token_" + std::to_string(e.id);
        }
        out.push_back(TokenTiming{vd::text::replaceAll(piece, ASRConstants::sentencePieceWordBoundary, " "), e.id,
                                  start, end, e.confidence});
    }
    return out;
}

TokenPostProcessor::TokenArrays TokenPostProcessor::droppingUnknownTokens(
    const std::vector<int>& tokenIds, const std::vector<int>& timestamps, const std::vector<float>& confidences,
    const std::vector<int>& tokenDurations) const {
    TokenArrays unchanged{tokenIds, timestamps, confidences, tokenDurations};
    const auto& vocabulary = vocabulary_;
    // A set, because more than one id may carry the "<unk>" piece.
    std::unordered_set<int> unknown;
    for (const auto& [id, piece] : *vocabulary)
        if (piece == "<unk>") unknown.insert(id);
    if (unknown.empty() || tokenIds.empty()) return unchanged;
    if (std::none_of(tokenIds.begin(), tokenIds.end(), [&](int id) { return unknown.contains(id); })) return unchanged;

    std::vector<std::size_t> keep;
    for (std::size_t i = 0; i < tokenIds.size(); ++i)
        if (!unknown.contains(tokenIds[i])) keep.push_back(i);
    auto filter = [&](const auto& values) {
        std::remove_cvref_t<decltype(values)> out;
        // A vector of another length, such as empty durations, can't be indexed by the kept
        // positions and passes through unchanged.
        if (values.size() != tokenIds.size()) return values;
        for (std::size_t i : keep) out.push_back(values[i]);
        return out;
    };
    return TokenArrays{filter(tokenIds), filter(timestamps), filter(confidences), filter(tokenDurations)};
}

// Works in up to three steps: one repeated punctuation token, then an overlap at the very start of
// the current window, then a repeat a little further in. Everything removed comes from the front,
// so the returned count is also the number of leading entries to drop from vectors parallel to the
// current tokens.
std::pair<std::vector<int>, int> TokenPostProcessor::removeDuplicateTokenSequence(
    const std::vector<int>& previous, const std::vector<int>& currentIn, int maxOverlap,
    const std::optional<std::vector<int>>& previousTimestamps,
    const std::optional<std::vector<int>>& currentTimestampsIn, int frameTolerance,
    const std::unordered_set<int>* punctuationTokens) const {
    if (previous.empty() || currentIn.empty()) return {currentIn, 0};
    std::vector<int> current = currentIn;
    std::optional<std::vector<int>> currentTimestamps = currentTimestampsIn;
    int removed = 0;
    if (punctuationTokens && previous.back() == current.front() && punctuationTokens->contains(current.front())) {
        current.erase(current.begin());
        // The timestamps must shrink with the ids: if the sizes differed, timed() would treat
        // every time as unknown.
        if (currentTimestamps && !currentTimestamps->empty()) currentTimestamps->erase(currentTimestamps->begin());
        removed = 1;
    }

    auto timed = [](const std::vector<int>& ids, const std::optional<std::vector<int>>& stamps) {
        std::vector<TimedToken> out;
        out.reserve(ids.size());
        const bool usable = stamps && stamps->size() == ids.size();
        for (std::size_t i = 0; i < ids.size(); ++i) out.push_back({ids[i], usable ? (*stamps)[i] : -1});
        return out;
    };
    const auto previousTimed = timed(previous, previousTimestamps);
    const auto currentTimed = timed(current, currentTimestamps);
    auto matcher = [frameTolerance](const TimedToken& a, const TimedToken& b) {
        if (a.id != b.id) return false;
        // Without a time on both sides the id alone decides. With a tolerance of 2, frames 40 and
        // 42 match and 40 and 43 don't.
        return a.timestamp < 0 || b.timestamp < 0 || std::abs(a.timestamp - b.timestamp) <= frameTolerance;
    };

    if (auto match = SequenceMatcher::findSuffixPrefixMatch(previousTimed, currentTimed, maxOverlap, matcher)) {
        logger_->debug("Found exact suffix-prefix overlap of length " + std::to_string(match->length));
        // If previous ends in 5 6 7 and current is 6 7 8, the length is 2 and 8 remains.
        current.erase(current.begin(), current.begin() + match->length);
        return {current, removed + static_cast<int>(match->length)};
    }
    const int boundary = config_.tdtConfig.boundarySearchFrames;
    const int maxSearch = std::min(static_cast<int>(previous.size()), 15);
    if (auto match =
            SequenceMatcher::findBoundedSubstringMatch(previousTimed, currentTimed, maxSearch, boundary, matcher)) {
        logger_->debug("Found duplicate sequence length=" + std::to_string(match->length) + " at currStart=" +
                       std::to_string(match->rightStartIndex) + " (boundarySearch=" + std::to_string(boundary) + ")");
        // Tokens ahead of the repeated run go too: a match at index 2 of length 3 drops 5 tokens,
        // and the count returned is 6 if a punctuation token was removed before.
        const auto drop = static_cast<int>(match->rightStartIndex + match->length);
        current.erase(current.begin(), current.begin() + drop);
        return {current, removed + drop};
    }
    return {current, removed};
}

}  // namespace vd::speech
