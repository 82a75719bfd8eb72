#pragma once

// exp(x) for x <= 0 in vector lanes, for the kernels whose exponents are at
// most 0 by construction (a softmax row less its largest value, a logistic's
// -|x|, a log-sum-exp less its maximum): x = n ln2 + r with |r| <= ln2 / 2
// (ln2 in two parts, so r is exact), a degree-6 polynomial in r, then 2^n
// added to the exponent field. Within two units in the last place of the
// correctly rounded value from 0 down to -87.33654 (where n reaches -126, the
// last power of two that stays a normal number); below that, and for -inf,
// exactly 0, so a masked score has no weight at all. Small positive values
// (an exponent rounded just above 0) are computed the same way.
//
// The eight-lane form needs AVX2 and FMA, the sixteen-lane one AVX-512F;
// each step is the same in both, so each value is the same.

#include <immintrin.h>

namespace vd::ml {

// The lowest exponent computed: below it the result is 0.
constexpr float kLowestExponent = -87.33654f;

__attribute__((target("avx2,fma"))) inline __m256 expNonPositive8(__m256 x) {
    const __m256 low = _mm256_set1_ps(kLowestExponent);
    const __m256 under = _mm256_cmp_ps(x, low, _CMP_LT_OQ);
    x = _mm256_max_ps(x, low);
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    // Times 2^n: n added to the exponent field (n >= -126 here, and p >= 1
    // where n is -126, so the result stays normal).
    const __m256i scaled = _mm256_add_epi32(_mm256_castps_si256(p), _mm256_slli_epi32(_mm256_cvtps_epi32(n), 23));
    return _mm256_andnot_ps(under, _mm256_castsi256_ps(scaled));
}

// The sixteen-lane operations below that merge into an undefined vector
// (max, rounding, conversions) are written in their zero-masking form with
// every lane kept: the same instructions, but GCC 12's own header makes that
// undefined vector from itself, which -Wall reports at every place it is
// inlined.
constexpr __mmask16 kEveryLane = 0xffff;

__attribute__((target("avx512f"))) inline __m512 expNonPositive16(__m512 x) {
    const __m512 low = _mm512_set1_ps(kLowestExponent);
    const __mmask16 under = _mm512_cmp_ps_mask(x, low, _CMP_LT_OQ);
    x = _mm512_maskz_max_ps(kEveryLane, x, low);
    const __m512 n = _mm512_maskz_roundscale_ps(kEveryLane, _mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    const __m512i scaled = _mm512_add_epi32(
        _mm512_castps_si512(p), _mm512_maskz_slli_epi32(kEveryLane, _mm512_maskz_cvtps_epi32(kEveryLane, n), 23));
    return _mm512_maskz_mov_ps(static_cast<__mmask16>(~under), _mm512_castsi512_ps(scaled));
}

}  // namespace vd::ml
