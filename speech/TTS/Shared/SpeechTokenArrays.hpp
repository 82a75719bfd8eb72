#pragma once

// Model-array helpers of the speech-token engines (Chatterbox, Chatterbox
// Nano, NeuTTS): reading a float16 or float32 output into dense row-major
// floats whatever its outer strides, and writing a prefill's key/value
// cache into the per-layer float16 buffers of a decode model's state.
// Failures are SpeechTokenArrayError, which each engine turns into its own
// error.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"

namespace vd::speech {

class SpeechTokenArrayError : public std::runtime_error {
public:
    enum class Kind {
        // "innermost stride [1, 2] unsupported"
        innerStride,
        // "unexpected MLMultiArray dataType 65600": another type than float16
        // or float32 (dataTypeCode() tells which).
        dataType,
        // A prefill cache too short for the layers, or a state buffer that is
        // missing or of another type or size; the message names it.
        cache,
    };

    SpeechTokenArrayError(Kind kind, const std::string& message, std::int32_t dataTypeCode = 0)
        : std::runtime_error(message), kind_(kind), dataTypeCode_(dataTypeCode) {}
    Kind kind() const noexcept { return kind_; }
    std::int32_t dataTypeCode() const noexcept { return dataTypeCode_; }

private:
    Kind kind_;
    std::int32_t dataTypeCode_;
};

namespace SpeechTokenArrays {

// The elements in row-major order. The innermost stride must be 1.
std::vector<float> floatBuffer(const vd::ml::MultiArray& array);

// Layer i's LAYER_ELEMENTS keys (values) of KV_K (KV_V), from value
// i × LAYER_ELEMENTS on, rounded to float16 into the state buffer "kv_k_<i>"
// ("kv_v_<i>"). Every buffer is checked (present, float16, dense, exactly
// LAYER_ELEMENTS) and both caches long enough before anything is written.
void seedState(vd::ml::ModelState& state, const vd::ml::MultiArray& kvK, const vd::ml::MultiArray& kvV, int layerCount,
               std::int64_t layerElements);

}  // namespace SpeechTokenArrays

}  // namespace vd::speech
