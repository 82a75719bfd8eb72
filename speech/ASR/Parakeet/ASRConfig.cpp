/*
 * Builds a recogniser configuration from its arguments and converts it back. The constructor
 * corrects out-of-range values, so parameters() returns the corrected ones, and building from
 * those gives an equal configuration.
 */
#include "speech/ASR/Parakeet/ASRConfig.hpp"

#include <algorithm>
#include <cmath>

namespace vd::speech {

// NaN needs its own test because std::max(NaN, 0.5) returns NaN. A concurrency of 0 is stored as
// 1.
ASRConfig::ASRConfig(const ASRConfigParameters& p)
    : sampleRate(p.sampleRate),
      tdtConfig(p.tdtConfig),
      encoderHiddenSize(p.encoderHiddenSize),
      parallelChunkConcurrency(std::max(p.parallelChunkConcurrency, 1)),
      streamingEnabled(p.streamingEnabled),
      streamingThreshold(p.streamingThreshold),
      melChunkContextOverride(p.melChunkContext),
      dualDecodeArbitration(p.dualDecodeArbitration),
      seamGapRepair(p.seamGapRepair),
      seamGapRepairMinGapSeconds(
          std::isnan(p.seamGapRepairMinGapSeconds) ? 0.5 : std::max(p.seamGapRepairMinGapSeconds, 0.5)),
      seamTimingRealignment(p.seamTimingRealignment) {}

ASRConfigParameters ASRConfig::parameters() const {
    ASRConfigParameters p;
    p.sampleRate = sampleRate;
    p.tdtConfig = tdtConfig;
    p.encoderHiddenSize = encoderHiddenSize;
    p.parallelChunkConcurrency = parallelChunkConcurrency;
    p.streamingEnabled = streamingEnabled;
    p.streamingThreshold = streamingThreshold;
    // Copies the optional itself, not melChunkContext(), so an unset choice stays unset. A field
    // left out of this method would silently fall back to its default.
    p.melChunkContext = melChunkContextOverride;
    p.dualDecodeArbitration = dualDecodeArbitration;
    p.seamGapRepair = seamGapRepair;
    p.seamGapRepairMinGapSeconds = seamGapRepairMinGapSeconds;
    p.seamTimingRealignment = seamTimingRealignment;
    return p;
}

const ASRConfig& ASRConfig::defaultConfig() {
    static const ASRConfig value{ASRConfigParameters{}};
    return value;
}

}  // namespace vd::speech
