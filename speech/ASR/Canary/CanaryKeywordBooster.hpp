#pragma once

// Corrects a finished transcript towards a custom vocabulary: a small CTC
// keyword spotter runs over the same audio, and each spotted term the
// transcript lacks is written in place of the stretch of words most like
// it or, when none is close enough and insertion is on, where its time in
// the audio falls among the words.
//
// An immutable value; copies share the spotter's models. boost blocks
// while the spotter runs.

#include <memory>
#include <string>
#include <vector>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

namespace vd::speech {

struct CanaryKeywordBooster {
    struct Result {
        std::string text;
        // The spotted terms' texts, one per term, in code-point order.
        std::vector<std::string> detected;
        // The terms written into the transcript, in the order written.
        std::vector<std::string> applied;
    };

    CtcKeywordSpotter spotter;
    std::shared_ptr<const CtcTokenizer> tokenizer;
    // Lowest spotter score at which a detection counts.
    float minScore = 0;
    // Lowest similarity at which a stretch of words may be replaced.
    float minSimilarity = 0;
    // From this similarity a stretch already is the term.
    float maxSimilarity = 0.97f;
    bool insertOnMiss = false;
    // Lowest spotter score at which a term may be inserted.
    float insertScoreFloor = 0;

    // Over the ctc110m spotter and tokenizer in their default folders
    // (fetching missing model files); their load errors pass through.
    static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor);

    // TRANSCRIPT corrected with VOCABULARY's terms spotted in AUDIO_SAMPLES
    // (16 kHz mono). With nothing spotted the transcript comes back as
    // passed; otherwise it is rebuilt from its words, single-spaced. The
    // spotter's errors pass through.
    Result boost(const std::string& transcript, const std::vector<float>& audioSamples,
                 const CustomVocabularyContext& vocabulary) const;

    // VOCABULARY with CTC ids for every term (its own when present, else
    // the tokenizer's encoding with a word boundary before it).
    CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary) const;
    // Lower-cased, with Unicode punctuation removed.
    static std::string normalize(std::string_view text);
};

}  // namespace vd::speech
