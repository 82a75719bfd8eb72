#pragma once

// Reads a logits array laid out batch × rows × classes (batch entry 0 only)
// without boxing each element: the best class of every row, and the first
// rows as plain floats. Float32 arrays are read in place, float16 arrays are
// widened once per call, and arrays of other element types are read value by
// value. Pure functions; safe from any thread.

#include <cstdint>
#include <vector>

#include "platform/ml/MultiArray.hpp"

namespace vd::speech {

struct LogitsArgmax {
    // The first min(shape[1], COUNT) rows, each shape[2] values; empty when
    // that is 0 or less. Throws ASRError::processingFailed for fewer than
    // three dimensions.
    static std::vector<std::vector<float>> leadingRows(const vd::ml::MultiArray& logits, std::int64_t count);

    // For each of the first FRAMES rows, the index of its largest value (the
    // lowest index on ties). Throws ASRError::processingFailed for fewer than
    // three dimensions, or FRAMES outside 0 … shape[1].
    static std::vector<int> argmaxPerFrame(const vd::ml::MultiArray& logits, std::int64_t frames);
};

}  // namespace vd::speech
