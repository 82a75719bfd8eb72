#include "speech/TTS/Quenmar/Assets/QuenmarModelStore.hpp"

#include "speech/TTS/Quenmar/QuenmarModelFiles.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/TTS/Quenmar/QuenmarError.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTextModel = "QuenmarText.mlmodelc";
constexpr const char* kAcousticModel = "QuenmarAcoustic.mlmodelc";

std::string unitsName(vd::ml::ComputeUnits units) {
    switch (units) {
        case vd::ml::ComputeUnits::cpuOnly: return "cpuOnly";
        case vd::ml::ComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
        case vd::ml::ComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case vd::ml::ComputeUnits::all: return "all";
    }
    return "unknown";
}

fs::path modelsRoot(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    fs::create_directories(root);
    return root;
}

}  // namespace

QuenmarModelStore::QuenmarModelStore(QuenmarVersion version, QuenmarVariant variant, std::optional<fs::path> directory,
                                     vd::ml::ComputeUnits computeUnits)
    : version_(version), variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

fs::path QuenmarModelStore::repositoryDirectory() const {
    return modelsRoot(directory_) / variant_.repo(version_).folderName();
}

fs::path QuenmarModelStore::ensureModels(const vd::exec::CancelToken& cancel,
                                         const DownloadProgressHandler& progress) const {
    const fs::path root = modelsRoot(directory_);
    const ModelLocation location{quenmarModelFamily(variant_.repo(version_)), root};
    // Whole files by the cache's own rule, not names alone: a model folder
    // an interrupted download left half-filled is fetched again instead of
    // failing every later load.
    if (ModelHub::missingFiles(location, location.family.required()).empty()) return location.folder();
    logger_.info("Downloading Quenmar " + std::string(version_.rawValue()) + " " + std::string(variant_.rawValue()) +
                 " CoreML models from HuggingFace\u2026");
    try {
        ModelHub::download(location, std::nullopt, {}, DownloadConfig(), progress, std::nullopt, cancel);
    } catch (const vd::exec::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        if (cancel.isCancelled()) throw vd::exec::CancelledError();
        throw QuenmarError::downloadFailed(e.what());
    }
    return location.folder();
}

std::shared_ptr<vd::ml::Model> QuenmarModelStore::loadModel(const fs::path& repoDir,
                                                            const std::string& fileName) const {
    const fs::path where = repoDir / fileName;
    std::error_code ec;
    if (!fs::exists(where, ec)) throw QuenmarError::modelFileNotFound(fileName);
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits_;
    try {
        return vd::ml::loadModel(where, configuration);
    } catch (const std::exception& e) {
        throw QuenmarError::corruptedModel(fileName, e.what());
    }
}

void QuenmarModelStore::loadIfNeeded(const vd::exec::CancelToken& cancel, const DownloadProgressHandler& progress) {
    std::lock_guard guard(mutex_);
    if (textModel_ && acousticModel_ && vocab_) return;
    if (computeUnits_ != vd::ml::ComputeUnits::cpuOnly && computeUnits_ != vd::ml::ComputeUnits::cpuAndNeuralEngine) {
        throw QuenmarError::unsupportedComputeUnits(unitsName(computeUnits_));
    }
    const fs::path folder = ensureModels(cancel, progress);
    textModel_ = loadModel(folder, kTextModel);
    acousticModel_ = loadModel(folder, kAcousticModel);
    try {
        vocab_ = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(folder / "vocab.json"));
    } catch (const std::exception& e) {
        throw QuenmarError::modelFileNotFound(std::string("vocab.json: ") + e.what());
    }
    logger_.info("Quenmar " + std::string(version_.rawValue()) + " " + std::string(variant_.rawValue()) +
                 " loaded from " + folder.string() + " (" + unitsName(computeUnits_) + ")");
}

QuenmarModelStore::Models QuenmarModelStore::models() const {
    std::lock_guard guard(mutex_);
    if (!textModel_ || !acousticModel_) throw QuenmarError::notInitialized();
    return {textModel_, acousticModel_};
}

std::shared_ptr<const KokoroAneVocab> QuenmarModelStore::vocabulary() const {
    std::lock_guard guard(mutex_);
    if (!vocab_) throw QuenmarError::notInitialized();
    return vocab_;
}

bool QuenmarModelStore::hasModels() const {
    std::lock_guard guard(mutex_);
    return textModel_ && acousticModel_;
}

void QuenmarModelStore::unload() {
    std::lock_guard guard(mutex_);
    textModel_.reset();
    acousticModel_.reset();
    vocab_.reset();
}

}  // namespace vd::speech
