#pragma once

// The values the greedy token-and-duration decoder is configured with,
// carries between windows and returns.

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/MultiArray.hpp"
#include "speech/ASR/Parakeet/ASRConfig.hpp"
#include "speech/Shared/ASRError.hpp"

#include <optional>
#include <vector>

namespace vd::speech {

// The prediction network's carried state. Copies share the arrays; use
// copyOf for an independent copy. The arrays are updated in place by every
// prediction-network run.
struct TdtDecoderState {
    static constexpr int kHiddenSize = 640;

    vd::ml::MultiArray hiddenState;  // float32 [layers, 1, 640], fed as "h_in"
    vd::ml::MultiArray cellState;    // float32 [layers, 1, 640], fed as "c_in"
    std::optional<int> lastToken;
    std::optional<vd::ml::MultiArray> predictorOutput;
    std::optional<int> timeJump;

    // A zeroed state; an allocation failure is rethrown as it comes.
    explicit TdtDecoderState(int decoderLayers);

    // A zeroed state; an allocation failure becomes
    // ASRError::processingFailed("Failed to allocate decoder state: …").
    static TdtDecoderState make(int decoderLayers);

    // An independent deep copy of the arrays, lastToken and timeJump; the
    // cached projection is not copied.
    static TdtDecoderState copyOf(const TdtDecoderState& other);

    // Adopts "h_out" and "c_out" of a decoder output, each when present.
    void update(const vd::ml::FeatureProvider& output);

    // Zeroes both arrays and clears lastToken, predictorOutput and timeJump.
    void reset();

private:
    TdtDecoderState(vd::ml::MultiArray hidden, vd::ml::MultiArray cell);
};

// The result of one decode call.
struct TdtHypothesis {
    float score = 0;
    std::vector<int> ySequence;
    std::optional<TdtDecoderState> decState;
    std::vector<int> timestamps;
    std::vector<int> tokenDurations;
    std::vector<float> tokenConfidences;
    std::vector<int> suppressedTokens;
    std::vector<int> suppressedTimestamps;
    std::optional<int> lastToken;
};

namespace TdtDurationMapping {
// The frames of advance for a bin index; ASRError::processingFailed
// "Duration bin index out of range: N" outside the table.
int mapDurationBin(int binIndex, const std::vector<int>& durationBins);
}  // namespace TdtDurationMapping

namespace TdtDecoderV2 {
// The configuration for models with a 1024-token vocabulary: blank id 1024.
ASRConfig adaptConfigForV2(const ASRConfig& config);
}  // namespace TdtDecoderV2

// Sets every element of an array to a value / copies equal-shaped arrays,
// honouring strides.
void fillArray(vd::ml::MultiArray array, double value);
void copyArrayContents(const vd::ml::MultiArray& source, vd::ml::MultiArray destination);

}  // namespace vd::speech
