#pragma once

// The two Quenmar models and the phoneme vocabulary of one version and
// precision: the repository folder found whole in the cache or fetched,
// the compute units checked, the models loaded and kept until unload().
// Calls are serialised on the store's lock and block their caller.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneVocab.hpp"
#include "speech/TTS/Quenmar/QuenmarTypes.hpp"

namespace vd::speech {

class QuenmarModelStore {
public:
    struct Models {
        std::shared_ptr<vd::ml::Model> text;
        std::shared_ptr<vd::ml::Model> acoustic;
    };

    // DIRECTORY: the models root; none is the TTS cache's "Models" folder.
    QuenmarModelStore(QuenmarVersion version, QuenmarVariant variant, std::optional<std::filesystem::path> directory,
                      vd::ml::ComputeUnits computeUnits);

    QuenmarVersion version() const { return version_; }
    QuenmarVariant variant() const { return variant_; }
    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    vd::ml::ComputeUnits computeUnits() const { return computeUnits_; }

    // Fetches what is missing and loads both models and the vocabulary.
    // QuenmarError unsupportedComputeUnits (before any request) for units
    // other than cpuOnly and cpuAndNeuralEngine, downloadFailed,
    // modelFileNotFound, corruptedModel; the cache root's own error.
    // PROGRESS hears of a download, when one runs.
    void loadIfNeeded(const vd::exec::CancelToken& cancel = vd::exec::CancelToken(),
                      const DownloadProgressHandler& progress = {});
    // QuenmarError notInitialized unless both models are loaded.
    Models models() const;
    // QuenmarError notInitialized unless the vocabulary is loaded.
    std::shared_ptr<const KokoroAneVocab> vocabulary() const;
    bool hasModels() const;
    void unload();

    // Models root + the repository's folder name.
    std::filesystem::path repositoryDirectory() const;

private:
    std::filesystem::path ensureModels(const vd::exec::CancelToken& cancel,
                                       const DownloadProgressHandler& progress) const;
    std::shared_ptr<vd::ml::Model> loadModel(const std::filesystem::path& repoDir, const std::string& fileName) const;

    AppLogger logger_{"QuenmarModelStore"};
    const QuenmarVersion version_;
    const QuenmarVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const vd::ml::ComputeUnits computeUnits_;

    mutable std::mutex mutex_;
    std::shared_ptr<vd::ml::Model> textModel_;
    std::shared_ptr<vd::ml::Model> acousticModel_;
    std::shared_ptr<const KokoroAneVocab> vocab_;
};

}  // namespace vd::speech
