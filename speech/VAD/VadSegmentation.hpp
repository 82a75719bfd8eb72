#pragma once

// The rules that turn per-chunk speech probabilities into speech: the batch
// segmenter over a whole recording's probabilities (padded regions, forced
// splits of over-long speech at the best silence) and the streaming step
// that raises speech-start and speech-end events chunk by chunk. Pure
// functions of their arguments; VadManager runs the model and calls them.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "speech/VAD/VadTypes.hpp"

namespace vd::speech::vad {

inline constexpr std::int64_t kSampleRate = 16000;
inline constexpr std::int64_t kChunkSize = 4096;

// The two thresholds both procedures use: speech at or above SPEECH,
// silent below SILENCE.
struct Thresholds {
    float speech = 0;
    float silence = 0;
};
Thresholds thresholds(const VadSegmentationConfig& config, float defaultThreshold);

// The configuration's durations as sample counts at 16 kHz, truncated
// toward zero (and saturated far beyond any real recording).
struct SampleCounts {
    std::int64_t minSpeech = 0;
    std::int64_t padding = 0;
    std::int64_t minSilence = 0;
    std::int64_t minCandidateSilence = 0;
    // None: unlimited.
    std::optional<std::int64_t> maxSpeech;
};
SampleCounts sampleCounts(const VadSegmentationConfig& config);

// The speech ranges (start, end sample) of audio of TOTAL_SAMPLES samples
// whose consecutive 4,096-sample chunks have PROBABILITIES, after padding
// and clamping.
std::vector<std::pair<std::int64_t, std::int64_t>> speechSampleRanges(std::span<const float> probabilities,
                                                                      std::int64_t totalSamples,
                                                                      const VadSegmentationConfig& config,
                                                                      float defaultThreshold);

// The same ranges as segments in seconds.
std::vector<VadSegment> speechSegments(std::span<const float> probabilities, std::int64_t totalSamples,
                                       const VadSegmentationConfig& config, float defaultThreshold);

// One streaming step after the model gave PROBABILITY for a chunk of
// CHUNK_LENGTH samples (as handed in). The state's model state is left for
// the caller to replace. TIME_RESOLUTION (decimal places, 0 to 9) is used
// only with RETURN_SECONDS.
struct StreamDecision {
    bool triggered = false;
    std::optional<std::int64_t> tempEndSample;
    std::int64_t processedSamples = 0;
    std::optional<VadStreamEvent> event;
};
StreamDecision streamStep(const VadStreamState& state, float probability, std::int64_t chunkLength,
                          const VadSegmentationConfig& config, float defaultThreshold, bool returnSeconds,
                          int timeResolution);

// Refuses a time resolution outside 0 to 9 decimal places with
// std::invalid_argument.
void checkTimeResolution(int timeResolution);

}  // namespace vd::speech::vad
