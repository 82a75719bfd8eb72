#pragma once

// The records the online diarizer and the offline diarization pipeline hand
// out: the online diarizer's settings, the result of one run with its timed
// speaker segments, per-chunk embeddings and stage timings, and two small
// records of the online diarizer's interface. Plain values: copy them and
// pass them between threads freely.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/JsonFwd.hpp"

#include "platform/crypto/Uuid.hpp"

namespace vd::speech {

using crypto::Uuid;

// Settings of the online diarizer. Durations are seconds.
struct DiarizerConfig {
    // Base speaker distance: the speaker database matches below 1.2 × this
    // and refines a speaker's embedding below 0.8 × this.
    float clusteringThreshold = 0.7f;
    // Least speech that creates a speaker; shorter timed segments are dropped.
    float minSpeechDuration = 1.0f;
    // Handed to the speaker database, which stores it and reads it nowhere.
    float minEmbeddingUpdateDuration = 2.0f;
    // Carried for callers; nothing reads it.
    float minSilenceGap = 0.5f;
    // Carried for callers; nothing reads it.
    std::int64_t numClusters = -1;
    // Least summed frame activity of a local speaker within a chunk for it to
    // be embedded, matched and cut into segments.
    float minActiveFramesCount = 10.0f;
    // Also return the speaker database and the stage timings.
    bool debugMode = false;
    // Chunk length and overlap; both are rounded to whole seconds (halves
    // away from zero) before use.
    float chunkDuration = 10.0f;
    float chunkOverlap = 0.0f;
    // Also return one ChunkEmbedding per assigned local speaker and chunk.
    bool exposeChunkEmbeddings = false;

    static DiarizerConfig defaults() { return {}; }
};

// Stage durations of one run, in seconds. The two totals follow from the
// six stages when built with fromStages; a decoded record keeps the totals
// it was stored with.
struct PipelineTimings {
    double modelCompilationSeconds = 0;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double speakerClusteringSeconds = 0;
    double postProcessingSeconds = 0;
    double totalInferenceSeconds = 0;
    double totalProcessingSeconds = 0;

    // STAGES with its totals computed from its six stage fields (whatever
    // totals it held are replaced).
    static PipelineTimings fromStages(PipelineTimings stages);

    // Stage label ("Model Compilation", "Audio Loading", "Segmentation",
    // "Embedding Extraction", "Speaker Clustering", "Post Processing") to
    // its share of the total in percent; empty unless the total is above 0.
    std::map<std::string, double> stagePercentages() const;
    // The label of the slowest stage; ties go to the earlier stage.
    std::string bottleneckStage() const;
};

// One local speaker of one chunk.
struct ChunkEmbedding {
    std::string speakerId;
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    std::vector<float> embedding256;
    // The 128-value projected embedding where the producer computes one.
    std::vector<double> rho128;

    bool operator==(const ChunkEmbedding&) const = default;
};

// One stretch of speech by one speaker. Every segment made gets a fresh
// random id; two segments built from the same values are still distinct.
class TimedSpeakerSegment {
public:
    struct Fields {
        std::string speakerId;
        std::vector<float> embedding;
        float startTimeSeconds = 0;
        float endTimeSeconds = 0;
        float qualityScore = 0;
    };

    explicit TimedSpeakerSegment(Fields fields);

    const Uuid& id() const noexcept { return id_; }
    // End minus start; negative when a producer swapped the bounds.
    float durationSeconds() const noexcept { return endTimeSeconds - startTimeSeconds; }

    std::string speakerId;
    std::vector<float> embedding;
    float startTimeSeconds = 0;
    float endTimeSeconds = 0;
    float qualityScore = 0;

private:
    Uuid id_;
};

struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    // Speaker id to that speaker's representative embedding.
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

// Locations of the online diarizer's two compiled models.
struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;
};

// What the online diarizer's audio check found.
struct AudioValidationResult {
    // True exactly when issues is empty.
    bool isValid = true;
    float durationSeconds = 0;
    // Messages of the failed checks in the order found.
    std::vector<std::string> issues;
};

// JSON with every key required, named after the fields.
VD_JSON_RECORD(PipelineTimings);
VD_JSON_RECORD(ChunkEmbedding);

}  // namespace vd::speech
