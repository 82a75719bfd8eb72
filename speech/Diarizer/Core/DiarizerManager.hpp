#pragma once

// The online diarizer. It cuts the audio it is given into chunks (10 s by
// default), finds up to three local speakers per chunk with the
// segmentation model, embeds each with the embedding model, matches them
// against a speaker database that lives as long as the diarizer, and
// returns timed speaker segments carrying the matched speaker's id.
//
// Every call runs synchronously on the caller's thread and changes the
// speaker database; the diarizer holds no lock, so one diarizer serves one
// call at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "speech/Diarizer/Core/AudioValidation.hpp"
#include "speech/Diarizer/Core/DiarizerModels.hpp"
#include "speech/Diarizer/Core/DiarizerTypes.hpp"
#include "speech/Diarizer/Core/EmbeddingExtractor.hpp"
#include "speech/Diarizer/Core/SegmentationProcessor.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Speaker/SpeakerManager.hpp"

namespace vd::speech {

class DiarizerManager {
public:
    // Receives the share of the audio done, 0 … 1.
    using ProgressHandler = std::function<void(double)>;

    // The models take 16 kHz audio in windows of this many samples.
    static constexpr std::int64_t modelWindowSamples = 160'000;
    // Frames of the segmentation output step this far, in seconds (270
    // samples at 16 kHz).
    static constexpr double frameStepSeconds = 0.016875;

    // The speaker database matches below 1.2 × and refines below 0.8 × the
    // clustering threshold. Loads nothing.
    explicit DiarizerManager(const DiarizerConfig& config = DiarizerConfig::defaults());

    const DiarizerConfig& config() const noexcept { return config_; }

    // True while models are installed.
    bool isAvailable() const noexcept { return models_.has_value(); }
    std::shared_ptr<vd::ml::Model> segmentationModel() const;

    // Installs MODELS (replacing earlier ones) and a new embedding extractor
    // over their embedding model.
    void initialize(DiarizerModels models);
    // Drops the models; the extractor and the speaker database stay.
    void cleanup();

    // Seeds the speaker database, keeping stored and permanent speakers.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

    AudioValidationResult validateAudio(std::span<const float> samples) const;
    bool validateEmbedding(std::span<const float> embedding) const;

    // One embedding of the whole clip, without segmentation and without
    // touching the speaker database. Throws DiarizerError (notInitialized,
    // processingFailed when the segmentation model does not declare its
    // frame count, embeddingExtractionFailed) and the models' errors.
    std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);

    // Diarizes SAMPLES (16 kHz audio; SAMPLE_RATE only scales the chunk
    // geometry and the times), the first sample being AT_TIME seconds into
    // the caller's timeline. Throws DiarizerError (notInitialized;
    // processingFailed for a chunk geometry without a positive step or a
    // malformed model output) and the models' errors; speakers created by
    // earlier chunks of a failed call stay in the database.
    DiarizationResult performCompleteDiarization(std::span<const float> samples, int sampleRate = 16000,
                                                 double atTime = 0, const ProgressHandler& progressHandler = {});

    // The speaker database; callers may read and replace it.
    SpeakerManager speakerManager;
    // The embedding step; made by initialize, callers may replace it.
    std::shared_ptr<EmbeddingExtractor> embeddingExtractor;

    SegmentationProcessor& segmentationProcessor() noexcept { return segmentationProcessor_; }

private:
    struct ChunkTimings {
        double segmentation = 0;
        double embeddingExtraction = 0;
        double speakerClustering = 0;
    };
    struct ChunkResult {
        std::vector<TimedSpeakerSegment> segments;
        std::vector<ChunkEmbedding> chunkEmbeddings;
        ChunkTimings timings;
    };

    ChunkResult processChunkWithSpeakerTracking(std::span<const float> chunk, std::int64_t chunkIndex,
                                                double chunkOffset, const DiarizerModels& models,
                                                std::int64_t chunkSize, std::vector<float>& chunkBuffer);
    std::vector<TimedSpeakerSegment> createTimedSegments(const SpeakerActivity& binarizedSegments, double windowStart,
                                                         const std::vector<std::vector<float>>& embeddings,
                                                         const std::vector<std::string>& speakerIds,
                                                         const std::vector<float>& speakerActivities) const;

    AppLogger logger_;
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
};

}  // namespace vd::speech
