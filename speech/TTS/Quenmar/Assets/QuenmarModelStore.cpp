/*
 * Fetches, loads and holds the two CoreML models and the vocabulary of one version and variant.
 * loadIfNeeded has to succeed before models or vocabulary is called, as both throw until their
 * parts are set. One mutex guards the loaded parts, and it is held through the whole download and
 * load. Concurrent callers therefore load once, while the getters and unload wait for a running
 * load to finish.
 */
#include "speech/TTS/Quenmar/Assets/QuenmarModelStore.hpp"

#include "speech/TTS/Quenmar/QuenmarModelFiles.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"
#include "speech/TTS/Quenmar/QuenmarError.hpp"
#include "speech/TTS/Shared/EngineModels.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTextModel = "QuenmarText.mlmodelc";
constexpr const char* kAcousticModel = "QuenmarAcoustic.mlmodelc";

// A directory given by the caller is returned as it is, without being created here; only the
// default cache folder is made.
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

// With the default directory this call also creates the Models folder, although it only asks for a
// path.
fs::path QuenmarModelStore::repositoryDirectory() const {
    return modelsRoot(directory_) / variant_.repo(version_).folderName();
}

fs::path QuenmarModelStore::ensureModels(const vd::exec::CancelToken& cancel,
                                         const DownloadProgressHandler& progress) const {
    const fs::path root = modelsRoot(directory_);
    const ModelSet set(
        quenmarModelFamily(variant_.repo(version_)), root,
        ModelSet::Naming{.logger = logger_,
                         .downloading = "Downloading Quenmar " + std::string(version_.rawValue()) + " " +
                                        std::string(variant_.rawValue()) + " CoreML models from HuggingFace\u2026"});
    // Whole files by the cache's own rule, not names alone: a model folder
    // an interrupted download left half-filled is fetched again instead of
    // failing every later load.
    return set.fill([&] { return set.isCurrent(set.required()); },
                    [&] { fetchingAs<QuenmarError>("", cancel, [&] { set.fetch(std::nullopt, progress, cancel); }); });
}

std::shared_ptr<vd::ml::Model> QuenmarModelStore::loadModel(const fs::path& repoDir,
                                                            const std::string& fileName) const {
    const fs::path where = repoDir / fileName;
    std::error_code ec;
    // Through the error code form, a check that itself fails also reads as a missing file and does
    // not throw a filesystem error.
    if (!fs::exists(where, ec)) throw QuenmarError::modelFileNotFound(fileName);
    try {
        return vd::ml::loadModel(where, ModelSet::on(computeUnits_));
    } catch (const std::exception& e) {
        // Whatever the loader throws is reported under the file's name, with the original message
        // kept as the detail.
        throw QuenmarError::corruptedModel(fileName, e.what());
    }
}

void QuenmarModelStore::loadIfNeeded(const vd::exec::CancelToken& cancel, const DownloadProgressHandler& progress) {
    std::lock_guard guard(mutex_);
    // All three parts must be present to skip the work, so a load that failed halfway is run again
    // in full by the next call.
    if (textModel_ && acousticModel_ && vocab_) return;
    // Tested before ensureModels, so an unsupported setting fails without downloading anything.
    if (computeUnits_ != vd::ml::ComputeUnits::cpuOnly && computeUnits_ != vd::ml::ComputeUnits::cpuAndNeuralEngine) {
        throw QuenmarError::unsupportedComputeUnits(vd::ml::computeUnitsName(computeUnits_));
    }
    const fs::path folder = ensureModels(cancel, progress);
    // Members are set one at a time: if the acoustic model throws, the text model stays set, and
    // models still reports not initialised.
    textModel_ = loadModel(folder, kTextModel);
    acousticModel_ = loadModel(folder, kAcousticModel);
    try {
        vocab_ = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(folder / "vocab.json"));
    } catch (const std::exception& e) {
        // A vocabulary that is present but cannot be parsed gets this same error; the appended
        // message tells the cases apart.
        throw QuenmarError::modelFileNotFound(std::string("vocab.json: ") + e.what());
    }
    logger_.info("Quenmar " + std::string(version_.rawValue()) + " " + std::string(variant_.rawValue()) +
                 " loaded from " + folder.string() + " (" + vd::ml::computeUnitsName(computeUnits_) + ")");
}

QuenmarModelStore::Models QuenmarModelStore::models() const {
    std::lock_guard guard(mutex_);
    if (!textModel_ || !acousticModel_) throw QuenmarError::notInitialized();
    return {textModel_, acousticModel_};
}

// Checked apart from the models: after a load that failed at the vocabulary, hasModels is true
// while this still throws.
std::shared_ptr<const KokoroAneVocab> QuenmarModelStore::vocabulary() const {
    std::lock_guard guard(mutex_);
    if (!vocab_) throw QuenmarError::notInitialized();
    return vocab_;
}

bool QuenmarModelStore::hasModels() const {
    std::lock_guard guard(mutex_);
    return textModel_ && acousticModel_;
}

// Drops only the store's own references, so a vocabulary handed out earlier lives on with its
// holder. The files stay on disk, and loadIfNeeded can load them again.
void QuenmarModelStore::unload() {
    std::lock_guard guard(mutex_);
    textModel_.reset();
    acousticModel_.reset();
    vocab_.reset();
}

}  // namespace vd::speech
