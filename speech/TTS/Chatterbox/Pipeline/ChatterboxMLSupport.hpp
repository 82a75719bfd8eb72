#pragma once

// The speech-token engines' model-array helpers (SpeechTokenArrays) as both
// Chatterbox engines use them: reading a float16 or float32 output into
// dense row-major floats whatever its outer strides, and writing a
// prefill's key/value cache into the per-layer float16 buffers of a decode
// model's state. Failures are ChatterboxError processingFailed.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"

namespace vd::speech::ChatterboxMLSupport {

// The elements in row-major order. The innermost stride must be 1.
std::vector<float> floatBuffer(const vd::ml::MultiArray& array);

// Layer i's LAYER_ELEMENTS keys (values) of KV_K (KV_V), from value
// i × LAYER_ELEMENTS on, rounded to float16 into the state buffer "kv_k_<i>"
// ("kv_v_<i>"). Every buffer is checked (present, float16, dense, exactly
// LAYER_ELEMENTS) and both caches long enough before anything is written.
void seedState(vd::ml::ModelState& state, const vd::ml::MultiArray& kvK, const vd::ml::MultiArray& kvV, int layerCount,
               std::int64_t layerElements);

}  // namespace vd::speech::ChatterboxMLSupport
