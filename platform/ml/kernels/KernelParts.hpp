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

// The eight rows of eight values V turned: the values of column I (one from
// each row, in order) stored at OUT + I * STRIDE, the columns in order, so
// that a stride under eight lets each column overwrite the spare end of the
// one before.
__attribute__((target("avx2"), always_inline)) inline void storeTurned(const __m256 (&v)[8], float* out,
                                                                       std::int64_t stride) {
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
    const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
    const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xee);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xee);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xee);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xee);
    _mm256_storeu_ps(out + 0 * stride, _mm256_permute2f128_ps(u0, u4, 0x20));
    _mm256_storeu_ps(out + 1 * stride, _mm256_permute2f128_ps(u1, u5, 0x20));
    _mm256_storeu_ps(out + 2 * stride, _mm256_permute2f128_ps(u2, u6, 0x20));
    _mm256_storeu_ps(out + 3 * stride, _mm256_permute2f128_ps(u3, u7, 0x20));
    _mm256_storeu_ps(out + 4 * stride, _mm256_permute2f128_ps(u0, u4, 0x31));
    _mm256_storeu_ps(out + 5 * stride, _mm256_permute2f128_ps(u1, u5, 0x31));
    _mm256_storeu_ps(out + 6 * stride, _mm256_permute2f128_ps(u2, u6, 0x31));
    _mm256_storeu_ps(out + 7 * stride, _mm256_permute2f128_ps(u3, u7, 0x31));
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
