#pragma once

// The TDT recogniser's configuration. The values every recogniser exchanges
// with its callers (results, timings, the error) are the package's own, in
// speech/Shared/ASRTypes.hpp and speech/Shared/ASRError.hpp.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"

#include <optional>

namespace vd::speech {

// Arguments of the configuration; every one has its default. Use with
// designated initialisers: ASRConfig({.parallelChunkConcurrency = 2}).
struct ASRConfigParameters {
    int sampleRate = 16000;
    TdtConfig tdtConfig = TdtConfig::defaultConfig();
    int encoderHiddenSize = 1024;
    int parallelChunkConcurrency = 4;
    bool streamingEnabled = true;
    int streamingThreshold = 480000;
    std::optional<bool> melChunkContext = std::nullopt;
    bool dualDecodeArbitration = false;
    bool seamGapRepair = true;
    double seamGapRepairMinGapSeconds = 0.5;
    bool seamTimingRealignment = true;
};

struct ASRConfig {
    int sampleRate;
    TdtConfig tdtConfig;
    int encoderHiddenSize;
    int parallelChunkConcurrency;  // never below 1
    bool streamingEnabled;
    int streamingThreshold;
    std::optional<bool> melChunkContextOverride;
    bool dualDecodeArbitration;
    bool seamGapRepair;
    double seamGapRepairMinGapSeconds;  // never below 0.5
    bool seamTimingRealignment;

    ASRConfig() : ASRConfig(ASRConfigParameters{}) {}
    // Stores the values, raising parallelChunkConcurrency to at least 1 and
    // seamGapRepairMinGapSeconds to at least 0.5 (NaN becomes 0.5).
    explicit ASRConfig(const ASRConfigParameters& parameters);

    // The arguments that rebuild this configuration.
    ASRConfigParameters parameters() const;

    bool melChunkContext() const { return melChunkContextOverride.value_or(true); }

    // Built once, safely under concurrent first use.
    static const ASRConfig& defaultConfig();

    friend bool operator==(const ASRConfig&, const ASRConfig&) = default;
};

}  // namespace vd::speech
