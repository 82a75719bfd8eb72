/*
 * Brings one variant's files into the cache and hands out the models and token table loaded from
 * them. loadIfNeeded() comes first: it finds the folder, then loads the encoder, decoder and
 * tokenizer, and vocoder() later loads from that same folder on demand. One mutex guards the
 * loaded items and is held through downloads and loads, so a second caller waits instead of
 * loading twice. Items leave as shared pointers, which lets a running synthesis outlive unload().
 */
#include "speech/TTS/LuxTts/LuxTtsModelStore.hpp"

#include <chrono>

#include "speech/Shared/ModelSet/ModelSet.hpp"
#include "speech/Shared/NumberFormat.hpp"
#include "speech/TTS/LuxTts/LuxTtsModelFiles.hpp"
#include "speech/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "speech/TTS/LuxTts/LuxTtsTypes.hpp"
#include "speech/TTS/Shared/EngineModels.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

namespace LuxTtsResourceDownloader {
namespace {

const AppLogger& logger() {
    static const AppLogger instance("LuxTtsResourceDownloader");
    return instance;
}

fs::path defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    fs::create_directories(root);
    return root;
}

}  // namespace

fs::path ensureModels(const std::optional<fs::path>& directory, const std::string& variant,
                      const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    // A caller's directory is taken as given; the default root is created on the spot.
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const ModelSet set(luxTtsModelFamily(), root,
                       ModelSet::Naming{logger(),
                                        "LuxTTS assets found in cache at ",
                                        "Downloading LuxTTS CoreML assets (" + variant + "/) from HuggingFace\u2026",
                                        {}});
    // Presence is judged by the variant's own file list, so a cache filled for "gpu" does not
    // satisfy "ane": the shared files are found, but the encoder and decoder under "ane/" are
    // missing.
    return set.fill([&] { return ModelSet::allExist(set.folder(), ModelNames::LuxTts::requiredFiles(variant)); },
                    [&] { fetchingAs<LuxTtsError>("", cancel, [&] { set.fetch(variant, progressHandler, cancel); }); });
}

}  // namespace LuxTtsResourceDownloader

LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<vd::ml::ComputeUnits> computeUnitsOverride, Loader loader)
    : directory_(std::move(directory)),
      variant_(std::move(variant)),
      computeUnitsOverride_(computeUnitsOverride),
      loader_(engineModelLoaderOrDefault(std::move(loader))) {}

LuxTtsModelStore::~LuxTtsModelStore() = default;

vd::ml::ComputeUnits LuxTtsModelStore::encoderComputeUnits() const {
    if (computeUnitsOverride_) return *computeUnitsOverride_;
    // Used for the text encoder and the decoder alike. An override wins over the variant, and a
    // variant other than "ane" runs on CPU and GPU.
    return variant_ == "ane" ? vd::ml::ComputeUnits::cpuAndNeuralEngine : vd::ml::ComputeUnits::cpuAndGPU;
}

vd::ml::ComputeUnits LuxTtsModelStore::vocoderComputeUnits() const {
    return computeUnitsOverride_.value_or(vd::ml::ComputeUnits::cpuAndGPU);
}

// Called with mutex_ already held, and std::mutex is not recursive, so this must not lock it or
// call the public getters.
std::shared_ptr<vd::ml::Model> LuxTtsModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                                           vd::ml::ComputeUnits units) const {
    auto model = loadEngineModel<LuxTtsError>(repoDir, fileName, units, loader_);
    logger_.info("Loaded " + fileName);
    return model;
}

void LuxTtsModelStore::loadIfNeeded(const DownloadProgressHandler& progressHandler,
                                    const vd::exec::CancelToken& cancel) {
    std::lock_guard lock(mutex_);
    if (textEncoder_) return;
    const fs::path repo = LuxTtsResourceDownloader::ensureModels(directory_, variant_, progressHandler, cancel);
    // Kept apart from the models because vocoder() needs the folder later, even after unload().
    repoDirectory_ = repo;
    logger_.info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + repo.string() + "\u2026");
    // Started after ensureModels(), so the logged time leaves out any download.
    const auto started = std::chrono::steady_clock::now();
    textEncoder_ = loadModel(repo, ModelNames::LuxTts::textEncoderFile(variant_), encoderComputeUnits());
    fmDecoder_ = loadModel(repo, ModelNames::LuxTts::fmDecoderFile(variant_), encoderComputeUnits());
    tokenizer_ = std::make_shared<const LuxTtsTokenizer>(repo / ModelNames::LuxTts::tokensFile);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    logger_.info("LuxTTS models loaded in " + formatFixed(seconds, 2) + "s");
}

std::shared_ptr<vd::ml::Model> LuxTtsModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    if (!textEncoder_) throw LuxTtsError::notInitialized();
    return textEncoder_;
}

std::shared_ptr<vd::ml::Model> LuxTtsModelStore::fmDecoder() const {
    std::lock_guard lock(mutex_);
    if (!fmDecoder_) throw LuxTtsError::notInitialized();
    return fmDecoder_;
}

std::shared_ptr<const LuxTtsTokenizer> LuxTtsModelStore::tokenizer() const {
    std::lock_guard lock(mutex_);
    if (!tokenizer_) throw LuxTtsError::notInitialized();
    return tokenizer_;
}

std::shared_ptr<vd::ml::Model> LuxTtsModelStore::vocoder(int bucket) {
    std::lock_guard lock(mutex_);
    if (const auto it = vocoders_.find(bucket); it != vocoders_.end()) return it->second;
    if (!repoDirectory_) throw LuxTtsError::notInitialized();
    // The file depends on whether the bucket is 282, but the cache key is the bucket as passed:
    // 555 and 600 would load the same file into two entries.
    const std::string file(bucket == 282 ? ModelNames::LuxTts::vocoder282File : ModelNames::LuxTts::vocoder555File);
    auto model = loadModel(*repoDirectory_, file, vocoderComputeUnits());
    // Stored after the load has succeeded, so a load that throws leaves no entry and the next call
    // tries again.
    vocoders_[bucket] = model;
    return model;
}

// Drops the store's own references; a caller still holding a model keeps it alive until it lets
// go. repoDirectory_ is left set on purpose, so vocoder() can still load afterwards while the
// other getters throw notInitialized.
void LuxTtsModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoder_.reset();
    fmDecoder_.reset();
    vocoders_.clear();
    tokenizer_.reset();
}

}  // namespace vd::speech
