/*
 * Assembles the pieces a unified recogniser decodes with and creates vocabulary boosting sessions.
 * load goes from the model files to the objects built on them, and release drops them again.
 */
#include "speech/ASR/Parakeet/Unified/UnifiedModelSet.hpp"

#include "speech/ASR/Parakeet/Unified/UnifiedModelLoading.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

namespace vd::speech::unified {

// As this doesn't ask for all compute units, encoderConfiguration passes it through unchanged for
// either precision.
vd::ml::ModelConfiguration defaultUnifiedMlConfiguration() {
    vd::ml::ModelConfiguration configuration = ModelSet::on(vd::ml::ComputeUnits::cpuAndNeuralEngine);
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

void UnifiedModelSet::load(const std::filesystem::path& folder, const std::string& encoderFile,
                           const UnifiedConfig& config, UnifiedEncoderPrecision precision,
                           const vd::ml::ModelConfiguration& configuration, std::int64_t melWindowSamples,
                           const AppLogger& logger) {
    const auto& family = config.family;
    // The caller's configuration reaches only the encoder; the prediction and joint networks use
    // this one whatever was asked for.
    const auto cpuOnly = ModelSet::on(vd::ml::ComputeUnits::cpuOnly);

    encoder =
        loadUnifiedEncoder(folder / encoderFile, precision, encoderConfiguration(precision, configuration), logger);
    decoder = loadUnifiedModel(folder / family.decoderFile(), cpuOnly);
    jointDecision = loadUnifiedModel(folder / family.jointDecisionFile(), cpuOnly);
    tokenizer = std::make_shared<const Tokenizer>(folder / family.vocab());
    promptIdArray = makePromptIdArray(family.promptId());
    // Has to follow both network loads, since the decode loop is built from the models just stored
    // in decoder and jointDecision.
    rnntDecoder = std::make_unique<UnifiedRnntDecoder>(decoder, jointDecision, config);
    melExtractor = UnifiedMelExtractor::make(config.melFeatures, melWindowSamples);
}

// Gives up this set's references only, so a model or tokenizer shared elsewhere lives until its
// last holder lets go. Calling it on an empty set does nothing.
void UnifiedModelSet::release() {
    encoder.reset();
    decoder.reset();
    jointDecision.reset();
    rnntDecoder.reset();
    melExtractor.reset();
    tokenizer.reset();
}

std::shared_ptr<const VocabularyBoostingSession> UnifiedModelSet::boostingSession(
    const CustomVocabularyContext& vocabulary, const std::shared_ptr<const CtcModels>& ctcModels,
    const std::shared_ptr<const VocabularyRescorer::Config>& config,
    const std::shared_ptr<const VocabularyBoostingSession::Thresholds>& thresholds, const AppLogger& logger) {
    // Checked first because the models are dereferenced below. A null config or thresholds pointer
    // is allowed and selects the defaults.
    if (!ctcModels) throw ASRError::processingFailed("Vocabulary boosting needs a loaded set of CTC models");
    auto session = std::make_shared<const VocabularyBoostingSession>(
        vocabulary, *ctcModels, config ? *config : VocabularyBoostingSession::itnDefaultConfig(),
        thresholds ? *thresholds : VocabularyBoostingSession::Thresholds::defaults());
    logger.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
    return session;
}

}  // namespace vd::speech::unified
