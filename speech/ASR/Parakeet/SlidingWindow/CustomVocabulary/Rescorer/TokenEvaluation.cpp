// One candidate decided on the audio: the term's tokens aligned inside a
// protected window, the heard words' tokens inside their own times widened
// by a margin, the term's score boosted; the term wins when the heard words
// score strictly below it.

#include <cmath>
#include <limits>

#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"
#include "speech/Shared/NumberFormat.hpp"

namespace vd::speech {

using Range = VocabularyRescorer::Range;

namespace {

// Stands for "could not be aligned". As a term score it stays infinite whatever finite boost is
// added and can never win, while any finite term score beats a heard score of this value.
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();
constexpr const char* kUnavailable = "CTC comparison unavailable: required finite score evidence was missing";

// Keeps infinities and NaN out of the diagnostic scores; they become absent instead.
std::optional<float> finite(float value) {
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// Seconds over seconds per frame as a frame index, truncated toward zero;
// values beyond the index range are held at its ends.
long long framesOf(double seconds, double frameDuration) {
    // Held in range before the cast, since converting a double too large for the integer type is
    // undefined. With frames of 0.08 s, 1.0 s is 12.5 and gives frame 12. Callers must have ruled
    // out NaN and a zero duration.
    const double frames = std::trunc(seconds / frameDuration);
    constexpr double limit = static_cast<double>(std::numeric_limits<int>::max() / 2);
    return static_cast<long long>(std::clamp(frames, -limit, limit));
}

// The default means no alignment. Frames count from the start of the log probabilities, not from
// the searched window.
struct ConstrainedScore {
    float score = kNegativeInfinity;
    std::optional<Range> frames;
};

// The best alignment of TOKENS inside [LOWER, UPPER) of LOG_PROBS, per
// non-wildcard token.
ConstrainedScore constrainedScore(const CtcLogProbs& logProbs, const std::vector<int>& tokens, long long lower,
                                  long long upper, int blankId) {
    const long long first = std::max<long long>(lower, 0);
    const long long last = std::min<long long>(upper, static_cast<long long>(logProbs.size()));
    if (first >= last || tokens.empty()) return {};
    // Each token needs a frame of its own, so a window with fewer frames than tokens cannot hold
    // them.
    if (last - first < static_cast<long long>(tokens.size())) return {};
    const CtcDPAlgorithm::EmissionColumns columns(logProbs, tokens, blankId, static_cast<std::size_t>(first),
                                                  static_cast<std::size_t>(last));
    const auto states = CtcDPAlgorithm::terminalStates(columns, tokens);
    float best = CtcDPAlgorithm::impossibleScore;
    std::optional<std::size_t> bestAt;
    // An end position counts the frames consumed, so positions below the token count cannot be a
    // full alignment. The strict comparison keeps the earliest end among equals.
    for (std::size_t t = tokens.size(); t < states.scores.size(); ++t) {
        if (states.scores[t] > best) {
            best = states.scores[t];
            bestAt = t;
        }
    }
    const int count = CtcDPAlgorithm::nonWildcardCount(tokens);
    ConstrainedScore out;
    // Dividing by the token count lets phrases of different lengths be compared: a total of -6.0
    // over 3 tokens scores -2.0. With wildcards only, the total is kept, avoiding a division by
    // zero.
    out.score = count >= 1 ? best / static_cast<float>(count) : best;
    // The alignment counts from the window's first frame, which is added back: with first at 40,
    // 3..9 becomes 43..49.
    if (bestAt && states.starts[*bestAt] < states.ends[*bestAt]) {
        out.frames =
            Range{static_cast<int>(first) + states.starts[*bestAt], static_cast<int>(first) + states.ends[*bestAt]};
    }
    return out;
}

}  // namespace

// Scores the term, then the heard words, then decides. It returns early when the times are
// unusable, when there is no tokenizer, or when the heard phrase gives no tokens. In those cases
// no heard score exists and comparisonWasPerformed is not set here.
VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(
    const CTCMatchCandidate& candidate, const std::vector<WordTiming>& wordTimings,
    const RecognizedVocabularySpans& recognizedSpans, const CtcLogProbs& logProbs, double frameDuration, float cbw,
    double marginSeconds) const {
    CTCMatchResult result;
    result.originalScore = kNegativeInfinity;
    result.replacement = candidate.vocabTerm;
    // Without a usable frame duration and finite times no frame can be
    // named: no comparison.
    if (!(frameDuration > 0.0) || !std::isfinite(frameDuration) || !std::isfinite(candidate.spanStartTime) ||
        !std::isfinite(candidate.spanEndTime) || !std::isfinite(marginSeconds)) {
        result.boostedVocabScore = kNegativeInfinity;
        result.reason = kUnavailable;
        return result;
    }

    const ProtectedWindow window = protectedSearchWindow(candidate, wordTimings, recognizedSpans, frameDuration,
                                                         static_cast<int>(logProbs.size()), marginSeconds);
    // The text may differ from the stored term, and the stored tokens fit only the term itself, so
    // a changed text is encoded afresh. Without a tokenizer the stored tokens have to serve.
    const std::string termText = preservingPossessive(candidate.vocabTerm, candidate.originalPhrase);
    std::vector<int> chosen =
        (termText == candidate.vocabTerm || !ctcTokenizer_) ? candidate.vocabTokens : ctcTokenizer_->encode(termText);
    const int blank = spotter_.blankId();
    ConstrainedScore term =
        constrainedScore(logProbs, chosen, window.frames.lowerBound, window.frames.upperBound, blank);

    if (!ctcTokenizer_) {
        result.boostedVocabScore = term.score;
        result.rawVocabularyCTCScore = finite(term.score);
        result.reason = "No tokenizer available";
        return result;
    }
    // The term is also tried in its form without a word boundary. The better form wins and a tie
    // keeps the first; chosen has to follow the winner, because its length goes into the boost
    // below.
    const std::vector<int> alternative = ctcTokenizer_->encodeWithoutBoundary(termText);
    if (!alternative.empty() && alternative != chosen) {
        const ConstrainedScore other =
            constrainedScore(logProbs, alternative, window.frames.lowerBound, window.frames.upperBound, blank);
        if (other.score > term.score) {
            term = other;
            chosen = alternative;
        }
    }
    // The heard words are encoded as they stand in the transcript, so both sides are scored by the
    // same model and the same alignment.
    const std::vector<int> heardTokens = ctcTokenizer_->encode(candidate.originalPhrase);
    if (heardTokens.empty()) {
        result.boostedVocabScore = term.score;
        result.rawVocabularyCTCScore = finite(term.score);
        result.reason = "Empty tokens for original phrase";
        return result;
    }

    // Margin and times are truncated separately. With 0.08 s frames, a margin of 0.2 s and a span
    // from 1.0 to 1.5 s, the margin is 2 frames and the search covers frames 10 up to but not
    // including 20.
    const long long margin = framesOf(marginSeconds, frameDuration);
    const long long heardStart = framesOf(candidate.spanStartTime, frameDuration) - margin;
    const long long heardEnd = framesOf(candidate.spanEndTime, frameDuration) + margin;
    const float heard = constrainedScore(logProbs, heardTokens, heardStart, heardEnd, blank).score;

    float boost = config_.adaptiveCbw(cbw, static_cast<int>(chosen.size()));
    // Confidence alone does not remove the boost: a term spelled close to the heard words keeps
    // it, as those are likely to be the same word.
    const bool gated =
        config_.confidentWordBiasGate && !isCloseSpelling(candidate) && isConfidentlyHeard(candidate, wordTimings);
    const bool repeats = window.createsAdjacentDuplicate && !isTextSupportedRepetition(candidate);
    // Only a positive boost is taken away; the comparison still runs, so the term can win on its
    // audio score alone.
    if ((gated || repeats) && boost > 0.0f) boost = 0.0f;
    const float boosted = term.score + boost;
    // On a tie the heard words stay, also when neither side could be aligned. For example, a term
    // at -4.5 with a boost of 2.5 reaches -2.0 and beats heard words at -3.0; with the boost
    // removed it loses.
    const bool replace = heard < boosted;

    // The millisecond absorbs rounding in the times. With 0.08 s frames, an end at 0.8005 s still
    // gives 10 instead of 11, and a start at 0.7995 s gives 10 instead of 9.
    const double sourceStart = std::floor((candidate.spanStartTime + 0.001) / frameDuration);
    const double sourceEnd = std::ceil((candidate.spanEndTime - 0.001) / frameDuration);
    constexpr double limit = static_cast<double>(std::numeric_limits<int>::max() / 2);
    const int a = static_cast<int>(std::clamp(sourceStart, -limit, limit));
    const int b = static_cast<int>(std::clamp(sourceEnd, -limit, limit));

    // preserveCapitalization looks at the first character only, so leading spaces must go or they
    // would hide a capital. A phrase of spaces alone is left whole.
    std::string firstWord = candidate.originalPhrase;
    if (const auto start = candidate.originalPhrase.find_first_not_of(' '); start != std::string::npos) {
        const auto end = candidate.originalPhrase.find(' ', start);
        firstWord = candidate.originalPhrase.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }

    result.shouldReplace = replace;
    result.comparisonWasPerformed = true;
    result.originalScore = heard;
    result.boostedVocabScore = boosted;
    result.rawVocabularyCTCScore = finite(term.score);
    result.rawOriginalCTCScore = finite(heard);
    result.effectiveBoost = finite(boost);
    result.replacement = preserveCapitalization(firstWord, termText);
    // nonNumericComparisonReason recognises this text by its spaced " > " or " <= ", so the two
    // have to change together.
    result.reason = std::string(candidate.spanLength < 2 ? "CTC-vs-CTC" : "CTC-vs-CTC (multi-word)") + ": '" +
                    termText + "'=" + formatFixed(boosted, 2) + " " + (replace ? ">" : "<=") + " '" +
                    candidate.originalPhrase + "'=" + formatFixed(heard, 2);
    result.acousticFrameRange = term.frames;
    // Keeps the range from being reversed when the end frame falls before the start frame; it is
    // then empty.
    result.sourceFrameRange = Range{a, std::max(a, b)};
    return result;
}

// The least certain word decides. A missing confidence, an index outside the timings or an empty
// span counts as not confident, which leaves the term's boost in place.
bool VocabularyRescorer::isConfidentlyHeard(const CTCMatchCandidate& candidate,
                                            const std::vector<WordTiming>& wordTimings) {
    if (candidate.spanIndices.empty()) return false;
    for (const int index : candidate.spanIndices) {
        if (index < 0 || static_cast<std::size_t>(index) >= wordTimings.size()) return false;
        const auto& confidence = wordTimings[static_cast<std::size_t>(index)].minConfidence;
        if (!confidence || *confidence < ContextBiasingConstants::confidentWordMinConfidence) return false;
    }
    return true;
}

// Raises the required similarity for a short word set against a much longer term: 3 characters
// against 10 give a ratio of 0.3. Both conditions must hold, the low ratio and the short word. An
// empty term returns early, before the division.
float VocabularyRescorer::checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                                float /*currentSimilarity*/, float minSimilarity) const {
    const std::size_t termLength = vd::unicode::characterCount(vocabTerm);
    if (termLength == 0) return minSimilarity;
    const std::size_t wordLength = vd::unicode::characterCount(normalizedWord);
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(termLength);
    if (ratio < ContextBiasingConstants::lengthRatioThreshold &&
        wordLength <= static_cast<std::size_t>(ContextBiasingConstants::shortWordMaxLength)) {
        // The larger of the two values, so this rule can tighten the caller's minimum but never
        // loosen it.
        return minSimilarity <= ContextBiasingConstants::shortWordSimilarity
                   ? ContextBiasingConstants::shortWordSimilarity
                   : minSimilarity;
    }
    return minSimilarity;
}

// Replaces a reason that quotes scores by one without numbers. Texts without a spaced comparison
// sign, such as "No tokenizer available", pass through unchanged.
std::string VocabularyRescorer::nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                           bool comparisonPassed) {
    if (legacyReason.find(" > ") == std::string::npos && legacyReason.find(" <= ") == std::string::npos) {
        return legacyReason;
    }
    if (!comparisonWasPerformed) return kUnavailable;
    return std::string("CTC comparison ") + (comparisonPassed ? "passed" : "rejected") +
           ": one or more finite diagnostic scores were unavailable";
}

}  // namespace vd::speech
