#pragma once

// The models of one Lorvane size: the encoder loaded by loadIfNeeded()
// (the folder downloaded first when any model is missing), and one
// synthesizer per frame bucket loaded the first time a chunk needs it.
// Thread-safe: loads are serialised, so a bucket is never loaded twice.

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
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/TTS/Lorvane/LorvaneTypes.hpp"
#include "speech/TTS/Shared/EngineModels.hpp"

namespace vd::speech {

class LorvaneModelStore {
public:
    using Loader = EngineModelLoader;
    struct Synthesizer {
        std::shared_ptr<vd::ml::Model> model;
        int bucket = 0;
    };

    // LOADER unset: vd::ml::loadModel.
    LorvaneModelStore(LorvaneVariant variant, std::optional<std::filesystem::path> directory,
                      vd::ml::ComputeUnits computeUnits, Loader loader = {});

    // LorvaneError downloadFailed, modelFileNotFound, corruptedModel.
    void loadIfNeeded(const DownloadProgressHandler& progressHandler = {},
                      const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // LorvaneError notInitialized when not loaded.
    std::shared_ptr<vd::ml::Model> encoder() const;
    // The synthesizer of the smallest bucket holding FRAMES (a count below 1
    // takes the first). durationOverflow above 2048 frames, notInitialized
    // before loadIfNeeded() found the folder.
    Synthesizer synthesizer(long frames);
    // Forgets every model; the folder stays known.
    void unload();

private:
    std::shared_ptr<vd::ml::Model> load(const std::string& file) const;

    AppLogger logger_{"LorvaneModelStore"};
    LorvaneVariant variant_;
    std::optional<std::filesystem::path> directory_;
    vd::ml::ComputeUnits computeUnits_;
    Loader loader_;
    mutable std::mutex mutex_;
    std::shared_ptr<vd::ml::Model> encoder_;
    std::map<int, std::shared_ptr<vd::ml::Model>> buckets_;
    std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace vd::speech
