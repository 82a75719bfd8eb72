// The kernels built on the vector exponential: the softmax of rows and the
// sigmoid (and silu) of values, in sixteen lanes or eight, each value the
// same in both.

#include "platform/ml/kernels/Products.hpp"

#include "platform/ml/VectorExp.hpp"
#include "platform/ml/kernels/KernelParts.hpp"

#include <ATen/ATen.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vd::ml::mil {

namespace {

// ---- softmax over rows ---------------------------------------------------------------
//
// An encoder's attention spends a good part of its time in the softmax of
// its scores (a 1500-frame window makes 18 million of them a layer), and
// ATen's kernel takes three passes with an exponential in eight lanes.
// Here each row is one pass for its largest value (none where the product
// that made the row took it as it stored the row), one for the
// exponentials and their sum, one to scale: the exponential in sixteen
// lanes (VectorExp.hpp), a polynomial after reducing by powers of two
// (within one unit in the last place of float32's own, over the range that
// softmax sees).

// The sum of sixteen lanes (LO the first eight, HI the rest) in one order,
// whether they lie in one register of sixteen or two of eight.
__attribute__((target("avx"))) inline float total16(__m256 lo, __m256 hi) {
    const __m256 eight = _mm256_add_ps(hi, lo);
    const __m128 four = _mm_add_ps(_mm256_extractf128_ps(eight, 1), _mm256_castps256_ps128(eight));
    const __m128 two = _mm_add_ps(four, _mm_movehl_ps(four, four));
    return _mm_cvtss_f32(_mm_add_ss(two, _mm_shuffle_ps(two, two, 1)));
}

// The sixteen-lane operations here that merge into an undefined vector (max,
// extracting a half) take their zero-masking form with every lane kept, as
// the exponential's do (kEveryLane, VectorExp.hpp, says why).

// Lanes [0, 8) and [8, 16) of V (the header's own cast to the low half is
// an extract of the same kind).
__attribute__((target("avx512f"))) inline __m256 lowHalf(__m512 v) {
    return _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xff, _mm512_castps_pd(v), 0));
}
__attribute__((target("avx512f"))) inline __m256 highHalf(__m512 v) {
    return _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xff, _mm512_castps_pd(v), 1));
}

// The largest of sixteen lanes; with a NaN among them, any one of them.
__attribute__((target("avx512f"))) inline float largest16(__m512 v) {
    const __m256 eight = _mm256_max_ps(lowHalf(v), highHalf(v));
    __m128 four = _mm_max_ps(_mm256_castps256_ps128(eight), _mm256_extractf128_ps(eight, 1));
    four = _mm_max_ps(four, _mm_movehl_ps(four, four));
    return _mm_cvtss_f32(_mm_max_ss(four, _mm_shuffle_ps(four, four, 1)));
}

// With INVERSE, the exponentials are left unscaled and the inverse of
// their sum stored there (1 for a row the library computed whole).
// With KNOWN, the row's largest values in eight lanes (a NaN in a lane
// where the row holds one) are given rather than found in a pass of their
// own.
__attribute__((target("avx512f"))) void softmaxRowVector(float* x, std::int64_t s, float* inverse,
                                                         const float* known) {
    const std::int64_t whole = s / 16 * 16;
    const __mmask16 tail = static_cast<__mmask16>((1u << (s - whole)) - 1u);
    const __m512 lowest = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
    __m512 most = lowest;
    __mmask16 unordered = 0;
    if (known) {
        const __m256 lanes = _mm256_loadu_ps(known);
        const __m256d both = _mm256_castps_pd(lanes);
        most = _mm512_castpd_ps(
            _mm512_maskz_insertf64x4(0xff, _mm512_maskz_insertf64x4(0xff, _mm512_setzero_pd(), both, 0), both, 1));
        unordered = static_cast<__mmask16>(_mm256_movemask_ps(_mm256_cmp_ps(lanes, lanes, _CMP_UNORD_Q)));
    } else {
        for (std::int64_t i = 0; i < whole; i += 16) {
            const __m512 v = _mm512_loadu_ps(x + i);
            unordered |= _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q);
            most = _mm512_maskz_max_ps(kEveryLane, most, v);
        }
        if (tail) {
            const __m512 v = _mm512_mask_loadu_ps(lowest, tail, x + whole);
            unordered |= _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q);
            most = _mm512_maskz_max_ps(kEveryLane, most, v);
        }
    }
    const float largest = largest16(most);
    if (unordered || !(largest > -std::numeric_limits<float>::infinity()) ||
        largest == std::numeric_limits<float>::infinity()) {
        // A row all masked, or holding an infinity or a NaN: the
        // library's answer for it.
        auto row = at::from_blob(x, {s}, at::kFloat);
        at::_softmax_out(row, row, 0, false);
        if (inverse) *inverse = 1.0f;
        return;
    }
    const __m512 shift = _mm512_set1_ps(largest);
    __m512 sum = _mm512_setzero_ps();
    for (std::int64_t i = 0; i < whole; i += 16) {
        const __m512 e = expNonPositive16(_mm512_sub_ps(_mm512_loadu_ps(x + i), shift));
        _mm512_storeu_ps(x + i, e);
        sum = _mm512_add_ps(sum, e);
    }
    if (tail) {
        const __m512 e = expNonPositive16(_mm512_sub_ps(_mm512_mask_loadu_ps(lowest, tail, x + whole), shift));
        _mm512_mask_storeu_ps(x + whole, tail, e);
        sum = _mm512_add_ps(sum, e);
    }
    const float inverseSum = 1.0f / total16(lowHalf(sum), highHalf(sum));
    if (inverse) {
        *inverse = inverseSum;
        return;
    }
    const __m512 scale = _mm512_set1_ps(inverseSum);
    for (std::int64_t i = 0; i < whole; i += 16) _mm512_storeu_ps(x + i, _mm512_mul_ps(_mm512_loadu_ps(x + i), scale));
    if (tail) _mm512_mask_storeu_ps(x + whole, tail, _mm512_mul_ps(_mm512_maskz_loadu_ps(tail, x + whole), scale));
}

// The sigmoid of sixteen values, or the values times it (silu): e =
// exp(-|x|), in (0, 1], so nothing overflows; sigmoid x = 1 / (1 + e) for
// x >= 0 and e / (1 + e) below. A NaN stays a NaN.
template <bool TimesInput>
__attribute__((target("avx512f"))) inline __m512 logistic16(__m512 v) {
    const __m512 negative =
        _mm512_castsi512_ps(_mm512_or_si512(_mm512_castps_si512(v), _mm512_set1_epi32(static_cast<int>(0x80000000u))));
    const __m512 e = expNonPositive16(negative);
    const __m512 one = _mm512_set1_ps(1.0f);
    const __mmask16 positive = _mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_GE_OQ);
    __m512 s = _mm512_div_ps(_mm512_mask_blend_ps(positive, e, one), _mm512_add_ps(one, e));
    if (TimesInput) s = _mm512_mul_ps(v, s);
    return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q), s, v);
}

template <bool TimesInput>
__attribute__((target("avx512f"))) void logisticVector(const float* x, float* y, std::int64_t count) {
    std::int64_t i = 0;
    for (; i + 16 <= count; i += 16) _mm512_storeu_ps(y + i, logistic16<TimesInput>(_mm512_loadu_ps(x + i)));
    if (i < count) {
        const __mmask16 tail = static_cast<__mmask16>((1u << (count - i)) - 1u);
        _mm512_mask_storeu_ps(y + i, tail, logistic16<TimesInput>(_mm512_maskz_loadu_ps(tail, x + i)));
    }
}

// The same in eight lanes (AVX2 and FMA), each step as in sixteen, so each
// value is the same.

__attribute__((target("avx2,fma"))) inline __m256i laneMask8(std::int64_t n) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(std::clamp<std::int64_t>(n, 0, 8))),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The values of P in the lanes MASK picks, the lowest float elsewhere.
__attribute__((target("avx2,fma"))) inline __m256 tailOf(const float* p, __m256i mask) {
    return _mm256_blendv_ps(_mm256_set1_ps(-std::numeric_limits<float>::infinity()), _mm256_maskload_ps(p, mask),
                            _mm256_castsi256_ps(mask));
}

// The largest of V so far into MOST, and whether any is a NaN into
// UNORDERED.
__attribute__((target("avx2,fma"))) inline void seeValues(__m256 v, __m256& most, __m256& unordered) {
    unordered = _mm256_or_ps(unordered, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
    most = _mm256_max_ps(most, v);
}

// The softmax of a row in eight lanes, as in sixteen: each block of sixteen
// values as two halves, the missing values of the last read as the lowest,
// the sum of the exponentials in the same order, so every value is the same.
__attribute__((target("avx2,fma"))) void softmaxRowVector8(float* x, std::int64_t s, float* inverse,
                                                           const float* known) {
    const std::int64_t whole = s / 16 * 16;
    const __m256i lowTail = laneMask8(s - whole), highTail = laneMask8(s - whole - 8);
    const __m256 lowest = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    __m256 most = lowest, unordered = _mm256_setzero_ps();
    if (known) {
        most = _mm256_loadu_ps(known);
        unordered = _mm256_cmp_ps(most, most, _CMP_UNORD_Q);
    } else {
        for (std::int64_t i = 0; i < whole; i += 8) seeValues(_mm256_loadu_ps(x + i), most, unordered);
        if (whole < s) {
            seeValues(tailOf(x + whole, lowTail), most, unordered);
            seeValues(tailOf(x + whole + 8, highTail), most, unordered);
        }
    }
    const float largest = largest8(most);
    if (_mm256_movemask_ps(unordered) ||
        !(largest > -std::numeric_limits<float>::infinity()) ||
        largest == std::numeric_limits<float>::infinity()) {
        auto row = at::from_blob(x, {s}, at::kFloat);
        at::_softmax_out(row, row, 0, false);
        if (inverse) *inverse = 1.0f;
        return;
    }
    const __m256 shift = _mm256_set1_ps(largest);
    __m256 low = _mm256_setzero_ps(), high = _mm256_setzero_ps();
    storeExponentials16(x, whole, shift, low, high);
    if (whole < s) {
        const __m256 a = expNonPositive8(_mm256_sub_ps(tailOf(x + whole, lowTail), shift));
        const __m256 b = expNonPositive8(_mm256_sub_ps(tailOf(x + whole + 8, highTail), shift));
        _mm256_maskstore_ps(x + whole, lowTail, a);
        _mm256_maskstore_ps(x + whole + 8, highTail, b);
        low = _mm256_add_ps(low, a);
        high = _mm256_add_ps(high, b);
    }
    const float inverseSum = 1.0f / total16(low, high);
    if (inverse) {
        *inverse = inverseSum;
        return;
    }
    const __m256 scale = _mm256_set1_ps(inverseSum);
    const std::int64_t whole8 = s / 8 * 8;
    for (std::int64_t i = 0; i < whole8; i += 8) _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), scale));
    if (whole8 < s) {
        const __m256i tail = laneMask8(s - whole8);
        _mm256_maskstore_ps(x + whole8, tail, _mm256_mul_ps(_mm256_maskload_ps(x + whole8, tail), scale));
    }
}

template <bool TimesInput>
__attribute__((target("avx2,fma"))) inline __m256 logistic8(__m256 v) {
    const __m256 negative = _mm256_or_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u))));
    const __m256 e = expNonPositive8(negative);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 positive = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GE_OQ);
    __m256 s = _mm256_div_ps(_mm256_blendv_ps(e, one, positive), _mm256_add_ps(one, e));
    if (TimesInput) s = _mm256_mul_ps(v, s);
    return _mm256_blendv_ps(s, v, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
}

template <bool TimesInput>
__attribute__((target("avx2,fma"))) void logisticVector8(const float* x, float* y, std::int64_t count) {
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(y + i, logistic8<TimesInput>(_mm256_loadu_ps(x + i)));
    if (i < count) {
        const __m256i tail = laneMask8(count - i);
        _mm256_maskstore_ps(y + i, tail, logistic8<TimesInput>(_mm256_maskload_ps(x + i, tail)));
    }
}

}  // namespace

bool logisticValues(const float* x, float* y, std::int64_t count, bool timesInput) {
    return logisticRows(x, count, y, count, 1, count, timesInput);
}

bool logisticRows(const float* x, std::int64_t ldx, float* y, std::int64_t ldy, std::int64_t rows, std::int64_t width,
                  bool timesInput) {
    // The path is chosen once for all the rows: a product's pieces finish
    // rows of 32 values, and choosing it for each took 0.4 % of a conformer
    // window.
    void (*row)(const float*, float*, std::int64_t) = nullptr;
    switch (panelPath()) {
        case VectorPath::avx512: row = timesInput ? &logisticVector<true> : &logisticVector<false>; break;
        case VectorPath::avx2: row = timesInput ? &logisticVector8<true> : &logisticVector8<false>; break;
        case VectorPath::portable: return false;
    }
    for (std::int64_t r = 0; r < rows; ++r) row(x + r * ldx, y + r * ldy, width);
    return true;
}

void softmaxRows(float* x, std::int64_t rows, std::int64_t s, std::int64_t ld, float* inverse, const float* largest) {
    const VectorPath path = panelPath();
    if (path == VectorPath::avx512) {
        for (std::int64_t r = 0; r < rows; ++r)
            softmaxRowVector(x + r * ld, s, inverse ? inverse + r : nullptr, largest ? largest + 8 * r : nullptr);
    } else if (path == VectorPath::avx2) {
        for (std::int64_t r = 0; r < rows; ++r)
            softmaxRowVector8(x + r * ld, s, inverse ? inverse + r : nullptr, largest ? largest + 8 * r : nullptr);
    } else {
        auto block = at::from_blob(x, {rows, s}, {ld, 1}, at::kFloat);
        at::_softmax_out(block, block, -1, false);
        if (inverse) std::fill(inverse, inverse + rows, 1.0f);
    }
}

}  // namespace vd::ml::mil
