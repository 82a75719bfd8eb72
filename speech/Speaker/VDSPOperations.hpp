#pragma once

// Vector routines on 32-bit float embeddings shared by the speaker
// database and the diarizers.

#include <span>
#include <vector>

namespace vd::speech::VDSPOperations {

// A copy scaled to unit length: every value times 1 / max(norm, 1e-12),
// the norm taken in single precision. Empty stays empty; all zeros stay
// zeros.
std::vector<float> l2Normalize(std::span<const float> values);

// The sum of squares in single precision.
float sumOfSquares(std::span<const float> values);

}  // namespace vd::speech::VDSPOperations
