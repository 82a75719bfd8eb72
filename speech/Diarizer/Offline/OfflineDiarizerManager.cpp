// The manager's entry points and its preparation stage: segmentation and
// embedding extraction on two workers joined by a window stream.

#include "speech/Diarizer/Offline/OfflineDiarizerManager.hpp"

#include <chrono>
#include <mutex>
#include <tuple>
#include <variant>

#include "platform/exec/Elapsed.hpp"
#include "platform/exec/TaskGroup.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"
#include "speech/Diarizer/Offline/OfflineSegmentationProcessor.hpp"
#include "speech/Diarizer/Offline/OfflineSpanEmbedder.hpp"
#include "speech/Diarizer/Offline/PLDATransform.hpp"
#include "speech/Diarizer/Offline/SegmentationChunkStream.hpp"
#include "speech/Shared/AudioSourceFactory.hpp"
#include "speech/Shared/NumberFormat.hpp"

namespace vd::speech {

namespace {

using Clock = std::chrono::steady_clock;

// What each of the two workers hands back, with its own running time. The distinct types let the
// collecting loop tell the results apart whichever worker ends first.
struct SegmentationDone {
    SegmentationOutput output;
    double seconds = 0;
};
struct EmbeddingsDone {
    std::vector<TimedEmbedding> embeddings;
    double seconds = 0;
};
using WorkerResult = std::variant<SegmentationDone, EmbeddingsDone>;

using vd::exec::secondsSince;

}  // namespace

// The speaker-embedding models no run holds. A model object runs one
// prediction at a time, so runs that overlap each take one of their own.
class OfflineDiarizerManager::EmbeddingModels {
public:
    EmbeddingModels(std::shared_ptr<vd::ml::Model> installed, std::optional<std::filesystem::path> directory,
                    std::optional<vd::ml::ModelConfiguration> configuration)
        : installed_(std::move(installed)),
          directory_(std::move(directory)),
          configuration_(std::move(configuration)),
          idle_{installed_} {}

    // The installed model where it predicts side by side (one copy of its
    // weights serves every run and every parallel prediction); else an
    // idle model, else a copy loaded from the directory; else (models
    // handed in, or a copy that does not load) the installed one, which
    // the runs then take turns on. Second: whether it goes back.
    std::pair<std::shared_ptr<vd::ml::Model>, bool> take(const AppLogger& logger) {
        // The idle list is left alone here: one object serves all runs at once, so nothing is
        // taken out and nothing has to come back.
        if (installed_->predictsConcurrently()) return {installed_, false};
        {
            // The lock covers the list only. A load further down can take long, and holding the
            // lock through it would block other runs that take or return a model.
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto model = std::move(idle_.back());
                idle_.pop_back();
                return {std::move(model), true};
            }
        }
        if (directory_) {
            try {
                // A loaded copy is marked for return, so it joins the idle list after its run and
                // later runs reuse it. The pool thus grows to the largest number of models in use
                // at one time.
                return {OfflineDiarizerModels::loadEmbeddingModel(*directory_, configuration_), true};
            } catch (const vd::exec::CancelledError&) {
                // Cancellation must end the run; treated like a failed load, it would let the run
                // go on with the shared model.
                throw;
            } catch (const std::exception& e) {
                logger.warning(std::string("Another embedding model did not load; sharing the first: ") + e.what());
            }
        }
        // Not to be given back: another lease may hold this model and return it, and a second
        // entry in the list would let two runs each take it for their own.
        return {installed_, false};
    }

    void giveBack(std::shared_ptr<vd::ml::Model> model) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(model));
    }

private:
    // Declared before the idle list because members are initialized in declaration order and the
    // list starts out with this model in it.
    const std::shared_ptr<vd::ml::Model> installed_;
    const std::optional<std::filesystem::path> directory_;
    const std::optional<vd::ml::ModelConfiguration> configuration_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<vd::ml::Model>> idle_;
};

// Holds one embedding model for as long as it lives and gives it back when destroyed, also when
// the run ends by an exception. It shares ownership of the pool, so a model returns to the pool it
// came from even if the manager has installed another one since.
class OfflineDiarizerManager::EmbeddingLease {
public:
    EmbeddingLease(std::shared_ptr<EmbeddingModels> models, const AppLogger& logger) : models_(std::move(models)) {
        // If this throws, the destructor does not run, and there is no model to return either.
        std::tie(model_, returned_) = models_->take(logger);
    }
    ~EmbeddingLease() {
        if (returned_) models_->giveBack(std::move(model_));
    }
    // A copy would give the same model back twice, and two later runs could then predict on it at
    // once.
    EmbeddingLease(const EmbeddingLease&) = delete;
    EmbeddingLease& operator=(const EmbeddingLease&) = delete;
    const std::shared_ptr<vd::ml::Model>& model() const { return model_; }
    // Whether its predictions keep clear of other runs': a model of its
    // own, or one that predicts side by side.
    bool own() const { return returned_ || model_->predictsConcurrently(); }

private:
    std::shared_ptr<EmbeddingModels> models_;
    std::shared_ptr<vd::ml::Model> model_;
    bool returned_ = false;
};

// As many more models as a large prediction would take threads, each
// predicting at one thread; the leases, which give them back.
std::vector<std::unique_ptr<OfflineDiarizerManager::EmbeddingLease>> OfflineDiarizerManager::leaseParallelModels(
    const std::shared_ptr<EmbeddingModels>& models, OfflineEmbeddingExtractor& extractor) const {
    std::vector<std::unique_ptr<EmbeddingLease>> more;
    std::vector<std::shared_ptr<vd::ml::Model>> parallel;
    // Starts at 1 because the caller already holds one model: with 8 threads up to 7 more are
    // leased.
    for (int i = 1; i < vd::ml::intraOpThreadCount(); ++i) {
        auto lease = std::make_unique<EmbeddingLease>(models, logger_);
        // A lease that is not its own got the shared installed model, which would only take turns
        // with other users, so the search ends there. For a model that predicts side by side every
        // lease counts as its own, and the same object is listed several times.
        if (!lease->own()) break;
        parallel.push_back(lease->model());
        more.push_back(std::move(lease));
    }
    extractor.setParallelModels(std::move(parallel));
    // The caller must keep these until extraction is over; dropping them earlier would let another
    // run take models that are still predicting.
    return more;
}

// Puts a new pool in place and leaves the old one untouched: runs under way hold it through their
// own pointers, and it goes away with the last of them.
void OfflineDiarizerManager::installEmbeddingModels(std::shared_ptr<vd::ml::Model> installed,
                                                    const std::optional<std::filesystem::path>& directory,
                                                    const std::optional<vd::ml::ModelConfiguration>& configuration) {
    embeddingModels_ = std::make_shared<EmbeddingModels>(std::move(installed), directory, configuration);
}

// The first step of a run. The configuration is checked before anything is loaded, so a bad
// setting does not cost a model download. The models are returned as a copy, so an initialize() in
// the meantime does not replace them under the run.
OfflineDiarizerModels OfflineDiarizerManager::modelsForRun() {
    config_.validate();
    if (!models_) prepareModels();
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    return *models_;
}

// Neither loads models nor checks the configuration; both wait for the first run or an explicit
// preparation.
OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger_("OfflineDiarizer"), config_(std::move(config)) {}

OfflineDiarizerManager::~OfflineDiarizerManager() = default;

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio, const ProgressCallback& progress) {
    return cluster(prepare(std::move(audio), progress));
}

// Preparation followed by clustering. The loading time is not measured or used here, just carried
// along into the prepared result.
DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds, const ProgressCallback& progress) {
    return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progress));
}

DiarizationResult OfflineDiarizerManager::process(const std::filesystem::path& file, const ProgressCallback& progress) {
    // Checked before the file is converted: a bad rate or window would
    // otherwise convert the whole recording first, at whatever rate.
    config_.validate();
    AudioSourceFactory::Result loaded =
        AudioSourceFactory().makeDiskBackedSource(file, static_cast<int>(config_.segmentation.sampleRate));
    auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(loaded.source));
    try {
        DiarizationResult result = process(source, loaded.loadDuration, progress);
        // Cleaned up on both ways out, and not before process() has returned, because the prepared
        // result that clustering works on still refers to the source.
        source->cleanup();
        return result;
    } catch (...) {
        source->cleanup();
        throw;
    }
}

PreparedDiarization OfflineDiarizerManager::prepare(std::vector<float> audio, const ProgressCallback& progress) {
    return prepare(std::make_shared<ArrayAudioSampleSource>(std::move(audio)), 0.0, progress);
}

// Runs segmentation and embedding extraction side by side: the first worker puts each window on
// the stream as it is ready, the second reads from it, and this thread collects both results. A
// failure in either one cancels the other and is rethrown.
PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds, const ProgressCallback& progress) {
    const OfflineDiarizerModels models = modelsForRun();
    // Configuration and pool are copied before the workers start, so both work with the same
    // settings and pool even if the members are replaced meanwhile.
    const OfflineDiarizerConfig config = config_;
    const std::shared_ptr<EmbeddingModels> embeddingModels = embeddingModels_;

    const auto start = Clock::now();
    const auto sampleCount = static_cast<std::int64_t>(audioSource->sampleCount());
    const std::int64_t step = config.samplesPerStep();
    // Division rounded up: 100000 samples with a hop of 32000 give (100000 + 31999) / 32000 = 4.
    // Empty audio would give 0 and is raised to 1, so the total given to the progress callback is
    // never zero.
    const std::int64_t expectedWindows = std::max<std::int64_t>(1, (sampleCount + step - 1) / step);

    // The workers capture these by reference, so they are declared outside the group's block and
    // outlive it.
    SegmentationChunkStream stream;
    std::optional<SegmentationDone> segmentation;
    std::optional<EmbeddingsDone> embeddings;
    {
        vd::exec::TaskGroup<WorkerResult> group;
        group.spawn([&]() -> WorkerResult {
            const auto workerStart = Clock::now();
            // Segmentation runs beside the embeddings and is the lighter
            // of the two by far (its recurrent layers step frame by frame,
            // which more threads barely speed up): one thread, so the
            // embedding model's convolutions keep the other cores instead
            // of both taking turns on all of them.
            try {
                const vd::ml::ThreadLimit oneThread(1);
                const OfflineSegmentationProcessor processor;
                SegmentationOutput output =
                    processor.process(*audioSource, *models.segmentationModel, config, [&](SegmentationChunk chunk) {
                        // Called from within the segmentation worker. It counts segmented windows,
                        // so embeddings may still be in the making when the last one is reported.
                        if (progress) progress(chunk.chunkIndex + 1, expectedWindows);
                        // A stream that no longer takes windows stops segmentation early, since
                        // further windows would have no reader.
                        return stream.yield(std::move(chunk)) == SegmentationChunkStream::YieldResult::terminated
                                   ? SegmentationChunkContinuation::stop
                                   : SegmentationChunkContinuation::proceed;
                    });
                stream.finish();
                return SegmentationDone{std::move(output), secondsSince(workerStart)};
            } catch (...) {
                // The error goes both ways: through the stream to the worker reading it, and by
                // the rethrow to the group.
                stream.finish(std::current_exception());
                throw;
            }
        });
        group.spawn([&]() -> WorkerResult {
            const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
            const EmbeddingLease embedding(embeddingModels, logger_);
            OfflineEmbeddingExtractor extractor(models.fbankModel, embedding.model(), plda, config);
            const auto more = leaseParallelModels(embeddingModels, extractor);
            // Started after the leases, so loading extra model copies is not counted. Time spent
            // waiting for windows is, so the two workers' seconds overlap and may add up to more
            // than the wall time.
            const auto workerStart = Clock::now();
            auto list = extractor.extractEmbeddings(*audioSource, stream);
            return EmbeddingsDone{std::move(list), secondsSince(workerStart)};
        });
        try {
            while (group.inFlight() > 0) {
                WorkerResult result = group.next();
                if (auto* s = std::get_if<SegmentationDone>(&result)) segmentation = std::move(*s);
                if (auto* e = std::get_if<EmbeddingsDone>(&result)) embeddings = std::move(*e);
            }
        } catch (...) {
            // The first failure stops the other worker; leaving the group
            // waits for it.
            group.token().cancel();
            stream.finish(std::current_exception());
            throw;
        }
    }
    // Both are dereferenced below, so a missing one has to end the run here.
    if (!segmentation || !embeddings) {
        throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");
    }
    logger_.debug("Segmentation completed in " + formatDouble(segmentation->seconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(embeddings->embeddings.size()) + " vectors in " +
                  formatDouble(embeddings->seconds) + "s (async)");

    PreparedDiarization prepared;
    // Moved only now that the group is gone, because both workers read the source through this
    // very pointer.
    prepared.audioSource = std::move(audioSource);
    prepared.segmentation = std::move(segmentation->output);
    prepared.timedEmbeddings = std::move(embeddings->embeddings);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmentation->seconds;
    prepared.embeddingExtractionSeconds = embeddings->seconds;
    // Counted from after the models were obtained, so a first run's load or download is not part
    // of it.
    prepared.prepareWallSeconds = secondsSince(start);
    return prepared;
}

// The first half of a preparation done in two separate steps; its result goes to embed(). As in
// prepare(), segmentation is held to one thread, here for the calling thread until the method
// returns.
OfflineDiarizerManager::Segmented OfflineDiarizerManager::segment(const AudioSampleSource& audioSource) {
    const OfflineDiarizerModels models = modelsForRun();
    const auto start = Clock::now();
    const vd::ml::ThreadLimit oneThread(1);
    Segmented segmented;
    segmented.output = OfflineSegmentationProcessor().process(audioSource, *models.segmentationModel, config_);
    segmented.seconds = secondsSince(start);
    logger_.debug("Segmentation completed in " + formatDouble(segmented.seconds) + "s");
    return segmented;
}

// The second half: takes what segment() returned and must be given the same audio, since the
// windows refer to positions in it. The models come from the same pool as in prepare(), so these
// runs can overlap with others.
PreparedDiarization OfflineDiarizerManager::embed(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  Segmented segmented, double audioLoadingSeconds,
                                                  const ThreadBudget& budget) {
    const OfflineDiarizerModels models = modelsForRun();
    const auto start = Clock::now();
    std::vector<TimedEmbedding> embeddings;
    {
        const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
        const EmbeddingLease embedding(embeddingModels_, logger_);
        OfflineEmbeddingExtractor extractor(models.fbankModel, embedding.model(), plda, config_);
        extractor.setThreadBudget(budget);
        // One at a time while the budget gives one thread, all of them
        // once the work beside ends.
        const auto more = leaseParallelModels(embeddingModels_, extractor);
        embeddings = extractor.extractEmbeddings(*audioSource, segmented.output);
    }
    // Read after the block has closed, when the models are back in the pool. Unlike in prepare(),
    // the clock started before the leases, so loading extra copies counts.
    const double seconds = secondsSince(start);
    logger_.debug("Embedding extraction produced " + std::to_string(embeddings.size()) + " vectors in " +
                  formatDouble(seconds) + "s");

    PreparedDiarization prepared;
    prepared.audioSource = std::move(audioSource);
    prepared.segmentation = std::move(segmented.output);
    prepared.timedEmbeddings = std::move(embeddings);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmented.seconds;
    prepared.embeddingExtractionSeconds = seconds;
    // The halves ran one after the other, so their times add up: 4 s and 10 s make 14 s. Whatever
    // the caller did between them is left out.
    prepared.prepareWallSeconds = segmented.seconds + seconds;
    return prepared;
}

// Works without segmentation or clustering, and takes no lease: the span embedder built by
// initialize() does the work, with the configuration it was given then.
std::vector<std::vector<float>> OfflineDiarizerManager::embedSpans(const AudioSampleSource& audioSource,
                                                                   const std::vector<Span>& spans) {
    config_.validate();
    if (!models_) prepareModels();
    // Tests the embedder and not the models, because initialize() stores the models first: if
    // building the embedder threw, the models would be set without it.
    if (!spanEmbedder_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    return spanEmbedder_->embedSpans(audioSource, spans);
}

}  // namespace vd::speech
