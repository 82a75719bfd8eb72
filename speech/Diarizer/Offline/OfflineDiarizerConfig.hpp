#pragma once

// Every setting of the offline (whole-recording) diarization pipeline, in
// seven sections and one flag. Each section's member defaults are its named
// preset; defaults() is the package's standard configuration. A plain
// value: every stage keeps its own copy.

#include <cstdint>
#include <optional>
#include <string>

namespace vd::speech {

struct OfflineDiarizerConfig {
    // Longest analysis window and highest sample rate validation accepts:
    // beyond them a window buffer (and a batch of 32 of them) grows past
    // what any model here takes, and the sample counts would overflow.
    static constexpr double maxWindowDurationSeconds = 60.0;
    static constexpr std::int64_t maxSampleRate = 192000;

    struct Segmentation {
        double windowDurationSeconds = 10.0;
        std::int64_t sampleRate = 16000;
        // Shortest output segment kept (with embedding.minSegmentDurationSeconds).
        double minDurationOn = 0.0;
        // Longest same-speaker pause bridged (with postProcessing.minGapDurationSeconds).
        double minDurationOff = 0.0;
        // Hop between window starts, as a fraction of the window.
        double stepRatio = 0.2;
        // Read only for a diagnostic count.
        float speechOnsetThreshold = 0.5f;
        // Kept within [0, onset]; read by nothing else.
        float speechOffsetThreshold = 0.5f;
        // Windows per segmentation-model call (the model takes 1 to 32).
        std::int64_t batchSize = 32;

        static Segmentation community() { return {}; }
    };

    struct EmbeddingSkipStrategy {
        enum class Kind { none, maskSimilarity };
        Kind kind = Kind::none;
        // maskSimilarity: within one batch of windows a speaker's cached
        // embedding is reused when the new mask's cosine to the cached one
        // is at least this.
        float threshold = 0.0f;

        static EmbeddingSkipStrategy none() { return {}; }
        static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::maskSimilarity, threshold}; }
        bool operator==(const EmbeddingSkipStrategy&) const = default;
    };

    struct Embedding {
        // Windows per filter-bank call and embeddings per PLDA call (<= 32).
        std::int64_t batchSize = 32;
        // Leave frames where other local speakers talk out of a mask.
        bool excludeOverlap = true;
        double minSegmentDurationSeconds = 1.0;
        EmbeddingSkipStrategy skipStrategy = EmbeddingSkipStrategy::none();

        static Embedding community() { return {}; }
    };

    struct Clustering {
        // Cut distance of the agglomerative tree, within (0, 2].
        double threshold = 0.6;
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        // Speaker-count bounds; they apply when any of the three is set.
        std::optional<std::int64_t> minSpeakers;
        std::optional<std::int64_t> maxSpeakers;
        std::optional<std::int64_t> numSpeakers;
        // Give the embeddings of one window distinct clusters.
        bool constrainedAssignment = true;

        static Clustering community() { return {}; }
    };

    struct VBx {
        std::int64_t maxIterations = 20;
        double convergenceTolerance = 0.0001;

        static VBx community() { return {}; }
    };

    struct PostProcessing {
        // Same-speaker segments this close are merged.
        double minGapDurationSeconds = 0.1;
        // Cut overlaps so every segment starts after the one before it.
        bool exclusiveSegments = false;

        static PostProcessing community() { return {}; }
    };

    struct ZeroVoteReembed {
        bool enabled = false;
        double minDurationSeconds = 0.4;

        static ZeroVoteReembed disabled() { return {}; }
    };

    struct Export {
        // Where to write the embeddings as JSON; nothing means no export.
        std::optional<std::string> embeddingsPath;

        static Export none() { return {}; }
    };

    Segmentation segmentation = Segmentation::community();
    Embedding embedding = Embedding::community();
    Clustering clustering = Clustering::community();
    VBx vbx = VBx::community();
    PostProcessing postProcessing = PostProcessing::community();
    ZeroVoteReembed zeroVoteReembed = ZeroVoteReembed::disabled();
    Export exportSettings = Export::none();
    // Put the per-window embeddings with their clusters into the result.
    bool exposeChunkEmbeddings = false;

    static OfflineDiarizerConfig defaults() { return {}; }

    // windowDurationSeconds x sampleRate, truncated (160000 by default).
    std::int64_t samplesPerWindow() const;
    // stepRatio x samplesPerWindow(), truncated, at least 1 (32000).
    std::int64_t samplesPerStep() const;

    // Copies with speaker-count constraints; the receiver is unchanged.
    OfflineDiarizerConfig withSpeakers(std::optional<std::int64_t> min, std::optional<std::int64_t> max) const;
    OfflineDiarizerConfig withSpeakers(std::int64_t exactly) const;

    // Throws OfflineDiarizationError (invalidConfiguration or
    // invalidBatchSize) naming the first failed check.
    void validate() const;
};

}  // namespace vd::speech
