#pragma once

// Two vector routines of the speech models: unit normalisation of an
// embedding and the log-sum-exp of a row of scores. Pure functions over
// 32-bit floats, callable from any thread.

#include <span>
#include <vector>

namespace vd::dsp {

struct VDSPOperations {
    // VALUES scaled to unit length; the norm is floored at 1e-12, so a zero
    // vector stays zero. An empty input gives an empty output.
    static std::vector<float> l2Normalize(std::span<const float> values);

    // ln(sum of exp(v)) computed around the largest value (the first one
    // wins a tie); negative infinity for an empty input.
    static float logSumExp(std::span<const float> values);
};

}  // namespace vd::dsp
