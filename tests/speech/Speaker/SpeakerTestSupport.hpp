#pragma once

// Embeddings of the online diarizer's length for the speaker tests.

#include <cmath>
#include <cstddef>
#include <vector>

namespace vd::speech::test {

// A unit vector of 256 values along axis K.
inline std::vector<float> axisEmbedding(std::size_t k) {
    std::vector<float> v(256, 0.0f);
    v[k % 256] = 1.0f;
    return v;
}

// cos(angle) × axis A + sin(angle) × axis B: at cosine distance
// 1 − cos(angle) from axis A.
inline std::vector<float> turned(std::size_t a, std::size_t b, double angle) {
    std::vector<float> v(256, 0.0f);
    v[a] = static_cast<float>(std::cos(angle));
    v[b] = static_cast<float>(std::sin(angle));
    return v;
}

// The angle whose cosine distance is DISTANCE.
inline double angleFor(double distance) { return std::acos(1.0 - distance); }

}  // namespace vd::speech::test
