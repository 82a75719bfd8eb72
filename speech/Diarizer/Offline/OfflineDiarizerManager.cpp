// The manager's entry points and its preparation stage: segmentation and
// embedding extraction on two workers joined by a window stream.

#include "speech/Diarizer/Offline/OfflineDiarizerManager.hpp"

#include <chrono>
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

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger_("OfflineDiarizer"), config_(std::move(config)) {}

OfflineDiarizerManager::~OfflineDiarizerManager() = default;

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio, const ProgressCallback& progress) {
    return cluster(prepare(std::move(audio), progress));
}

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

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds, const ProgressCallback& progress) {
    config_.validate();
    if (!models_) prepareModels();
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const OfflineDiarizerModels models = *models_;
    const OfflineDiarizerConfig config = config_;

    const auto start = Clock::now();
    const auto sampleCount = static_cast<std::int64_t>(audioSource->sampleCount());
    const std::int64_t step = config.samplesPerStep();
    const std::int64_t expectedWindows = std::max<std::int64_t>(1, (sampleCount + step - 1) / step);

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
                        if (progress) progress(chunk.chunkIndex + 1, expectedWindows);
                        return stream.yield(std::move(chunk)) == SegmentationChunkStream::YieldResult::terminated
                                   ? SegmentationChunkContinuation::stop
                                   : SegmentationChunkContinuation::proceed;
                    });
                stream.finish();
                return SegmentationDone{std::move(output), secondsSince(workerStart)};
            } catch (...) {
                stream.finish(std::current_exception());
                throw;
            }
        });
        group.spawn([&]() -> WorkerResult {
            const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
            OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda, config);
            extractor.setThreadBudget(embeddingThreadBudget_);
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
    if (!segmentation || !embeddings) {
        throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");
    }
    logger_.debug("Segmentation completed in " + formatDouble(segmentation->seconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(embeddings->embeddings.size()) + " vectors in " +
                  formatDouble(embeddings->seconds) + "s (async)");

    PreparedDiarization prepared;
    prepared.audioSource = std::move(audioSource);
    prepared.segmentation = std::move(segmentation->output);
    prepared.timedEmbeddings = std::move(embeddings->embeddings);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmentation->seconds;
    prepared.embeddingExtractionSeconds = embeddings->seconds;
    prepared.prepareWallSeconds = secondsSince(start);
    return prepared;
}

std::vector<std::vector<float>> OfflineDiarizerManager::embedSpans(const AudioSampleSource& audioSource,
                                                                   const std::vector<Span>& spans) {
    config_.validate();
    if (!models_) prepareModels();
    if (!spanEmbedder_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    return spanEmbedder_->embedSpans(audioSource, spans);
}

}  // namespace vd::speech
