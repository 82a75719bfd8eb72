/*
 * Loads and keeps the models of one size. loadIfNeeded() finds the folder and loads the encoder;
 * synthesizer() then adds one model per frame bucket from that folder as chunks ask for it. One
 * mutex guards the folder and the models, and callers get shared pointers, so a model in use
 * outlives unload().
 */
#include "speech/TTS/Lorvane/Assets/LorvaneModelStore.hpp"

#include "speech/TTS/Lorvane/Assets/LorvaneModelFiles.hpp"
#include "speech/TTS/Lorvane/Assets/LorvaneResourceDownloader.hpp"
#include "speech/TTS/Lorvane/LorvaneConstants.hpp"
#include "speech/TTS/Shared/EngineModels.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

LorvaneModelStore::LorvaneModelStore(LorvaneVariant variant, std::optional<fs::path> directory,
                                     vd::ml::ComputeUnits computeUnits, Loader loader)
    : variant_(variant),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      loader_(engineModelLoaderOrDefault(std::move(loader))) {}

// The caller holds mutex_ and has made sure that repoDirectory_ is set.
std::shared_ptr<vd::ml::Model> LorvaneModelStore::load(const std::string& file) const {
    return loadEngineModel<LorvaneError>(*repoDirectory_, file, computeUnits_, loader_);
}

void LorvaneModelStore::loadIfNeeded(const DownloadProgressHandler& progressHandler,
                                     const vd::exec::CancelToken& cancel) {
    std::lock_guard lock(mutex_);
    // The encoder marks the store as loaded and is assigned last, so a call that throws leaves the
    // next one to try again.
    if (encoder_) return;
    repoDirectory_ = LorvaneResourceDownloader::ensureModels(variant_, directory_, progressHandler, cancel);
    encoder_ = load(std::string(ModelNames::Lorvane::encoderFile));
    logger_.info("Lorvane " + std::string(lorvaneVariantName(variant_)) + " encoder loaded from " +
                 repoDirectory_->string());
}

std::shared_ptr<vd::ml::Model> LorvaneModelStore::encoder() const {
    std::lock_guard lock(mutex_);
    if (!encoder_) throw LorvaneError::notInitialized();
    return encoder_;
}

LorvaneModelStore::Synthesizer LorvaneModelStore::synthesizer(long frames) {
    int bucket = 0;
    // The lengths ascend, so the first fit is the smallest: 300 frames take 384, 1025 take 2048.
    for (const int b : LorvaneConstants::frameBuckets) {
        if (b >= frames) {
            bucket = b;
            break;
        }
    }
    if (bucket == 0) throw LorvaneError::durationOverflow(frames, LorvaneConstants::maxFrames);
    std::lock_guard lock(mutex_);
    if (const auto it = buckets_.find(bucket); it != buckets_.end()) return {it->second, bucket};
    if (!repoDirectory_) throw LorvaneError::notInitialized();
    // A load that throws leaves buckets_ unchanged, so the next request tries it again.
    auto model = load(ModelNames::Lorvane::synthesizerFile(bucket));
    buckets_[bucket] = model;
    logger_.info("Lorvane " + std::string(lorvaneVariantName(variant_)) + " synthesizer bucket f" +
                 std::to_string(bucket) + " loaded");
    return {std::move(model), bucket};
}

void LorvaneModelStore::unload() {
    std::lock_guard lock(mutex_);
    encoder_.reset();
    buckets_.clear();
}

}  // namespace vd::speech
