#pragma once

// The Supertonic-3 models: loadIfNeeded() brings the repository into the
// cache (the chosen vector-estimator build's complete set), reads tts.json
// (a file that does not decode or describes an unusable geometry only
// warns; the defaults stay) and loads the text encoder, duration predictor,
// vocoder and, for a single-model build, the vector estimator. A bucketed
// build's three fixed-length estimators are loaded one by one, the first
// time a latent needs one, and kept until unload().
//
// Thread-safe: loads are serialised, so two callers needing the same new
// bucket load it once. Compute units are recorded on each model (every
// model runs on the CPU here).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/Shared/EngineModels.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3Assets.hpp"
#include "speech/TTS/Supertonic3/Supertonic3Types.hpp"

namespace vd::speech {

class Supertonic3ModelStore {
public:
    using Loader = EngineModelLoader;
    struct VectorEstimator {
        std::shared_ptr<vd::ml::Model> model;
        // The latent length to run it at: the bucket, or the length itself.
        std::int64_t paddedLength = 0;
    };

    // DIRECTORY: the cache root (none: the engines' cache root / "Models").
    // LOADER unset: vd::ml::loadModel.
    Supertonic3ModelStore(std::optional<std::filesystem::path> directory, vd::ml::ComputeUnits computeUnits,
                          Supertonic3VectorEstimator vectorEstimator, Loader loader = {});

    // Returns at once once the text encoder is loaded. Supertonic3Error
    // downloadFailed, modelFileNotFound, corruptedModel; the first failure
    // ends the load with what loaded so far kept.
    void loadIfNeeded(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The estimator for a latent of LENGTH frames. Bucketed builds take the
    // first of 128, 256, 512 holding it (inferenceFailed above 512) and load
    // it on first need; notInitialized before a load found the folder.
    VectorEstimator vectorEstimator(std::int64_t latentLength);
    // The loaded model; notInitialized when absent.
    std::shared_ptr<vd::ml::Model> textEncoder() const;
    std::shared_ptr<vd::ml::Model> durationPredictor() const;
    std::shared_ptr<vd::ml::Model> vocoder() const;
    // The repository folder and its unicode_indexer.json; notInitialized
    // before a load.
    std::filesystem::path repoDir() const;
    std::filesystem::path unicodeIndexerURL() const;
    Supertonic3Config config() const;
    Supertonic3VectorEstimator vectorEstimatorOption() const { return veOption_; }

    // Forgets every model; the folder and configuration stay.
    void unload();

private:
    std::shared_ptr<vd::ml::Model> loadModel(const std::string& fileName, vd::ml::ComputeUnits units) const;
    void readConfig();

    AppLogger logger_{"Supertonic3ModelStore"};
    std::optional<std::filesystem::path> directory_;
    vd::ml::ComputeUnits computeUnits_;
    Supertonic3VectorEstimator veOption_;
    Loader loader_;
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<vd::ml::Model> textEncoderModel_;
    std::shared_ptr<vd::ml::Model> durationPredictorModel_;
    std::shared_ptr<vd::ml::Model> vocoderModel_;
    std::shared_ptr<vd::ml::Model> vectorEstimatorModel_;
    std::map<int, std::shared_ptr<vd::ml::Model>> bucketModels_;
    Supertonic3Config config_ = Supertonic3Config::defaults();
};

}  // namespace vd::speech
