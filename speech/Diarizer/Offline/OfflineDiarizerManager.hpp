#pragma once

// Whole-recording speaker diarization: who spoke when in a complete
// recording (16 kHz mono samples, a sample source or an audio file).
//
// A run has two stages. Preparation segments the recording into
// overlapping windows and embeds every window's local speakers; the two run
// at once on two workers, extraction consuming windows as segmentation
// produces them, and the first failure stops both. Clustering then groups
// the embeddings into global speakers ("S1", "S2" …) and rebuilds one
// timeline.
//
// Every call blocks its calling thread; cancel the token installed on that
// thread (vd::exec::CancelScope) to stop a run, which then throws
// vd::exec::CancelledError. Models are prepared on first use and kept.
// Callers must not overlap two operations while the models are being
// prepared; once they are installed, runs may overlap, and runs that do
// embed with a speaker-embedding model each (a copy is loaded for a run
// that finds every copy taken, and kept for the next), so they run side by
// side instead of in turns on one model.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/Diarizer/Core/DiarizerTypes.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerModels.hpp"
#include "speech/Diarizer/Offline/OfflineTypes.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioSampleSource.hpp"

namespace vd::speech {

class OfflineEmbeddingExtractor;
class OfflineSpanEmbedder;
struct VBxOutput;

class OfflineDiarizerManager {
public:
    // (windows delivered so far, windows expected); called from the
    // segmentation worker's thread.
    using ProgressCallback = std::function<void(std::int64_t completed, std::int64_t total)>;
    // A span of a recording in seconds, [start, end).
    using Span = std::pair<double, double>;

    explicit OfflineDiarizerManager(OfflineDiarizerConfig config = OfflineDiarizerConfig::defaults());
    ~OfflineDiarizerManager();
    OfflineDiarizerManager(const OfflineDiarizerManager&) = delete;
    OfflineDiarizerManager& operator=(const OfflineDiarizerManager&) = delete;

    const OfflineDiarizerConfig& config() const { return config_; }

    // Asked as each filter-bank and speaker-embedding prediction of a run
    // starts: the most threads it may take (0 or less, or none: the layer's
    // own choice). For a run beside other heavy work of this process.
    using ThreadBudget = std::function<int()>;
    bool hasModels() const { return models_.has_value(); }

    // Samples at the configured rate (not resampled).
    DiarizationResult process(std::vector<float> audio, const ProgressCallback& progress = {});
    DiarizationResult process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                              const ProgressCallback& progress = {});
    // Any readable audio file, converted to the configured rate on disk;
    // the temporary file is removed whatever the outcome.
    DiarizationResult process(const std::filesystem::path& file, const ProgressCallback& progress = {});

    PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                                const ProgressCallback& progress = {});
    PreparedDiarization prepare(std::vector<float> audio, const ProgressCallback& progress = {});
    DiarizationResult cluster(const PreparedDiarization& prepared) const;

    // The two stages of prepare one after the other, for a run beside other
    // heavy work that should keep to one core while its budget says one:
    // segment at one thread, then embed with each prediction's threads as
    // BUDGET gives them. embed(segment(…)) is what prepare gives.
    struct Segmented {
        SegmentationOutput output;
        double seconds = 0;
    };
    Segmented segment(const AudioSampleSource& audioSource);
    PreparedDiarization embed(std::shared_ptr<const AudioSampleSource> audioSource, Segmented segmented,
                              double audioLoadingSeconds, const ThreadBudget& budget = {});

    // Loads the models below DIRECTORY (the package's models root when
    // absent), downloading what is missing, and warms them up. A load that
    // fails for a reason fresh files could cure deletes the diarization
    // models and loads once more; a cancelled load, offline mode or a
    // transient network failure keeps the cache and is thrown as it is.
    void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                       const std::optional<vd::ml::ModelConfiguration>& configuration = std::nullopt,
                       bool forceRedownload = false);
    // Installs models loaded elsewhere; no warm-up.
    void initialize(OfflineDiarizerModels models);

    // One embedding per span, outside any diarization run.
    std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource, const std::vector<Span>& spans);

private:
    class EmbeddingModels;
    // A speaker-embedding model held by one run until it ends.
    class EmbeddingLease;
    std::vector<std::unique_ptr<EmbeddingLease>> leaseParallelModels(const std::shared_ptr<EmbeddingModels>& models,
                                                                     OfflineEmbeddingExtractor& extractor) const;

    // Validates the configuration and prepares the models when none are
    // installed; the models the run is to use.
    OfflineDiarizerModels modelsForRun();
    // INSTALLED is the first embedding model runs take; more are loaded
    // from DIRECTORY (none: runs that overlap take turns on INSTALLED).
    void installEmbeddingModels(std::shared_ptr<vd::ml::Model> installed,
                                const std::optional<std::filesystem::path>& directory,
                                const std::optional<vd::ml::ModelConfiguration>& configuration);

    std::vector<std::vector<double>> centroidsFor(const std::vector<std::vector<double>>& trainingEmbeddings,
                                                  const VBxOutput& vbx, const std::vector<int>& initialClusters) const;
    void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
    void purgeDiarizerRepo(const std::filesystem::path& directory) const;
    OfflineDiarizerModels repairAfterFailedLoad(const std::filesystem::path& directory,
                                                const std::optional<vd::ml::ModelConfiguration>& configuration,
                                                const std::exception_ptr& firstError);

    AppLogger logger_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineDiarizerModels> models_;
    std::shared_ptr<OfflineSpanEmbedder> spanEmbedder_;
    std::shared_ptr<EmbeddingModels> embeddingModels_;
};

}  // namespace vd::speech
