#pragma once

// What the kernel files share among themselves; nothing outside this room
// includes it.

#include "platform/ml/kernels/Products.hpp"

#include <immintrin.h>

#include <cstdint>

namespace vd::ml::mil {

// The sum of eight lanes, in one order.
__attribute__((target("avx2,fma,f16c"))) inline float sum8(__m256 v) {
    const __m128 low = _mm256_castps256_ps128(v);
    const __m128 high = _mm256_extractf128_ps(v, 1);
    __m128 s = _mm_add_ps(low, high);
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}

// The largest of eight lanes; with a NaN among them, any one of them.
__attribute__((target("avx"))) inline float largest8(__m256 v) {
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    return _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1)));
}

// Whether WEIGHT decodes eight elements at a time in vector lanes (its form
// is one of those weights are published in, and the vector path has eight
// lanes).
bool decodesInLanes(const CompressedWeight& weight);
// Y[r, j] = X[r, :] . W[j, :] for j in [N0, N1) and ROWS (1 to 4) input rows
// (X's rows the weight's columns apart), each weight row decoded in lanes as
// it is read: the weight's stored bytes are all it reads (given
// decodesInLanes).
void decodingRowsProduct(const CompressedWeight& weight, const float* x, int rows, std::int64_t n0, std::int64_t n1,
                         float* y, std::int64_t ldy);

}  // namespace vd::ml::mil
