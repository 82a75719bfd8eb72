#pragma once

// Settings of the streaming Sortformer diarizer: the chunk window the model
// sees (core frames it confirms, left context before, right context after,
// in 80 ms output frames), the FIFO of recent embedding frames and the
// compressed speaker cache, and the scoring that decides which frames the
// cache keeps. One preset per published model bundle. The fixed values
// (four speakers, 512-value embeddings, 8 mel frames per output frame,
// 16 kHz audio with 25 ms / 10 ms mel frames of 128 bands) are what every
// bundle was exported with and cannot be changed.

#include <cstdint>
#include <optional>

#include "speech/Catalogue/ModelNames.hpp"

namespace vd::speech {

struct SortformerConfig {
    using Variant = ModelNames::Sortformer::Variant;
    using ModelPrecision = ModelNames::Sortformer::ModelPrecision;

    // A hand-built configuration with the fast presets' values and no
    // bundle.
    SortformerConfig() = default;
    // Every changeable field, in order. chunkLen is raised to 1,
    // spkcacheLen to (spkcacheSilFramesPerSpk + 1) × 4, and
    // spkcacheUpdatePeriod kept within chunkLen ... fifoLen + chunkLen.
    SortformerConfig(std::optional<Variant> modelVariant, ModelPrecision precision, std::int64_t chunkLen,
                     std::int64_t chunkLeftContext, std::int64_t chunkRightContext, std::int64_t fifoLen,
                     std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                     std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold, float scoresBoostLatest,
                     float strongBoostRate, float weakBoostRate, float minPosScoresRate, bool debugMode);

    // The presets; each made once and copied out.
    static SortformerConfig defaultPreset();  // the fast v2.1 bundle
    static SortformerConfig fastV2();
    static SortformerConfig fastV2_1();
    static SortformerConfig balancedV2();
    static SortformerConfig balancedV2_1();
    static SortformerConfig highContextV2();
    static SortformerConfig highContextV2_1();
    static SortformerConfig efficientV2_1();

    const std::optional<Variant>& modelVariant() const noexcept { return modelVariant_; }
    std::int64_t numSpeakers() const noexcept { return 4; }
    std::int64_t preEncoderDims() const noexcept { return 512; }
    std::int64_t subsamplingFactor() const noexcept { return 8; }
    std::int64_t sampleRate() const noexcept { return 16000; }
    std::int64_t melWindow() const noexcept { return 400; }
    std::int64_t melStride() const noexcept { return 160; }
    std::int64_t melFeatures() const noexcept { return 128; }
    // Marks empty cache slots in the selection; above every frame index.
    std::int64_t maxIndex() const noexcept { return 99999; }

    ModelPrecision precision = ModelPrecision::fp16;
    // Core output frames per chunk: the frames a chunk confirms.
    std::int64_t chunkLen = 6;
    std::int64_t chunkLeftContext = 1;
    // Look-ahead frames; their predictions are tentative.
    std::int64_t chunkRightContext = 7;
    std::int64_t fifoLen = 40;
    std::int64_t spkcacheLen = 188;
    // Least number of frames moved from an overflowing FIFO into the cache.
    std::int64_t spkcacheUpdatePeriod = 31;
    // Cache slots per speaker kept for the silence embedding.
    std::int64_t spkcacheSilFramesPerSpk = 3;
    // Prints a summary after a whole-recording run.
    bool debugMode = false;
    // A frame whose probabilities sum below this counts as silence.
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;

    // 8 × 160 / 16000 = 0.08 s.
    float frameDurationSeconds() const;
    // Mel frames of a whole chunk window and of its core.
    std::int64_t chunkMelFrames() const;
    std::int64_t coreFrames() const;
    // Same mel window, FIFO and cache lengths: the same bundle fits both.
    bool isCompatible(const SortformerConfig& other) const;

    // Throws SortformerError::configurationError naming the first field
    // that no streaming state can hold (edits after construction are not
    // clamped): chunkLen below 1, a negative length, a cache shorter than
    // (spkcacheSilFramesPerSpk + 1) × numSpeakers, an update period below 1.
    void validate() const;

    bool operator==(const SortformerConfig&) const = default;

private:
    std::optional<Variant> modelVariant_;
};

}  // namespace vd::speech
