/*
 * Holds the loaded models behind one mutex and hands them out as shared pointers. loadIfNeeded()
 * must run first: it sets the repository folder, on which the configuration, the models and later
 * bucket loads depend. vectorEstimator() then returns the single loaded model or picks a bucket
 * and loads it on demand, while the other model getters throw until their model is there.
 * loadModel() and readConfig() take no lock themselves and rely on the caller holding it.
 */
#include "speech/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"

#include <chrono>

#include "platform/exec/Elapsed.hpp"
#include "platform/paths/Files.hpp"
#include "speech/Shared/NumberFormat.hpp"
#include "speech/TTS/Shared/EngineModels.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3ModelFiles.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
namespace Names = ModelNames::Supertonic3;
using vd::ml::ComputeUnits;

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, ComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator, Loader loader)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      veOption_(vectorEstimator),
      loader_(engineModelLoaderOrDefault(std::move(loader))) {}

// Dereferences repoDirectory_ without a check, so the folder must be set before any call.
std::shared_ptr<vd::ml::Model> Supertonic3ModelStore::loadModel(const std::string& fileName, ComputeUnits units) const {
    auto model = loadEngineModel<Supertonic3Error>(*repoDirectory_, fileName, units, loader_);
    logger_.info("Loaded " + fileName);
    return model;
}

void Supertonic3ModelStore::readConfig() {
    const fs::path file = *repoDirectory_ / Names::configFile;
    std::error_code error;
    // A missing file, or one whose existence cannot be tested, leaves config_ as it was, without a
    // warning.
    if (!fs::exists(file, error)) return;
    try {
        const auto config = Supertonic3Config::parse(vd::paths::readFile(file));
        // Thrown inside the try so that an unusable configuration ends in the same warning as an
        // unreadable one. config_ is assigned only after this test, so rejected values never reach
        // it.
        if (const auto problem = config.problem()) throw std::runtime_error(*problem);
        config_ = config;
    } catch (const std::exception& e) {
        logger_.warning(std::string("Failed to decode tts.json (") + e.what() + "); using compile-time defaults");
    }
}

void Supertonic3ModelStore::loadIfNeeded(const vd::exec::CancelToken& cancel) {
    std::lock_guard lock(mutex_);
    if (textEncoderModel_) return;
    repoDirectory_ = Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant(), {}, cancel);
    readConfig();
    logger_.info("Loading Supertonic-3 CoreML models from " + repoDirectory_->string() + "\u2026");
    const auto started = std::chrono::steady_clock::now();
    textEncoderModel_ = loadModel(std::string(Names::textEncoderFile), computeUnits_);
    durationPredictorModel_ = loadModel(std::string(Names::durationPredictorFile), computeUnits_);
    vocoderModel_ = loadModel(std::string(Names::vocoderFile), computeUnits_);
    using Kind = Supertonic3VectorEstimator::Kind;
    // A bucketed build matches neither branch: vectorEstimatorModel_ stays null and
    // vectorEstimator() loads what it needs later.
    if (veOption_.kind == Kind::dynamic) {
        // A CPU-only request is kept; any other setting becomes CPU and GPU for these builds.
        const auto units = computeUnits_ == ComputeUnits::cpuOnly ? ComputeUnits::cpuOnly : ComputeUnits::cpuAndGPU;
        vectorEstimatorModel_ = loadModel(Names::variantFile(rawValue(veOption_.quantization), std::nullopt), units);
    } else if (veOption_.kind == Kind::fp16Dynamic) {
        vectorEstimatorModel_ = loadModel(std::string(Names::vectorEstimatorFile), computeUnits_);
    }
    logger_.info("Supertonic-3 models loaded in " + formatFixed(vd::exec::secondsSince(started), 2) + "s");
}

Supertonic3ModelStore::VectorEstimator Supertonic3ModelStore::vectorEstimator(std::int64_t latentLength) {
    std::lock_guard lock(mutex_);
    if (veOption_.kind != Supertonic3VectorEstimator::Kind::aneBucketed) {
        if (!vectorEstimatorModel_) throw Supertonic3Error::notInitialized();
        return {vectorEstimatorModel_, latentLength};
    }
    // Zero stands for no bucket found. The buckets rise, so the first one large enough is also the
    // smallest: length 200 gives 256, 512 still gives 512, and 513 finds none and throws.
    int bucket = 0;
    for (const int b : Names::aneBuckets) {
        if (b >= latentLength) {
            bucket = b;
            break;
        }
    }
    if (bucket == 0) {
        throw Supertonic3Error::inferenceFailed(
            "vector_estimator", "latent length " + std::to_string(latentLength) + " exceeds largest ANE bucket " +
                                    std::to_string(Names::aneBuckets.back()) + "; use a dynamic VectorEstimator");
    }
    if (const auto it = bucketModels_.find(bucket); it != bucketModels_.end()) return {it->second, bucket};
    // unload() empties the bucket map but keeps the folder, so a bucket can be loaded again
    // afterwards without another loadIfNeeded().
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    // The bucket builds were made for the Neural Engine; the choice is recorded.
    const auto units =
        computeUnits_ == ComputeUnits::cpuOnly ? ComputeUnits::cpuOnly : ComputeUnits::cpuAndNeuralEngine;
    // The mutex is held during the load, so other locking calls on the store wait for it. The map
    // gets its entry only after success, so a bucket that failed is tried again on the next call.
    auto model = loadModel(Names::variantFile(rawValue(veOption_.quantization), bucket), units);
    bucketModels_[bucket] = model;
    return {std::move(model), bucket};
}

namespace {

// Returns a shared pointer, so a model a caller is still using outlives unload().
std::shared_ptr<vd::ml::Model> present(const std::shared_ptr<vd::ml::Model>& model) {
    if (!model) throw Supertonic3Error::notInitialized();
    return model;
}

}  // namespace

std::shared_ptr<vd::ml::Model> Supertonic3ModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    return present(textEncoderModel_);
}

std::shared_ptr<vd::ml::Model> Supertonic3ModelStore::durationPredictor() const {
    std::lock_guard lock(mutex_);
    return present(durationPredictorModel_);
}

std::shared_ptr<vd::ml::Model> Supertonic3ModelStore::vocoder() const {
    std::lock_guard lock(mutex_);
    return present(vocoderModel_);
}

fs::path Supertonic3ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    return *repoDirectory_;
}

// Takes no lock here because repoDir() does, and one thread must not lock a std::mutex twice.
fs::path Supertonic3ModelStore::unicodeIndexerURL() const { return repoDir() / Names::unicodeIndexerFile; }

Supertonic3Config Supertonic3ModelStore::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void Supertonic3ModelStore::unload() {
    std::lock_guard lock(mutex_);
    // With the text encoder gone, the next loadIfNeeded() gets past its early return and loads
    // again.
    textEncoderModel_.reset();
    durationPredictorModel_.reset();
    vocoderModel_.reset();
    vectorEstimatorModel_.reset();
    bucketModels_.clear();
}

}  // namespace vd::speech
