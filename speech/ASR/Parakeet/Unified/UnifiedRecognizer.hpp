#pragma once

// What the offline and the streaming unified recognisers share: the life of
// their model set under the recogniser's one lock. The set is loaded from a
// folder or from the hub (with its one delete-and-download repair), its
// model configuration kept, the stream reset and the whole recogniser
// cleaned up. Each recogniser fills in the encoder it runs, the window its
// mel front end takes, the hub variant, its log lines and what its own
// stream state is.

#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedModelSet.hpp"
#include "speech/ASR/Parakeet/Unified/VocabularyBoosting.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/ModelHub.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vd::speech::unified {

class UnifiedRecognizer : public StreamingAsrManager {
public:
    ~UnifiedRecognizer() override;

    vd::ml::ModelConfiguration mlConfiguration() const;
    const UnifiedConfig& config() const noexcept { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const noexcept { return encoderPrecision_; }

    // Loads the set from the folder holding the encoder, prediction network,
    // joint network and "vocab.json".
    void loadModelsFrom(const std::filesystem::path& folder);
    // Makes sure the set is in DIRECTORY (default: the model cache)
    // / <repository folder>, downloading what is missing with DOWNLOAD's
    // settings, then loads it with one delete-and-download recovery.
    void loadModelsTo(const std::optional<std::filesystem::path>& directory,
                      const std::optional<vd::ml::ModelConfiguration>& configuration = std::nullopt,
                      const DownloadProgressHandler& progressHandler = {},
                      const DownloadConfig& download = DownloadConfig::defaults());
    void loadModels() override;

    // Boosts VOCABULARY from now on (the inverse-normalisation defaults when
    // CONFIG is null); the session is built before the lock is taken.
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                     const std::shared_ptr<const CtcModels>& ctcModels,
                                     const std::shared_ptr<const VocabularyRescorer::Config>& config,
                                     const std::shared_ptr<const VocabularyBoostingSession::Thresholds>& thresholds);

    void reset() override;
    void cleanup() noexcept override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;

protected:
    // What a recogniser loads and how it speaks of it.
    struct ModelShape {
        // The encoder file of the family, relative to the model folder.
        std::string encoderFile;
        // The samples the mel front end reads at once.
        std::int64_t melWindowSamples = 0;
        // The family's variant for the hub.
        ModelHub::VariantText hubVariant;
        // "Loading <family>" + LOADING + " CoreML models from …", and
        // "<family>" + LOADED once the set stands.
        std::string loading;
        std::string loaded;
    };

    // LOGGER_NAME names the log category, OWNER the recogniser in the
    // clean-up line. Without a configuration: CPU and Neural Engine,
    // low-precision GPU accumulation allowed.
    UnifiedRecognizer(std::optional<vd::ml::ModelConfiguration> configuration, UnifiedConfig config,
                      UnifiedEncoderPrecision encoderPrecision, const std::string& loggerName, std::string owner);

    virtual ModelShape modelShape() const = 0;
    // Clears the recogniser's stream state (the lock is held).
    virtual void resetLocked() = 0;
    // Told, under the lock, that a new boosting session has just been set.
    virtual void boostingChangedLocked() {}

    // Recursive: a load from the hub holds it while it loads from the folder.
    // Held only to read or change the set, never for a whole transcription.
    mutable std::recursive_mutex lock_;
    AppLogger logger_;
    UnifiedModelSet models_;
    AudioConverter audioConverter_;
    UnifiedConfig config_;
    UnifiedEncoderPrecision encoderPrecision_;
    PartialTranscriptCallback partialCallback_;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
    vd::ml::ModelConfiguration mlConfiguration_;

private:
    std::string owner_;
};

}  // namespace vd::speech::unified
