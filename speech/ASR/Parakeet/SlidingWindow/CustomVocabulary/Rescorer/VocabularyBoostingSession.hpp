#pragma once

// What a recogniser holds to correct its transcripts towards a custom
// vocabulary: built once per vocabulary over a set of CTC head models, it
// gives every term CTC ids, spots the terms in each utterance's audio and
// hands the transcript, its token timings and the audio's CTC frames to the
// vocabulary rescorer. An immutable value: share it between threads.

#include <optional>
#include <string>
#include <vector>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace vd::speech {

class VocabularyBoostingSession {
public:
    struct Thresholds {
        // Context-biasing weight; none: the vocabulary size tier's (4.5).
        std::optional<float> cbw;
        // Similarity threshold; none: the size tier's. The vocabulary's own
        // minimum always holds.
        std::optional<float> minSimilarity;
        double marginSeconds = 0.5;
        // Spotted terms scoring below this are not reported as heard.
        float detectionMinScore = -6.5f;

        static constexpr float defaultDetectionMinScore = -6.5f;
        static Thresholds defaults() { return Thresholds(); }

        friend bool operator==(const Thresholds&, const Thresholds&) = default;
    };

    // Throws CtcTokenizer::Error when terms lack ids and the models' folder
    // holds no usable tokenizer, ASRError processingFailed when the models
    // have no vocabulary (there would be no blank to align against). CONFIG
    // none: VocabularyRescorer::Config::defaults().
    VocabularyBoostingSession(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                              const std::optional<VocabularyRescorer::Config>& config, Thresholds thresholds);

    // The vocabulary as used: every term with CTC ids.
    const CustomVocabularyContext& vocabulary() const noexcept { return rescorer_.vocabulary(); }
    const Thresholds& thresholds() const noexcept { return thresholds_; }
    const VocabularyRescorer& rescorer() const noexcept { return rescorer_; }

    // Whether the transcript holds a candidate at all (no audio needed).
    bool hasCTCRescoringCandidates(const std::string& text, const std::vector<TokenTiming>& tokenTimings) const;

    // TEXT corrected towards the vocabulary on AUDIO_SAMPLES (16 kHz mono,
    // the audio the timings are measured in), with the replacements made
    // and the terms heard; nothing when there is nothing to report. Never
    // throws: a failing CTC model is logged and gives nothing.
    std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text,
                                                             const std::vector<TokenTiming>& tokenTimings,
                                                             const std::vector<float>& audioSamples) const;

    // The weight and similarity threshold rescoring runs with: the caller's,
    // else the vocabulary size tier's; the similarity never below the
    // vocabulary's own minimum.
    float effectiveCbw() const;
    float effectiveMinSimilarity() const;

    // The texts of the terms detected at or above MIN_SCORE, in time order,
    // each lower-cased text once.
    static std::vector<std::string> detectedTermTexts(
        const std::vector<CtcKeywordSpotter::KeywordDetection>& detections, float minScore);

    // The configuration the unified recognisers use when their caller gives
    // none (built once per process).
    static const VocabularyRescorer::Config& itnDefaultConfig();

private:
    AppLogger logger_;
    Thresholds thresholds_;
    VocabSizeConfig vocabSizeConfig_;
    VocabularyRescorer rescorer_;
};

}  // namespace vd::speech
