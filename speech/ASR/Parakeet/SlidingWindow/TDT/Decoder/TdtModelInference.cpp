/*
 * Moves encoder frames and decoder projections into the fixed-shape step arrays of the joint
 * model, runs that model and unpacks its decision. An EncoderFrameView settles the tensor layout
 * once, after which frames are copied by index. Before runJointPrepared is called,
 * normalizeDecoderProjection must have filled the decoder step, because the joint run itself
 * refreshes only the encoder step. Unexpected shapes, types or missing required outputs end in
 * ASRError::processingFailed.
 */
#include "speech/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"

#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"
#include "speech/ASR/Parakeet/ModelOutputIds.hpp"

#include <cstring>
#include <limits>

namespace vd::speech {

using vd::ml::DataType;
using vd::ml::MultiArray;

namespace {

// Must equal TdtDecoderState::kHiddenSize, which sizes the decoder step that
// normalizeDecoderProjection checks against this value.
constexpr int kDecoderWidth = 640;

bool fitsIn32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

[[noreturn]] void fail(const std::string& message) { throw ASRError::processingFailed(message); }

// Strides count floats, not bytes. Two strides of 1 allow a block copy; otherwise each value is
// placed separately.
void stridedCopy(const float* source, std::int64_t sourceStride, float* destination, std::int64_t destinationStride,
                 std::int64_t count) {
    if (sourceStride == 1 && destinationStride == 1) {
        std::memcpy(destination, source, static_cast<std::size_t>(count) * sizeof(float));
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) destination[i * destinationStride] = source[i * sourceStride];
}

}  // namespace

// Accepts [1, hidden, time] and [1, time, hidden] and finds the hidden axis by its size, so later
// reads need only strides. If both axes have the expected size, axis 1 is taken as hidden. A
// packed [1, 1024, 188] array gives a time stride of 1 and a hidden stride of 188.
EncoderFrameView::EncoderFrameView(const MultiArray& encoderOutput, int validLength, int expectedHiddenSize)
    : array(encoderOutput) {
    const auto& shape = encoderOutput.shape();
    if (shape.size() != 3) fail("Invalid encoder output shape: " + vd::ml::shapeDescription(shape));
    if (shape[0] != 1) fail("Unsupported batch dimension: " + std::to_string(shape[0]));
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else {
        fail("Encoder hidden size mismatch: " + vd::ml::shapeDescription(shape) + ", expected " +
             std::to_string(expectedHiddenSize));
    }
    const auto& strides = encoderOutput.strides();
    timeStride = strides[static_cast<std::size_t>(timeAxis)];
    hiddenStride = strides[static_cast<std::size_t>(hiddenAxis)];
    hiddenSize = expectedHiddenSize;
    // Frames beyond the valid length cannot be read through the view, even when the tensor holds
    // more. A valid length of 0 or less is rejected below.
    count = static_cast<int>(std::min<std::int64_t>(shape[static_cast<std::size_t>(timeAxis)], validLength));
    if (count < 1) fail("Encoder output has no frames");
    if (encoderOutput.dataType() != DataType::float32) {
        fail("Unsupported encoder output type: " + std::string(vd::ml::toString(encoderOutput.dataType())));
    }
    basePointer = encoderOutput.dataAs<const float>();
    timeBaseOffset = 0;  // strides of this layer are never negative
}

// Gathers one frame across the hidden axis. With a time stride of 1 and a hidden stride of 188,
// frame 3 is read from offsets 3, 191, 379 and so on.
void EncoderFrameView::copyFrame(int index, float* destination, std::int64_t destinationStride) const {
    if (index < 0 || index >= count) fail("Encoder frame index out of range: " + std::to_string(index));
    const std::int64_t offset = static_cast<std::int64_t>(index) * timeStride + timeBaseOffset;
    // A zero stride would fill the whole frame with one repeated value.
    if (hiddenStride == 0) fail("Invalid hidden stride: 0");
    if (!fitsIn32(hiddenSize)) fail("Hidden size exceeds supported range");
    if (!fitsIn32(hiddenStride)) fail("Hidden stride exceeds supported range");
    if (!fitsIn32(destinationStride)) fail("Destination stride exceeds supported range");
    stridedCopy(basePointer + offset, hiddenStride, destination, destinationStride, hiddenSize);
}

// The arrays are refilled between steps while the provider stays the same, so each joint run sees
// their current contents. Other names give no value.
std::optional<vd::ml::FeatureValue> ReusableJointInputProvider::featureValue(const std::string& name) const {
    if (name == "encoder_step") return vd::ml::FeatureValue(encoderStep);
    if (name == "decoder_step") return vd::ml::FeatureValue(decoderStep);
    return std::nullopt;
}

// Brings a projection of shape [1, 1, 640] or [1, 640, 1] to the joint model's [1, 640, 1]. A
// given destination is filled through a handle that shares its storage; without one, a new array
// is allocated.
MultiArray TdtModelInference::normalizeDecoderProjection(const MultiArray& projection,
                                                         const std::optional<MultiArray>& destination) {
    const auto& shape = projection.shape();
    if (shape.size() != 3) fail("Invalid decoder projection rank: " + vd::ml::shapeDescription(shape));
    if (shape[0] != 1) fail("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    if (projection.dataType() != DataType::float32) {
        fail("Unsupported decoder projection type: " + std::string(vd::ml::toString(projection.dataType())));
    }
    int hiddenAxis = 0;
    int timeAxis = 0;
    if (shape[2] == kDecoderWidth) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else if (shape[1] == kDecoderWidth) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else {
        fail("Decoder projection hidden size mismatch: " + vd::ml::shapeDescription(shape));
    }
    // Only one time step is copied, so a longer projection is refused instead of being cut to its
    // first step.
    if (shape[static_cast<std::size_t>(timeAxis)] != 1) {
        fail("Decoder projection time axis must be 1: " + vd::ml::shapeDescription(shape));
    }
    MultiArray out = destination ? *destination : MultiArray({1, kDecoderWidth, 1}, DataType::float32);
    if (destination) {
        const auto& d = destination->shape();
        // The exact shape guarantees that axis 1 exists and has room for all 640 values written
        // below.
        if (destination->dataType() != DataType::float32 || d != std::vector<std::int64_t>{1, kDecoderWidth, 1}) {
            std::string joined;
            for (std::size_t i = 0; i < d.size(); ++i) joined += (i ? "x" : "") + std::to_string(d[i]);
            fail("Prepared decoder step shape mismatch: " + joined);
        }
    }
    const std::int64_t destinationStride = out.strides()[1];
    if (!fitsIn32(destinationStride)) fail("Decoder destination stride exceeds supported range");
    const std::int64_t sourceStride = projection.strides()[static_cast<std::size_t>(hiddenAxis)];
    if (!fitsIn32(sourceStride)) fail("Decoder projection stride exceeds supported range");
    stridedCopy(projection.dataAs<const float>(), sourceStride, out.dataAs<float>(), destinationStride, kDecoderWidth);
    return out;
}

namespace {

// Flattens an output in logical element order. An absent output, or one that is not an array,
// gives no value, but an array of the wrong element type throws, since its memory could not be
// read as T. The label serves only the error text.
template <typename T>
std::optional<std::vector<T>> extractArray(const vd::ml::FeatureProvider& output, const std::string& key,
                                           DataType expected, const char* label) {
    auto value = output.featureValue(key);
    if (!value || !value->isMultiArray()) return std::nullopt;
    const MultiArray array = *value->multiArrayValue();
    if (array.dataType() != expected) {
        std::string message = "Expected ";
        message.append(label).append(" for ").append(key).append(", got ");
        message.append(std::to_string(vd::ml::dataTypeCode(array.dataType())));
        fail(message);
    }
    std::vector<T> out(static_cast<std::size_t>(array.count()));
    const T* base = array.dataAs<const T>();
    if (array.isContiguous()) {
        std::memcpy(out.data(), base, out.size() * sizeof(T));
    } else {
        // A padded or transposed layout: address every element by its strides.
        for (std::int64_t i = 0; i < array.count(); ++i) out[static_cast<std::size_t>(i)] = base[array.offsetOf(i)];
    }
    return out;
}

// Checks presence only; runJointPrepared checks that the array holds one element.
MultiArray requireScalar(const vd::ml::DictionaryFeatureProvider& output, const std::string& key) {
    auto array = output.multiArray(key);
    if (!array) fail("Joint decision output missing " + key);
    return *array;
}

}  // namespace

std::optional<std::vector<int>> TdtModelInference::extractInt32Array(const vd::ml::FeatureProvider& output,
                                                                     const std::string& key) {
    auto values = extractArray<std::int32_t>(output, key, DataType::int32, "Int32");
    if (!values) return std::nullopt;
    return std::vector<int>(values->begin(), values->end());
}

std::optional<std::vector<float>> TdtModelInference::extractFloat32Array(const vd::ml::FeatureProvider& output,
                                                                         const std::string& key) {
    return extractArray<float>(output, key, DataType::float32, "Float32");
}

// Makes one joint decision for the given frame and whatever projection the decoder step holds. The
// duration comes back as a bin index, which the caller must map to frames.
TdtJointDecision TdtModelInference::runJointPrepared(const EncoderFrameView& encoderFrames, int timeIndex,
                                                     vd::ml::Model& model, const JointStepBuffers& buffers,
                                                     bool needsTopK) {
    encoderFrames.copyFrame(timeIndex, buffers.encoderDest, buffers.encoderDestStride);
    // The prediction network uses the same options, so its state arrays must be removed before the
    // joint outputs are registered.
    predictionOptions.outputBackings.clear();
    predictionOptions.outputBackings.emplace("token_id", buffers.tokenId);
    predictionOptions.outputBackings.emplace("token_prob", buffers.tokenProb);
    predictionOptions.outputBackings.emplace("duration", buffers.duration);
    const auto output = model.predict(buffers.input, predictionOptions);

    // Results are read from the returned output, not from the buffers, so they are right whether
    // or not the model wrote into the arrays it was offered.
    const MultiArray tokenId = requireScalar(output, "token_id");
    const MultiArray tokenProb = requireScalar(output, "token_prob");
    const MultiArray duration = requireScalar(output, "duration");
    if (tokenId.count() != 1 || tokenProb.count() != 1 || duration.count() != 1) {
        fail("Joint decision returned unexpected tensor shapes");
    }
    TdtJointDecision decision;
    decision.token = wholeInt32Output(tokenId, "token_id");
    decision.probability = static_cast<float>(tokenProb.get(0));
    decision.durationBin = wholeInt32Output(duration, "duration");
    if (needsTopK) {
        auto ids = extractInt32Array(output, "top_k_ids");
        auto logits = extractFloat32Array(output, "top_k_logits");
        // Ids and logits are matched by position, so one without the other, or lists of different
        // length, cannot be used. When both are absent the decision carries no top-K data, and the
        // token filters leave the token unchanged.
        if (ids.has_value() != logits.has_value()) {
            fail("Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
        }
        if (ids && ids->size() != logits->size()) {
            fail("Joint decision top-K length mismatch: " + std::to_string(ids->size()) + " vs " +
                 std::to_string(logits->size()));
        }
        decision.topKIds = std::move(ids);
        decision.topKLogits = std::move(logits);
    }
    return decision;
}

}  // namespace vd::speech
