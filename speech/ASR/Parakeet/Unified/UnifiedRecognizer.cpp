/*
 * Carries a unified recogniser through loading, boosting setup, reset and clean-up, with lock_
 * guarding the state these calls share. loadModelsTo prepares a download whose callback leads into
 * loadModelsFrom, which fills the model set. What differs between recognisers comes from
 * modelShape, resetLocked and boostingChangedLocked, which are called with the lock held.
 */
#include "speech/ASR/Parakeet/Unified/UnifiedRecognizer.hpp"

#include "speech/ASR/Parakeet/Unified/UnifiedModelLoading.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

namespace vd::speech::unified {

UnifiedRecognizer::UnifiedRecognizer(std::optional<vd::ml::ModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision, const std::string& loggerName,
                                     std::string owner)
    : logger_(loggerName),
      audioConverter_(std::nullopt, false),
      config_(std::move(config)),
      encoderPrecision_(encoderPrecision),
      mlConfiguration_(configuration ? *configuration : defaultUnifiedMlConfiguration()),
      owner_(std::move(owner)) {}

UnifiedRecognizer::~UnifiedRecognizer() = default;

// Returns a copy taken under the lock, as loadModelsTo may replace the configuration.
vd::ml::ModelConfiguration UnifiedRecognizer::mlConfiguration() const {
    std::lock_guard guard(lock_);
    return mlConfiguration_;
}

void UnifiedRecognizer::loadModelsFrom(const std::filesystem::path& folder) {
    std::lock_guard guard(lock_);
    const auto& family = config_.family;
    const ModelShape shape = modelShape();
    logger_.info("Loading " + family.displayName() + shape.loading + " CoreML models from " + folder.string() + "...");
    models_.load(folder, shape.encoderFile, config_, encoderPrecision_, mlConfiguration_, shape.melWindowSamples,
                 logger_);
    // Reached only when every piece has loaded; an exception from load skips it.
    logger_.info(family.displayName() + shape.loaded);
}

void UnifiedRecognizer::loadModelsTo(const std::optional<std::filesystem::path>& directory,
                                     const std::optional<vd::ml::ModelConfiguration>& configuration,
                                     const DownloadProgressHandler& progressHandler, const DownloadConfig& download) {
    std::lock_guard guard(lock_);
    // Stored before the download starts, so the new configuration stays in place for later loads
    // even if this one fails.
    if (configuration) mlConfiguration_ = *configuration;
    const auto& family = config_.family;
    const ModelShape shape = modelShape();
    const ModelSet set =
        ModelSet(family.modelFiles(), directory.value_or(defaultModelsBaseDirectory())).withDownloadConfig(download);
    const ModelSet::NameSet required = {shape.encoderFile, family.decoderFile(), family.jointDecisionFile(),
                                        family.vocab()};
    // The callback captures set by reference, so it must run before this call returns.
    // loadModelsFrom takes lock_ again while it is held here, so lock_ has to allow a second lock
    // by the same thread.
    set.downloadAndLoad(required, shape.hubVariant, progressHandler, [this, &set] { loadModelsFrom(set.folder()); });
}

void UnifiedRecognizer::loadModels() { loadModelsTo(std::nullopt); }

void UnifiedRecognizer::configureVocabularyBoosting(
    const CustomVocabularyContext& vocabulary, const std::shared_ptr<const CtcModels>& ctcModels,
    const std::shared_ptr<const VocabularyRescorer::Config>& config,
    const std::shared_ptr<const VocabularyBoostingSession::Thresholds>& thresholds) {
    // Built before taking the lock, so other calls aren't held up, and a failure such as missing
    // CTC models leaves the previous session in use.
    auto session = UnifiedModelSet::boostingSession(vocabulary, ctcModels, config, thresholds, logger_);
    std::lock_guard guard(lock_);
    vocabularyBoosting_ = std::move(session);
    boostingChangedLocked();
}

void UnifiedRecognizer::reset() {
    std::lock_guard guard(lock_);
    resetLocked();
}

void UnifiedRecognizer::cleanup() noexcept {
    std::lock_guard guard(lock_);
    // An exception must not leave this noexcept method, nor keep the models from being released.
    // The reset comes first, while the models are still present.
    try {
        resetLocked();
    } catch (...) {
    }
    models_.release();
    logger_.info(owner_ + " resources cleaned up");
}

void UnifiedRecognizer::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard guard(lock_);
    partialCallback_ = std::move(callback);
}

}  // namespace vd::speech::unified
