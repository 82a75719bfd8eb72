#pragma once

// CTC output to text: greedy best-path decoding, the spelling of collapsed
// token ids, and a prefix beam search that can weigh word boundaries with a
// bigram language model and a per-word bonus. Pure functions; safe from any
// thread.

#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MultiArray.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "speech/ASR/Shared/CtcTypes.hpp"

namespace vd::speech {

// The pieces of IDS joined (ids without a piece skipped), "▁" turned into
// spaces, spaces and tabs trimmed at both ends.
std::string decodeCtcTokenIds(const std::vector<int>& ids, const CtcVocabulary& vocabulary);

// Best path: each frame's most likely id (the lowest on ties), repeats
// collapsed, blanks dropped; a blank between two equal ids lets the id
// repeat. Empty frames are skipped.
std::string ctcGreedyDecode(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary, int blankId);
// The same over an array [batch, T, V] (rank 3 or more) read as T rows of V
// values in row-major order; every frame of a zero-width vocabulary gives
// id 0.
std::string ctcGreedyDecode(const vd::ml::MultiArray& logProbs, const CtcVocabulary& vocabulary, int blankId);

// ln(exp(A) + exp(B)) in single precision, exact for negative infinity.
float logAddExp(float a, float b);

struct CtcBeam {
    // Collapsed ids emitted so far.
    std::vector<int> prefix;
    // Log-probability of the alignments of the prefix ending in a blank,
    // and of those ending in its last id.
    float pBlank = 0;
    float pNonBlank = 0;
    // The language model's contribution so far.
    float lmScore = 0;
    // The word under construction and the last completed word (tracked only
    // with a language model).
    std::vector<std::string> wordPieces;
    std::optional<std::string> prevWord;

    float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
    float total() const { return totalAcoustic() + lmScore; }
    std::optional<int> lastToken() const {
        if (prefix.empty()) return std::nullopt;
        return prefix.back();
    }
};

// Prefix beam search keeping BEAM_WIDTH beams and following each frame's
// TOKEN_CANDIDATES most likely ids. With LM, every completed word adds
// WORD_BONUS + LM_WEIGHT × its bigram log-probability. A frame shorter than
// the first reads its missing entries as negative infinity.
std::string ctcBeamSearch(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          int beamWidth, float lmWeight, float wordBonus, int blankId, int tokenCandidates);
std::string ctcBeamSearch(const vd::ml::MultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates);

}  // namespace vd::speech
