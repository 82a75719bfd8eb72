/*
 * Takes sums of squares through the shared dot product and builds unit-length copies on them.
 */
#include "speech/Speaker/VDSPOperations.hpp"

#include <cmath>

#include "platform/dsp/VectorOps.hpp"

namespace vd::speech::VDSPOperations {

float sumOfSquares(std::span<const float> values) { return vd::dsp::dot(values.data(), values.data(), values.size()); }

std::vector<float> l2Normalize(std::span<const float> values) {
    std::vector<float> out(values.begin(), values.end());
    if (out.empty()) return out;
    float norm = std::sqrt(sumOfSquares(values));
    // The floor keeps the division finite: all zeros are scaled by about 1e12 and stay zero.
    if (norm <= 1e-12f) norm = 1e-12f;
    const float scale = 1.0f / norm;
    for (auto& v : out) v *= scale;
    return out;
}

}  // namespace vd::speech::VDSPOperations
