/*
 * Loads model folders through a replaceable loader and adjusts the encoder's configuration to its
 * precision. The installed loader is one process-wide function guarded by a mutex, and encoder
 * loads pass through the same path with extra logging on failure.
 */
#include "speech/ASR/Parakeet/Unified/UnifiedModelLoading.hpp"

#include "speech/Shared/Download/ModelFamily.hpp"

#include <mutex>

namespace vd::speech::unified {

namespace {

std::mutex& loaderLock() {
    static std::mutex lock;
    return lock;
}

ModelLoader& installedLoader() {
    // Allocated once and never deleted, so it remains usable while other statics are being
    // destroyed at exit.
    static ModelLoader& loader = *new ModelLoader;
    return loader;
}

}  // namespace

std::shared_ptr<vd::ml::Model> loadUnifiedModel(const std::filesystem::path& folder,
                                                const vd::ml::ModelConfiguration& configuration) {
    // The loader is copied under the lock but called outside it, so a slow load doesn't block
    // setModelLoaderForTesting, and a load already running keeps the loader it started with.
    ModelLoader loader;
    {
        std::lock_guard guard(loaderLock());
        loader = installedLoader();
    }
    if (loader) return loader(folder, configuration);
    return vd::ml::loadModel(folder, configuration);
}

void setModelLoaderForTesting(ModelLoader loader) {
    std::lock_guard guard(loaderLock());
    installedLoader() = std::move(loader);
}

vd::ml::ModelConfiguration encoderConfiguration(UnifiedEncoderPrecision precision,
                                                const vd::ml::ModelConfiguration& configuration) {
    if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == vd::ml::ComputeUnits::all) {
        // Starts from a default configuration, so the caller's other settings aren't carried over.
        // An fp16 encoder asking for all units keeps them.
        vd::ml::ModelConfiguration fresh;
        fresh.computeUnits = vd::ml::ComputeUnits::cpuAndNeuralEngine;
        return fresh;
    }
    return configuration;
}

std::filesystem::path defaultModelsBaseDirectory() { return ModelLocation::defaultRoot(); }

std::shared_ptr<vd::ml::Model> loadUnifiedEncoder(const std::filesystem::path& file, UnifiedEncoderPrecision precision,
                                                  const vd::ml::ModelConfiguration& configuration,
                                                  const AppLogger& logger) {
    try {
        return loadUnifiedModel(file, configuration);
    } catch (const std::exception& error) {
        if (precision == UnifiedEncoderPrecision::int8) {
            logger.error(
                std::string("int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot "
                            "build an execution plan on any compute unit even from an intact download \xE2\x80\x94 "
                            "retry with encoderPrecision: .fp16. Underlying error: ") +
                error.what());
        }
        // Rethrows the original exception with its type intact; an fp16 failure passes through
        // without a log entry.
        throw;
    }
}

}  // namespace vd::speech::unified
