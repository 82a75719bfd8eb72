#pragma once

// The custom-vocabulary booster the unified recognisers can be given. The
// booster itself (constrained-CTC rescoring against the vocabulary's terms)
// belongs to the vocabulary-rescoring component, which installs the
// session factory; the recognisers only build a session through it, hand
// it text, token timings and audio, and use its output.

#include "speech/ASR/Parakeet/ASRTypes.hpp"
#include "speech/ASR/Parakeet/RescoringResult.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::speech {

// Handed through unchanged to the booster; defined by the CTC component.
struct CtcModels;
struct VocabularyRescorerConfig;
struct VocabularyBoostingThresholds;

namespace VocabularyRescorer {
using Config = VocabularyRescorerConfig;
using RescoringResult = vd::speech::RescoringResult;

struct RescoreOutput {
    std::string text;
    std::vector<RescoringResult> replacements;
    bool wasModified = false;
    std::vector<std::string> detectedTerms;
};
}  // namespace VocabularyRescorer

class VocabularyBoostingSession {
public:
    using Thresholds = VocabularyBoostingThresholds;
    using Factory = std::function<std::shared_ptr<VocabularyBoostingSession>(
        const CustomVocabularyContext& vocabulary, const std::shared_ptr<const CtcModels>& ctcModels,
        const std::shared_ptr<const VocabularyRescorer::Config>& config,
        const std::shared_ptr<const Thresholds>& thresholds)>;

    virtual ~VocabularyBoostingSession() = default;

    // Never throws; nothing when there is no result. TOKEN_TIMINGS are in
    // seconds relative to the first of AUDIO_SAMPLES (16 kHz).
    virtual std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text,
                                                                     const std::vector<TokenTiming>& tokenTimings,
                                                                     const std::vector<float>& audioSamples) = 0;

    // Builds a session through the installed factory. Throws
    // ASRError::processingFailed when no vocabulary booster is installed,
    // and whatever the factory throws.
    static std::shared_ptr<VocabularyBoostingSession> make(
        const CustomVocabularyContext& vocabulary, const std::shared_ptr<const CtcModels>& ctcModels,
        const std::shared_ptr<const VocabularyRescorer::Config>& config,
        const std::shared_ptr<const Thresholds>& thresholds);

    // The rescorer configuration used when a caller gives none.
    static std::shared_ptr<const VocabularyRescorer::Config> itnDefaultConfig();

    // Installed by the vocabulary-rescoring component (and by tests).
    static void install(Factory factory, std::shared_ptr<const VocabularyRescorer::Config> itnDefaultConfig);
};

}  // namespace vd::speech
