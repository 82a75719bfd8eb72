#pragma once

// The LS-EEND model's recurrent state (six float32 arrays the model reads
// and rewrites every chunk) and the input object of one stream: the
// model's inputs for a chunk, with its outputs routed straight into the
// state's own arrays and one probability array, so that a prediction
// writes the next state over the one it has just read and nothing is
// copied between chunks.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "platform/ml/Model.hpp"
#include "speech/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "speech/Shared/ANEMemoryOptimizer.hpp"

namespace vd::speech {

// Copies share the arrays; copy() makes an independent one.
struct LSEENDState {
    vd::ml::MultiArray encRetKv;      // [encNLayers, 1, nHeads, headDim, headDim]
    vd::ml::MultiArray encRetScale;   // [encNLayers, 1]
    vd::ml::MultiArray encConvCache;  // [encNLayers, 1, convKernelSize, nUnits]
    vd::ml::MultiArray cnnWindow;     // [1, nUnits, 2 × convDelay]
    vd::ml::MultiArray decRetKv;      // [decNLayers, maxNspks, nHeads, headDim, headDim]
    vd::ml::MultiArray decRetScale;   // [decNLayers, 1]

    // Zeroed, aligned arrays of METADATA's shapes (validated metadata).
    static LSEENDState zeros(const LSEENDMetadata& metadata);
    // New aligned arrays holding the same values.
    LSEENDState copy() const;
    // Each array's values into OTHER's array of the same row; the shapes
    // must match (std::invalid_argument otherwise).
    void copyTo(LSEENDState& other) const;
    void reset();

    // The model's input and output names of the six arrays, in the order
    // above, and the arrays themselves.
    static const std::array<const char*, 6>& inputNames();
    static const std::array<const char*, 6>& outputNames();
    std::array<vd::ml::MultiArray*, 6> arrays();
    std::array<const vd::ml::MultiArray*, 6> arrays() const;
};

// The feature provider of one stream's chunks: the same object for every
// chunk. Not locked: its user fills it and predicts before the next chunk.
class LSEENDInput final : public vd::ml::FeatureProvider {
public:
    // Without STATE a zeroed one. Allocation errors are thrown.
    explicit LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);
    LSEENDInput(const LSEENDInput&) = delete;
    LSEENDInput& operator=(const LSEENDInput&) = delete;

    const LSEENDMetadata& metadata() const noexcept { return metadata_; }
    // The live state; predictions write into these very arrays.
    const LSEENDState& state() const noexcept { return state_; }
    // Makes STATE's arrays the live ones (the outputs are bound to them).
    void setState(LSEENDState state);
    // Zero-fills the live arrays in place.
    void resetState();

    // [1, melFrames, nMels], input "features".
    const vd::ml::MultiArray& melFeatures() const noexcept { return melFeatures_; }
    // [1, chunkSize], input "valid_mask": 1 valid, 0 warm-up.
    const vd::ml::MultiArray& decoderMask() const noexcept { return decoderMask_; }
    // [1, chunkSize, maxSpeakers], the backing of output "probs".
    const vd::ml::MultiArray& outputProbs() const noexcept { return outputProbs_; }
    const vd::ml::PredictionOptions& predictionOptions() const noexcept { return predictionOptions_; }

    // Leading output frames of this chunk that are dropped.
    std::int64_t warmupFrames = 0;

    // Copies the mask, then the mel window, each checked against its
    // array's element count first (LSEENDError invalidInputSize "Input size
    // mismatch: new=<given> expected=<array's>"); then warmupFrames is
    // WARMUP_FRAMES, or the count of zeros in the mask.
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<std::int64_t> warmupFrames = std::nullopt);
    // The same checks and copies, without touching warmupFrames.
    void loadMask(std::span<const float> decoderMask);
    void loadMel(std::span<const float> melFeatures);

    // "features", the six state inputs and "valid_mask".
    std::set<std::string> featureNames() const override;
    std::optional<vd::ml::FeatureValue> featureValue(const std::string& name) const override;

private:
    void bindOutputs();

    LSEENDMetadata metadata_;
    ANEMemoryOptimizer copier_;
    LSEENDState state_;
    vd::ml::MultiArray melFeatures_;
    vd::ml::MultiArray decoderMask_;
    vd::ml::MultiArray outputProbs_;
    vd::ml::PredictionOptions predictionOptions_;
};

}  // namespace vd::speech
