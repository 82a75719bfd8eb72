#pragma once

// The eight StyleTTS2 stages and the token-bucket variants of BERT and the
// sampler: the defaults loaded once (downloaded first when any is missing),
// a bucket fetched and loaded on first need, all forgotten by unload().
// Thread-safe: loads are serialised. Compute units follow the stage table
// (cpuOnly forces every stage onto the CPU); every stage runs on the CPU
// here, the choice is recorded.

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

namespace vd::speech {

class StyleTTS2ModelStore {
public:
    using Loader = std::function<std::shared_ptr<vd::ml::Model>(const std::filesystem::path& folder,
                                                                const vd::ml::ModelConfiguration& configuration)>;
    enum class Stage {
        textEncoder,
        bert,
        refEncoder,
        fusedDiffusionSampler,
        durationPredictor,
        fusedF0nHarSource,
        decoderPre,
        decoderUpsample,
    };

    // LOADER unset: vd::ml::loadModel.
    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, vd::ml::ComputeUnits computeUnits,
                        Loader loader = {});

    // Downloads what is missing, then loads the eight stages in order.
    // StyleTTS2Error modelFileNotFound, corruptedModel, downloadFailed.
    void loadIfNeeded(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The loaded default stage; StyleTTS2Error notInitialized otherwise.
    std::shared_ptr<vd::ml::Model> stage(Stage stage) const;
    // The BERT or sampler for N real tokens: the default up to 57, else the
    // smallest bucket holding N (fetched and loaded on first need).
    std::shared_ptr<vd::ml::Model> bert(int tokenCount, const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    std::shared_ptr<vd::ml::Model> sampler(int tokenCount,
                                           const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The smallest of 64, 128, 256 that holds N; noBucketAvailable otherwise.
    static int resolveBucket(int tokenCount);
    std::filesystem::path repoDir() const;
    void unload();

    // The units a stage (or, with BUCKET, a bucket variant) loads with.
    vd::ml::ComputeUnits unitsFor(Stage stage) const;

private:
    std::shared_ptr<vd::ml::Model> bucketed(bool bert, int tokenCount, const vd::exec::CancelToken& cancel);
    std::shared_ptr<vd::ml::Model> load(const std::string& file, vd::ml::ComputeUnits units) const;

    AppLogger logger_{"StyleTTS2ModelStore"};
    std::optional<std::filesystem::path> directory_;
    vd::ml::ComputeUnits computeUnits_;
    Loader loader_;
    mutable std::mutex mutex_;
    std::map<Stage, std::shared_ptr<vd::ml::Model>> defaults_;
    std::map<int, std::shared_ptr<vd::ml::Model>> bucketBerts_;
    std::map<int, std::shared_ptr<vd::ml::Model>> bucketSamplers_;
    std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace vd::speech
