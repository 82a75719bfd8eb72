/*
 * Turns a span of audio into timed speaker segments by walking it in fixed hops: the geometry
 * helper sets window and hop, each window goes through processChunkWithSpeakerTracking, and the
 * results are joined in time order. Models must be installed by initialize before embedding or
 * diarizing, as both refuse to run without them. The speaker database is shared between calls, so
 * a speaker found in one chunk or call can be matched in later ones.
 */
#include "speech/Diarizer/Core/DiarizerManager.hpp"

#include <cmath>
#include <limits>

#include "speech/Diarizer/Core/DiarizerError.hpp"
#include "platform/exec/Elapsed.hpp"

namespace vd::speech {

namespace {

struct ChunkGeometry {
    std::int64_t chunkSize = 0;
    std::int64_t step = 0;
};

// Chunk length and hop in samples. Durations count in whole seconds
// (halves away from zero). A geometry without a positive chunk and step
// would never advance through the audio, so it is refused.
ChunkGeometry chunkGeometry(const DiarizerConfig& config, int sampleRate) {
    // Each duration is rounded before scaling, so the hop is a whole number of seconds: at 16000
    // Hz, a 10 s chunk with 2.5 s overlap rounds to 10 and 3, giving a chunk of 160000 and a step
    // of 112000 samples.
    const double chunk = static_cast<double>(sampleRate) * std::round(static_cast<double>(config.chunkDuration));
    const double overlap = static_cast<double>(sampleRate) * std::round(static_cast<double>(config.chunkOverlap));
    const double step = chunk - overlap;
    constexpr double limit = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    // The negated range tests also refuse NaN, for which each comparison is false. The upper limit
    // keeps the casts to integer below in range.
    if (!(chunk >= 1 && chunk <= limit) || !(step >= 1 && step <= limit)) {
        throw DiarizerError::processingFailed(
            "Invalid chunk geometry: the chunk duration must round to at least 1 second, the overlap must be "
            "shorter than the chunk, and the sample rate must be positive");
    }
    return {static_cast<std::int64_t>(chunk), static_cast<std::int64_t>(step)};
}

}  // namespace

DiarizerManager::DiarizerManager(const DiarizerConfig& config)
    : speakerManager(SpeakerManager::Config{.speakerThreshold = config.clusteringThreshold * 1.2f,
                                            .embeddingThreshold = config.clusteringThreshold * 0.8f,
                                            .minSpeechDuration = config.minSpeechDuration,
                                            .minEmbeddingUpdateDuration = config.minEmbeddingUpdateDuration}),
      logger_("Diarizer"),
      config_(config) {}

std::shared_ptr<vd::ml::Model> DiarizerManager::segmentationModel() const {
    return models_ ? models_->segmentationModel : nullptr;
}

void DiarizerManager::initialize(DiarizerModels models) {
    logger_.info("Initializing diarization system");
    // The extractor is built before the move below, which would empty the embedding model pointer
    // it reads. If building it throws, the earlier extractor and models stay installed.
    embeddingExtractor = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = std::move(models);
}

void DiarizerManager::cleanup() {
    // Without models both embedding and diarization throw notInitialized, even though the
    // extractor still exists.
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
    return AudioValidation::validateAudio(samples);
}

bool DiarizerManager::validateEmbedding(std::span<const float> embedding) const {
    return AudioValidation::validateEmbedding(embedding);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
    // Both are tested because they can differ: the extractor survives cleanup, and callers may
    // replace it, even with null.
    if (!embeddingExtractor || !models_) throw DiarizerError::notInitialized();
    const auto* output = models_->segmentationModel->description().output(SegmentationProcessor::outputName);
    // The size test must precede the index into dimension 1, the frame count. Refusing values
    // below 1 also stops a negative dimension from becoming a huge unsigned size.
    if (!output || !output->shape || output->shape->size() < 2 || (*output->shape)[1] < 1) {
        throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
    }
    const auto frames = static_cast<std::size_t>((*output->shape)[1]);
    // One mask of ones, one value per output frame, marks the whole clip as a single speaker's
    // speech; a declared shape of 1 x 500 x 7 gives 500 ones.
    auto embeddings = embeddingExtractor->getEmbeddings(samples, {std::vector<float>(frames, 1.0f)}, 10.0f);
    if (embeddings.empty()) throw DiarizerError::embeddingExtractionFailed();
    return std::move(embeddings.front());
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, int sampleRate,
                                                              double atTime, const ProgressHandler& progressHandler) {
    if (!models_) throw DiarizerError::notInitialized();
    // Copies the model pointers, so the same models stay alive for the whole run even if the
    // progress handler calls cleanup or initialize.
    const DiarizerModels models = *models_;
    const auto geometry = chunkGeometry(config_, sampleRate);

    // One buffer is allocated here and lent to each chunk in turn, which avoids an allocation per
    // chunk.
    std::vector<float> chunkBuffer(static_cast<std::size_t>(std::max<std::int64_t>(geometry.chunkSize, 1)), 0.0f);
    std::vector<TimedSpeakerSegment> segments;
    std::vector<ChunkEmbedding> chunkEmbeddings;
    ChunkTimings total;
    const auto count = static_cast<std::int64_t>(samples.size());
    std::int64_t chunkIndex = 0;
    // With the defaults, 25 s at 16 kHz is 400000 samples: chunks start at 0, 160000 and 320000,
    // and the last holds only 80000. Empty audio skips the loop.
    for (std::int64_t start = 0; start < count; start += geometry.step, ++chunkIndex) {
        const auto length = std::min(geometry.chunkSize, count - start);
        // Puts the chunk on the caller's timeline: with atTime 5, the chunk at sample 160000
        // starts at 15 s.
        const double chunkOffset = atTime + static_cast<double>(start) / static_cast<double>(sampleRate);
        auto chunk = processChunkWithSpeakerTracking(
            samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length)), chunkIndex, chunkOffset,
            models, geometry.chunkSize, chunkBuffer);
        segments.insert(segments.end(), std::make_move_iterator(chunk.segments.begin()),
                        std::make_move_iterator(chunk.segments.end()));
        chunkEmbeddings.insert(chunkEmbeddings.end(), std::make_move_iterator(chunk.chunkEmbeddings.begin()),
                               std::make_move_iterator(chunk.chunkEmbeddings.end()));
        if (progressHandler) {
            // The end is clipped to the sample count so the share cannot pass 1; in the 25 s case
            // the handler gets 0.4, 0.8 and 1.
            progressHandler(static_cast<double>(std::min(start + geometry.step, count)) / static_cast<double>(count));
        }
        total.segmentation += chunk.timings.segmentation;
        total.embeddingExtraction += chunk.timings.embeddingExtraction;
        total.speakerClustering += chunk.timings.speakerClustering;
    }
    // Reports completion for empty audio too; otherwise the handler receives 1.0 a second time.
    if (progressHandler) progressHandler(1.0);

    const auto postStart = std::chrono::steady_clock::now();
    DiarizationResult result;
    result.segments = std::move(segments);
    const double postProcessing = vd::exec::secondsSince(postStart);

    if (config_.exposeChunkEmbeddings) result.chunkEmbeddings = std::move(chunkEmbeddings);
    if (config_.debugMode) {
        std::map<std::string, std::vector<float>> database;
        // Lists the speakers of the whole database, including those from earlier calls and seeded
        // ones, not just those heard in this audio.
        for (const auto& speaker : speakerManager.getSpeakerList()) database[speaker.id()] = speaker.currentEmbedding;
        result.speakerDatabase = std::move(database);
        // Audio loading is 0 because the samples arrive already in memory. The model loading time
        // is the one recorded at load, so it recurs in each run's totals.
        result.timings = PipelineTimings::fromStages({.modelCompilationSeconds = models.compilationDuration,
                                                      .audioLoadingSeconds = 0,
                                                      .segmentationSeconds = total.segmentation,
                                                      .embeddingExtractionSeconds = total.embeddingExtraction,
                                                      .speakerClusteringSeconds = total.speakerClustering,
                                                      .postProcessingSeconds = postProcessing});
    }
    return result;
}

}  // namespace vd::speech
