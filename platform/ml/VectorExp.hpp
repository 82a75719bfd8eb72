#pragma once

// exp(x) for x <= 0 in vector lanes, for the kernels whose exponents are at
// most 0 by construction (a softmax row less its largest value, a logistic's
// -|x|, a log-sum-exp less its maximum): x = n ln2 + r with |r| about ln2 / 2
// at most (ln2 in two parts, so r is exact), a degree-6 polynomial in r in
// six fused multiply-adds, then 2^n added to the exponent field. n is
// rounded by adding 1.5 * 2^23 in the multiply-add that scales x by log2 e,
// which leaves n in the sum's low bits as well: no rounding or conversion
// instruction of its own. Within one unit in the last place of the correctly
// rounded value from 0 down to -87.33654 (where n reaches -126, the last
// power of two that stays a normal number; every float of that range was
// checked); below that, and for -inf, exactly 0, so a masked score has no
// weight at all. Small positive values (an exponent rounded just above 0)
// are computed the same way.
//
// The eight-lane form needs AVX2 and FMA, the sixteen-lane one AVX-512F;
// each step is the same in both, so each value is the same.

#include <immintrin.h>

#include <cstdint>

namespace vd::ml {

// The lowest exponent computed: below it the result is 0.
constexpr float kLowestExponent = -87.33654f;

// The polynomial's coefficients (a minimax fit of (e^r - 1) / r, weighted
// for the relative error of e^r, its constant term 1.0000000323 as a
// float), from r^6's down to r's.
constexpr float kExpCoefficients[6] = {1.3843602478e-3f, 8.3741967633e-3f, 4.1668004871e-2f,
                                       1.6666430783e-1f, 4.9999994191e-1f, 1.0f};
// 1.5 * 2^23: a float of magnitude below 2^22 added to it is rounded to an
// integer, which its low mantissa bits hold in two's complement.
constexpr float kRoundingShift = 12582912.0f;

__attribute__((target("avx2,fma"))) inline __m256 expNonPositive8(__m256 x) {
    const __m256 low = _mm256_set1_ps(kLowestExponent);
    const __m256 under = _mm256_cmp_ps(x, low, _CMP_LT_OQ);
    x = _mm256_max_ps(x, low);
    const __m256 shift = _mm256_set1_ps(kRoundingShift);
    const __m256 t = _mm256_fmadd_ps(x, _mm256_set1_ps(1.44269504088896341f), shift);
    const __m256 n = _mm256_sub_ps(t, shift);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(kExpCoefficients[0]);
    for (int i = 1; i < 6; ++i) p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kExpCoefficients[i]));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    // Times 2^n: n added to the exponent field (n >= -126 here, and p >= 1
    // where n is -126, so the result stays normal); n << 23 is the rounded
    // sum's bits shifted, the shift's own bits falling off the top.
    const __m256i scaled = _mm256_add_epi32(_mm256_castps_si256(p), _mm256_slli_epi32(_mm256_castps_si256(t), 23));
    return _mm256_andnot_ps(under, _mm256_castsi256_ps(scaled));
}

// e^X for X <= 0 as attention's weights take it: the layer's exponential
// (expNonPositive8) with two multiply-adds fewer, ln 2 in one part and a
// polynomial of degree 5, within 2e-7 of e^X relatively from 0 down to
// -17 (further down, ln 2's rounding times n adds up to more), and within
// 4e-7 down to -87.33654; below that, and for -inf, exactly 0, so a masked
// score has no weight at all. A weight of a score more than 17 below its
// row's largest is under 4e-8 of the largest's: the error is far below
// what attention's sum of them rounds away.
__attribute__((target("avx2,fma"))) inline __m256 weightOfScore8(__m256 x) {
    const __m256 low = _mm256_set1_ps(kLowestExponent);
    const __m256 under = _mm256_cmp_ps(x, low, _CMP_LT_OQ);
    x = _mm256_max_ps(x, low);
    const __m256 shift = _mm256_set1_ps(kRoundingShift);
    const __m256 t = _mm256_fmadd_ps(x, _mm256_set1_ps(1.44269504088896341f), shift);
    const __m256 r = _mm256_fnmadd_ps(_mm256_sub_ps(t, shift), _mm256_set1_ps(0.693147182464599609375f), x);
    __m256 p = _mm256_set1_ps(8.2903150469e-03f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1897930205e-02f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6667635739e-01f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.9999150634e-01f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(9.9999970198e-01f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    const __m256i scaled = _mm256_add_epi32(_mm256_castps_si256(p), _mm256_slli_epi32(_mm256_castps_si256(t), 23));
    return _mm256_andnot_ps(under, _mm256_castsi256_ps(scaled));
}

// The layer's exponential, and attention's for its weights, as a type
// storeExponentials16 can be given.
struct LayerExponential {
    __attribute__((target("avx2,fma"))) __m256 operator()(__m256 x) const { return expNonPositive8(x); }
};
struct WeightOfScore {
    __attribute__((target("avx2,fma"))) __m256 operator()(__m256 x) const { return weightOfScore8(x); }
};

// EXP(X[i] - SHIFT) stored over X[i], sixteen values a step while a whole
// sixteen is left before END, the sums of the first eight of each step added
// into LOW and of the second eight into HIGH (so every caller sums in one
// order, and gets the same bits). Returns where it stopped.
template <typename Exp = LayerExponential>
__attribute__((target("avx2,fma"))) inline std::int64_t storeExponentials16(float* x, std::int64_t end, __m256 shift,
                                                                            __m256& low, __m256& high) {
    const Exp exp;
    std::int64_t i = 0;
    for (; i + 16 <= end; i += 16) {
        const __m256 a = exp(_mm256_sub_ps(_mm256_loadu_ps(x + i), shift));
        const __m256 b = exp(_mm256_sub_ps(_mm256_loadu_ps(x + i + 8), shift));
        _mm256_storeu_ps(x + i, a);
        _mm256_storeu_ps(x + i + 8, b);
        low = _mm256_add_ps(low, a);
        high = _mm256_add_ps(high, b);
    }
    return i;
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
    const __m512 shift = _mm512_set1_ps(kRoundingShift);
    const __m512 t = _mm512_fmadd_ps(x, _mm512_set1_ps(1.44269504088896341f), shift);
    const __m512 n = _mm512_sub_ps(t, shift);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(kExpCoefficients[0]);
    for (int i = 1; i < 6; ++i) p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kExpCoefficients[i]));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
    const __m512i scaled = _mm512_add_epi32(_mm512_castps_si512(p),
                                            _mm512_maskz_slli_epi32(kEveryLane, _mm512_castps_si512(t), 23));
    return _mm512_maskz_mov_ps(static_cast<__mmask16>(~under), _mm512_castsi512_ps(scaled));
}

}  // namespace vd::ml
