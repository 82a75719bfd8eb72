#pragma once

// Settings of the greedy token-and-duration decoder. A plain value, kept
// header-only because the recogniser configuration embeds it.

#include <vector>

namespace vd::speech {

struct TdtConfig {
    bool includeTokenDuration;
    int maxSymbolsPerStep;
    std::vector<int> durationBins;
    int blankId;
    int boundarySearchFrames;
    int maxTokensPerChunk;
    int consecutiveBlankLimit;

    // The shared default, built once.
    static const TdtConfig& defaultConfig() {
        static const TdtConfig value{true, 10, {0, 1, 2, 3, 4}, 8192, 20, 150, 5};
        return value;
    }

    friend bool operator==(const TdtConfig&, const TdtConfig&) = default;
};

}  // namespace vd::speech
