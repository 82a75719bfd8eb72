#pragma once

// Input and output contract of the prediction ("decoder") and joint models,
// and the per-step operations that feed them without allocating.

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vd::speech {

// One decoded joint step.
struct TdtJointDecision {
    int token = 0;
    float probability = 0;
    int durationBin = 0;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

// A strided view of an encoder output ([1, H, T] or [1, T, H], float32).
class EncoderFrameView {
public:
    EncoderFrameView(const vd::ml::MultiArray& encoderOutput, int validLength, int expectedHiddenSize);

    // Writes hiddenSize floats of frame `index` to `destination` with the
    // given element stride.
    void copyFrame(int index, float* destination, std::int64_t destinationStride) const;

    int hiddenSize = 0;
    int count = 0;
    vd::ml::MultiArray array;
    int timeAxis = 2;
    int hiddenAxis = 1;
    std::int64_t timeStride = 0;
    std::int64_t hiddenStride = 0;
    std::int64_t timeBaseOffset = 0;
    const float* basePointer = nullptr;
};

// The joint model's reusable two-feature input.
class ReusableJointInputProvider : public vd::ml::FeatureProvider {
public:
    ReusableJointInputProvider(vd::ml::MultiArray encoderStep, vd::ml::MultiArray decoderStep)
        : encoderStep(std::move(encoderStep)), decoderStep(std::move(decoderStep)) {}
    std::set<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
    std::optional<vd::ml::FeatureValue> featureValue(const std::string& name) const override;

    const vd::ml::MultiArray encoderStep;  // float32 [1, H, 1]
    const vd::ml::MultiArray decoderStep;  // float32 [1, 640, 1]
};

// The arrays one joint step reads and writes, reused from step to step:
// the input (whose encoder step receives the frame, at ENCODER_DEST with
// ENCODER_DEST_STRIDE between values) and the backings of the three
// outputs.
struct JointStepBuffers {
    const ReusableJointInputProvider& input;
    float* encoderDest = nullptr;
    std::int64_t encoderDestStride = 1;
    const vd::ml::MultiArray& tokenId;
    const vd::ml::MultiArray& tokenProb;
    const vd::ml::MultiArray& duration;
};

struct TdtModelInference {
    vd::ml::PredictionOptions predictionOptions;

    // Copies frame TIME_INDEX into the input's encoder step and runs the
    // joint (whose decoder step the caller prepared).
    TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, int timeIndex, vd::ml::Model& model,
                                      const JointStepBuffers& buffers, bool needsTopK);

    // Copies a "decoder" projection ([1, 640, 1] or [1, 1, 640]) into a
    // [1, 640, 1] step array (the destination, or a new one).
    static vd::ml::MultiArray normalizeDecoderProjection(const vd::ml::MultiArray& projection,
                                                         const std::optional<vd::ml::MultiArray>& destination);

    // Values of an optional int32 / float32 output, read with its strides;
    // nothing when absent or not an array; a wrong type throws.
    static std::optional<std::vector<int>> extractInt32Array(const vd::ml::FeatureProvider& output,
                                                             const std::string& key);
    static std::optional<std::vector<float>> extractFloat32Array(const vd::ml::FeatureProvider& output,
                                                                 const std::string& key);
};

}  // namespace vd::speech
