#pragma once

// What the offline and the streaming unified recognisers both hold: the
// loaded models with the decode loop, tokenizer, mel front end and language
// prompt built on them, and the loading, clean-up and vocabulary boosting
// that go with them. Not thread-safe: its recogniser serialises the calls.

#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedFeatures.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "speech/ASR/Parakeet/Unified/VocabularyBoosting.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/ModelHub.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vd::speech::unified {

// CPU and Neural Engine, low-precision GPU accumulation allowed.
vd::ml::ModelConfiguration defaultUnifiedMlConfiguration();

struct UnifiedModelSet {
    std::shared_ptr<vd::ml::Model> encoder;
    std::shared_ptr<vd::ml::Model> decoder;
    std::shared_ptr<vd::ml::Model> jointDecision;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder;
    std::shared_ptr<const Tokenizer> tokenizer;
    std::optional<UnifiedMelExtractor> melExtractor;
    std::optional<vd::ml::MultiArray> promptIdArray;

    // Loads ENCODER_FILE of FOLDER (with the encoder's compute units for its
    // precision), the prediction and joint networks (on the CPU) and
    // "vocab.json", and builds the decode loop and a mel front end for
    // MEL_WINDOW_SAMPLES. Each piece replaces the old one as soon as it has
    // loaded, the mel front end last: a failure leaves what came before, and
    // an unfinished set never counts as loaded.
    void load(const std::filesystem::path& folder, const std::string& encoderFile, const UnifiedConfig& config,
              UnifiedEncoderPrecision precision, const vd::ml::ModelConfiguration& configuration,
              std::int64_t melWindowSamples, const AppLogger& logger);
    // Drops every loaded piece (the prompt stays: it follows the family).
    void release();

    // A boosting session for VOCABULARY (the inverse-normalisation defaults
    // when CONFIG is null), logged as configured.
    static std::shared_ptr<const VocabularyBoostingSession> boostingSession(
        const CustomVocabularyContext& vocabulary, const std::shared_ptr<const CtcModels>& ctcModels,
        const std::shared_ptr<const VocabularyRescorer::Config>& config,
        const std::shared_ptr<const VocabularyBoostingSession::Thresholds>& thresholds, const AppLogger& logger);
};

}  // namespace vd::speech::unified
