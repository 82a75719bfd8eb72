/*
 * Normalises through the shared dot and scale kernels, and shifts scores by their maximum before
 * exponentiating them.
 */
#include "platform/dsp/VDSPOperations.hpp"

#include <cmath>
#include <limits>

#include "platform/dsp/VectorOps.hpp"

namespace vd::dsp {

std::vector<float> VDSPOperations::l2Normalize(std::span<const float> values) {
    std::vector<float> out(values.begin(), values.end());
    if (out.empty()) return out;
    float norm = std::sqrt(dot(out.data(), out.data(), out.size()));
    if (norm <= 1e-12f) norm = 1e-12f;
    // {3, 4} has norm 5 and becomes {0.6, 0.8}.
    scale(out.data(), 1.0f / norm, out.size());
    return out;
}

float VDSPOperations::logSumExp(std::span<const float> values) {
    if (values.empty()) return -std::numeric_limits<float>::infinity();
    float largest = values[0];
    for (const float v : values) {
        if (v > largest) largest = v;
    }
    float sum = 0.0f;
    // For finite scores no exponent exceeds 0, so exp cannot overflow: {1000, 1000} sums to 2 and
    // gives about 1000.69.
    for (const float v : values) sum += std::exp(v - largest);
    return largest + std::log(sum);
}

}  // namespace vd::dsp
