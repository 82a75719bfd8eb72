// How the manager obtains its models: load, one purge-and-reload repair of
// a damaged cache, installation and a warm-up run of each model.

#include <chrono>
#include <cstdio>

#include "platform/text/CFormat.hpp"
#include "platform/exec/CancelToken.hpp"
#include "speech/Diarizer/Core/DiarizerModels.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "speech/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"
#include "speech/Diarizer/Offline/OfflineSpanEmbedder.hpp"
#include "speech/Diarizer/Offline/PLDATransform.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/Shared/Download/Repo.hpp"
#include "speech/Shared/Download/RetryPolicy.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"
#include "speech/Shared/ZeroCopyFeatureProvider.hpp"

namespace fs = std::filesystem;

namespace vd::speech {

namespace {

using Clock = std::chrono::steady_clock;

// Rethrows the stored error to learn its type: a CancelledError settles the matter, and anything
// else is left to RetryPolicy to judge. ERROR must hold an exception, since rethrowing an empty
// pointer is undefined.
bool isCancelled(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const vd::exec::CancelledError&) {
        return true;
    } catch (...) {
        return RetryPolicy::isCancellation(error);
    }
}

}  // namespace

// Makes MODELS the ones later runs use and builds the span embedder from them. The embedding
// models are installed without a directory, so overlapping runs cannot load copies of their own;
// prepareModels() installs them again with one. The last use moves MODELS away, so anything added
// here that reads them belongs before it.
void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    models_ = models;
    installEmbeddingModels(models.embeddingModel, std::nullopt, std::nullopt);
    spanEmbedder_ = std::make_shared<OfflineSpanEmbedder>(std::move(models), config_);
    logger_.info("Offline diarizer models initialized");
}

// Removes only the folder of the diarizer's model family below DIRECTORY, not DIRECTORY itself.
// The status is read without following links, so a dangling link still counts as present and is
// removed. A removal that fails throws, which both callers log before they go on to load.
void OfflineDiarizerManager::purgeDiarizerRepo(const fs::path& directory) const {
    const fs::path target = ModelLocation{DiarizerModels::family(), directory}.folder();
    std::error_code error;
    if (!fs::exists(fs::symlink_status(target, error))) return;
    fs::remove_all(target);
}

// Ends in one of three ways: models from a second load, the first error rethrown with the cache
// untouched, or the second load's error. There is one repair and no loop, so a load that keeps
// failing reaches the caller after two tries. FIRSTERROR must hold an exception.
OfflineDiarizerModels OfflineDiarizerManager::repairAfterFailedLoad(
    const fs::path& directory, const std::optional<vd::ml::ModelConfiguration>& configuration,
    const std::exception_ptr& firstError) {
    // Only a load that fresh files could cure repairs the cache: a cancelled
    // load, offline mode or a passing network failure leaves the (possibly
    // half-downloaded, resumable) models where they are.
    if (isCancelled(firstError) || vd::exec::currentIsCancelled() || ModelHub::offlineMode() ||
        RetryPolicy::isRetryable(firstError)) {
        logger_.info("Offline diarizer model load stopped; keeping the model cache: " +
                     localizedDescription(firstError));
        // Rethrown as it was caught, so the caller can still tell a cancellation or a network
        // failure by its type.
        std::rethrow_exception(firstError);
    }
    logger_.error("Initial offline diarizer model load failed: " + localizedDescription(firstError));
    logger_.info("Attempting fallback download and compilation");
    try {
        // A purge that fails does not end the repair: the second load still runs, on whatever is
        // left in the folder.
        purgeDiarizerRepo(directory);
    } catch (const std::exception& e) {
        logger_.warning(std::string("Failed to remove cached diarizer repo before fallback: ") + e.what());
    }
    try {
        OfflineDiarizerModels models = OfflineDiarizerModels::load(directory, configuration);
        logger_.info("Fallback download + compile completed in " +
                     vd::text::formatC("%.2f", models.compilationDuration) + "s at " + directory.string());
        return models;
    } catch (const std::exception& e) {
        logger_.error(std::string("Fallback offline diarizer model load failed: ") + e.what());
        throw;
    }
}

// Loads the models, repairs the cache once if that fails, then installs and warms them up. The
// members change only after a load has succeeded, so a failed forced reload leaves the manager
// with the models it had before.
void OfflineDiarizerManager::prepareModels(const std::optional<fs::path>& directory,
                                           const std::optional<vd::ml::ModelConfiguration>& configuration,
                                           bool forceRedownload) {
    // Models already in place win over the arguments: another directory or configuration has no
    // effect unless the reload is forced.
    if (!forceRedownload && models_) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    fs::path resolved =
        fs::absolute(directory.value_or(OfflineDiarizerModels::defaultModelsDirectory())).lexically_normal();
    // A trailing separator survives normalization as an empty file name: "/data/models/" becomes
    // "/data/models" here, while the root "/" stays as it is.
    if (!resolved.has_filename() && resolved.has_parent_path() && resolved != resolved.root_path()) {
        resolved = resolved.parent_path();
    }
    if (forceRedownload) {
        try {
            purgeDiarizerRepo(resolved);
        } catch (const std::exception& e) {
            logger_.warning(std::string("Failed to purge diarizer cache during forced reload: ") + e.what());
        }
    }
    std::optional<OfflineDiarizerModels> models;
    std::exception_ptr firstError;
    try {
        models = OfflineDiarizerModels::load(resolved, configuration);
    } catch (...) {
        // Catches everything, cancellation included, because the repair step sorts the errors and
        // rethrows those it must not act on.
        firstError = std::current_exception();
    }
    // Noted before the repair fills MODELS; the repair logs its own success, so the last line here
    // is logged only for a plain load.
    const bool repaired = !models;
    if (repaired) models = repairAfterFailedLoad(resolved, configuration, firstError);
    initialize(*models);
    // A run beside another loads its own copy of the embedding model from
    // where these came.
    installEmbeddingModels(models->embeddingModel, resolved, configuration);
    prewarmModelsIfNeeded(*models);
    if (!repaired) logger_.info("Offline diarizer models loaded from " + resolved.string());
}

// Runs both stages once on made-up input, so the cost of a first prediction falls here and not in
// a run. The two blocks stand apart: a failure in one is logged at debug level, the other is still
// tried, and preparation goes on.
void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
    const std::int64_t window = config_.samplesPerWindow();
    auto start = Clock::now();
    try {
        vd::ml::MultiArray silence({1, 1, window}, vd::ml::DataType::float32);
        models.segmentationModel->predict(ZeroCopyDiarizerFeatureProvider({{"audio", vd::ml::FeatureValue(silence)}}),
                                          vd::ml::PredictionOptions());
        logger_.debug("Segmentation model prewarmed in " +
                      vd::text::formatC("%.3f", std::chrono::duration<double>(Clock::now() - start).count()) + "s");
    } catch (const std::exception& e) {
        logger_.debug(std::string("Segmentation prewarm skipped: ") + e.what());
    }
    start = Clock::now();
    try {
        const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
        const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda, config_);
        SegmentationOutput synthetic;
        // The smallest segmentation that passes through the whole embedding stack: one window with
        // one frame and one speaker, and that single cell set.
        LocalSpeakerActivity activity(1, 1);
        activity.set(0, 0);
        synthetic.activity = {activity};
        synthetic.numChunks = 1;
        synthetic.numFrames = 1;
        synthetic.numSpeakers = 1;
        synthetic.chunkOffsets = {0.0};
        // The one frame lasts as long as the window, 10 seconds by default. The floor keeps the
        // duration above zero for a configuration that has not been validated yet.
        synthetic.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
        // A negative window is raised to 0 first, since the cast to an unsigned size would turn it
        // into a huge length.
        extractor.extractEmbeddings(
            std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(window, 0)), 0.0f), synthetic);
        logger_.debug("Embedding stack prewarmed in " +
                      vd::text::formatC("%.3f", std::chrono::duration<double>(Clock::now() - start).count()) + "s");
    } catch (const std::exception& e) {
        logger_.debug(std::string("Embedding prewarm skipped: ") + e.what());
    }
}

}  // namespace vd::speech
