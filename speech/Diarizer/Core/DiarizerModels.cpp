/*
 * Locates, fetches and loads the segmentation and embedding models as one pair. The hub overloads
 * of load and downloadIfNeeded all end in download, which resolves the folder, lets ModelSet do
 * the work and times it; the ModelPaths overload goes straight to the model layer instead. File
 * lists and the model family are built on first use and shared for the life of the program.
 */
#include "speech/Diarizer/Core/DiarizerModels.hpp"

#include <chrono>
#include <cstdlib>

#include "speech/Diarizer/Core/DiarizerError.hpp"
#include "platform/exec/Elapsed.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

namespace {

// Created on first use and never destroyed, so logging still works while other static objects are
// torn down at exit.
const AppLogger& modelsLogger() {
    static const AppLogger* instance = new AppLogger("DiarizerModels");
    return *instance;
}

}  // namespace

const std::set<std::string>& DiarizerModels::requiredModelNames() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& names = *new const std::set<std::string>(ModelNames::nameSet({segmentationFile, embeddingFile}));
    return names;
}

// The set is never destroyed, so the returned reference stays valid even during shutdown.
const ModelNames::NameSet& ModelNames::OfflineDiarizer::requiredModels() {
    static const auto& names = *new const NameSet(
        nameSet({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters}));
    return names;
}

const ModelFamily& DiarizerModels::family() {
    // The static initializer runs once, even with concurrent first callers, so the family is added
    // a single time.
    static const ModelFamily& family = ModelFamilies::add({
        .name = "Speaker diarization",
        .repo = Repo::diarizer,
        .requiredFiles =
            [](ModelFamily::VariantText variant) {
                // Only the exact text "offline" selects the offline files; an absent or different
                // variant gets the online pair.
                return variant && *variant == "offline" ? ModelNames::OfflineDiarizer::requiredModels()
                                                        : requiredModelNames();
            },
    });
    return family;
}

fs::path DiarizerModels::defaultModelsDirectory() { return ModelLocation{family()}.folder(); }

vd::ml::ModelConfiguration DiarizerModels::defaultConfiguration() {
    vd::ml::ModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    // Only the presence of CI counts, not its value: CI=false also leaves out the GPU.
    configuration.computeUnits =
        std::getenv("CI") != nullptr ? vd::ml::ComputeUnits::cpuAndNeuralEngine : vd::ml::ComputeUnits::all;
    return configuration;
}

DiarizerModels DiarizerModels::download(const std::optional<fs::path>& to,
                                        const std::optional<vd::ml::ModelConfiguration>& configuration,
                                        const DownloadProgressHandler& progressHandler,
                                        const vd::exec::CancelToken& cancel) {
    modelsLogger().info("Checking for diarizer models...");
    // The clock starts before any download, so compilationDuration, and the timings later built
    // from it, include time spent fetching files.
    const auto start = std::chrono::steady_clock::now();
    const fs::path folder = to.value_or(defaultModelsDirectory());
    // Only the compute units are taken from the configuration here, whereas the ModelPaths
    // overload passes on the whole of it.
    const auto computeUnits = configuration.value_or(defaultConfiguration()).computeUnits;
    // Loaded in the set's order: segmentation first.
    const auto loaded = ModelSet::holding(family(), folder)
                            .loadModels({std::string(segmentationFile), std::string(embeddingFile)}, computeUnits,
                                        std::nullopt, progressHandler, cancel,
                                        [](const std::string&) { return DiarizerError::modelDownloadFailed(); });
    // The indexes follow the order of the names requested above; reordering that list without
    // changing them would swap the two models.
    return {loaded[0], loaded[1], vd::exec::secondsSince(start)};
}

// May download missing files, because it goes through download; use the ModelPaths overload to
// stay with local folders.
DiarizerModels DiarizerModels::load(const std::optional<fs::path>& from,
                                    const std::optional<vd::ml::ModelConfiguration>& configuration,
                                    const DownloadProgressHandler& progressHandler,
                                    const vd::exec::CancelToken& cancel) {
    return download(from.value_or(defaultModelsDirectory()), configuration, progressHandler, cancel);
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<fs::path>& to,
                                                const std::optional<vd::ml::ModelConfiguration>& configuration,
                                                const DownloadProgressHandler& progressHandler,
                                                const vd::exec::CancelToken& cancel) {
    // No check is needed here, since download itself fetches only what is missing.
    return download(to, configuration, progressHandler, cancel);
}

DiarizerModels DiarizerModels::load(const ModelPaths& paths,
                                    const std::optional<vd::ml::ModelConfiguration>& configuration) {
    modelsLogger().info("Loading predownloaded models");
    const auto resolved = configuration.value_or(defaultConfiguration());
    const auto start = std::chrono::steady_clock::now();
    // Either load may throw, in which case no half-filled pair reaches the caller.
    auto segmentation = vd::ml::loadModel(paths.segmentationPath, resolved);
    auto embedding = vd::ml::loadModel(paths.embeddingPath, resolved);
    return {std::move(segmentation), std::move(embedding), vd::exec::secondsSince(start)};
}

}  // namespace vd::speech
