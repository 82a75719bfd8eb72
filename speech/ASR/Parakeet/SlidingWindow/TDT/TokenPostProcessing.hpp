#pragma once

// Token post-processing of the TDT recogniser: from a decoded hypothesis
// to what a result shows. Rendering token ids as text and pieces, dropping
// unknown tokens, token timings, the result's confidence, and removing the
// tokens a window repeats from the one before it.
//
// A processor reads one vocabulary snapshot and is cheap to make; it logs
// through its recogniser's logger and must not outlive it. Its operations
// are const and may run on any thread.

#include "speech/ASR/Parakeet/ASRConfig.hpp"
#include "speech/Shared/ASRTypes.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "speech/Shared/AppLogger.hpp"

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vd::speech {

class TokenPostProcessor {
public:
    struct TokenArrays {
        std::vector<int> tokenIds;
        std::vector<int> timestamps;
        std::vector<float> confidences;
        std::vector<int> tokenDurations;
    };

    TokenPostProcessor(std::shared_ptr<const Vocabulary> vocabulary, ASRConfig config, const AppLogger& logger);

    const Vocabulary& vocabulary() const { return *vocabulary_; }

    // The pieces of TOKEN_IDS joined, word marks as spaces, blanks trimmed;
    // unknown and empty pieces left out.
    std::string convertTokensToText(const std::vector<int>& tokenIds) const;
    // Each token's piece; an id outside the vocabulary gives "".
    std::vector<std::string> piecesOf(const std::vector<int>& tokens) const;

    float calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const;
    std::vector<TokenTiming> createTokenTimings(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<int>& tokenDurations) const;
    TokenArrays droppingUnknownTokens(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                                      const std::vector<float>& confidences,
                                      const std::vector<int>& tokenDurations) const;
    // CURRENT without the tokens it repeats from the end of PREVIOUS, and how
    // many were removed.
    std::pair<std::vector<int>, int> removeDuplicateTokenSequence(
        const std::vector<int>& previous, const std::vector<int>& current, int maxOverlap,
        const std::optional<std::vector<int>>& previousTimestamps,
        const std::optional<std::vector<int>>& currentTimestamps, int frameTolerance,
        const std::unordered_set<int>* punctuationTokens) const;

private:
    std::shared_ptr<const Vocabulary> vocabulary_;
    ASRConfig config_;
    const AppLogger* logger_;
};

}  // namespace vd::speech
