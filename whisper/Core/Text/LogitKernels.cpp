/*
 * Widens half-precision rows to float, finds their maximum and its first index, sums exponentials
 * in log space, and fills half-precision ranges with one bit pattern. Where a kernel has both a
 * plain and an eight-lane form, kVector, set once at start-up, picks between them. The kernels
 * build on one another: maxOf yields the maximum, indexOfMax searches for exactly that value, and
 * sumExp takes it as the shift that keeps exponentials from overflowing. A maximum handed in by a
 * caller must therefore come from the same row. Nothing is allocated, and kVector is the sole
 * shared state.
 */
#include "whisper/Core/Text/LogitKernels.hpp"

#include "platform/ml/DataType.hpp"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include "platform/ml/VectorExp.hpp"
#include "platform/ml/VectorPath.hpp"

#include <immintrin.h>
#endif

namespace vd::whisper::kernels {

namespace {

// The starting value of the maximum searches: any finite score beats it, and it is what an empty
// row gives back.
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// ---- plain loops ----

float halfRowToFloatPlain(const std::uint16_t* src, std::ptrdiff_t stride, float* dst, std::size_t n) noexcept {
    float m = kNegativeInfinity;
    for (std::size_t i = 0; i < n; ++i) {
        dst[i] = vd::ml::halfToFloat(src[static_cast<std::ptrdiff_t>(i) * stride]);
        // A comparison with NaN is false, so this loop passes over a NaN score and keeps the
        // maximum found so far.
        m = dst[i] > m ? dst[i] : m;
    }
    return m;
}

float maxPlain(const float* x, std::size_t n) noexcept {
    float m = kNegativeInfinity;
    for (std::size_t i = 0; i < n; ++i) m = x[i] > m ? x[i] : m;
    return m;
}

float sumExpPlain(const float* x, std::size_t n, float scale, float shift) noexcept {
    // Summed in double because a whole vocabulary of tiny terms would lose low bits if added one
    // by one to a large float.
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += std::exp(scale * x[i] - shift);
    return static_cast<float>(sum);
}

#if defined(__x86_64__)

// ---- AVX2 / FMA / F16C ----

__attribute__((target("avx2,fma,f16c"))) float halfRowToFloatVector(const std::uint16_t* src, std::ptrdiff_t stride,
                                                                    float* dst, std::size_t n) noexcept {
    // The eight-lane load reads neighbouring elements, so a row with gaps between its scores goes
    // through the plain loop.
    if (stride != 1) return halfRowToFloatPlain(src, stride, dst, n);
    __m256 m = _mm256_set1_ps(kNegativeInfinity);
    std::size_t i = 0;
    // Whole blocks of eight only, so no load or store passes the end. With n = 19 the blocks start
    // at 0 and 8, and the scalar loop below takes 16 to 18.
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
        _mm256_storeu_ps(dst + i, v);
        m = _mm256_max_ps(m, v);
    }
    // Each lane holds the maximum of its own column of the blocks; the eight are folded into one
    // value before the tail is added.
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, m);
    float best = kNegativeInfinity;
    for (const float v : lanes) best = v > best ? v : best;
    for (; i < n; ++i) {
        dst[i] = _cvtsh_ss(src[i]);
        best = dst[i] > best ? dst[i] : best;
    }
    return best;
}

// The first index holding VALUE, or N.
__attribute__((target("avx2,fma,f16c"))) std::size_t indexOfVector(const float* x, std::size_t n,
                                                                   float value) noexcept {
    const __m256 v = _mm256_set1_ps(value);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // One bit per lane, lane 0 lowest, so the count of trailing zeros is the first match in
        // the block. Hits in lanes 3 and 5 give the mask 40, whose three trailing zeros mean i +
        // 3.
        const int hits = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(x + i), v, _CMP_EQ_OQ));
        if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    }
    for (; i < n; ++i)
        if (x[i] == value) return i;
    // N cannot be a valid index, so the caller can tell a miss from a hit.
    return n;
}

__attribute__((target("avx2,fma,f16c"))) void fillHalfVector(std::uint16_t* x, std::size_t n,
                                                             std::uint16_t bits) noexcept {
    const __m256i v = _mm256_set1_epi16(static_cast<short>(bits));
    std::size_t i = 0;
    // A 256-bit store covers sixteen 16-bit scores, twice as many as the float loops handle per
    // step.
    for (; i + 16 <= n; i += 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + i), v);
    for (; i < n; ++i) x[i] = bits;
}

__attribute__((target("avx2,fma,f16c"))) float maxVector(const float* x, std::size_t n) noexcept {
    // Eight running maxima that start at negative infinity, so a row shorter than eight is decided
    // by the scalar tail alone.
    __m256 m = _mm256_set1_ps(kNegativeInfinity);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) m = _mm256_max_ps(m, _mm256_loadu_ps(x + i));
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, m);
    float best = kNegativeInfinity;
    for (const float v : lanes) best = v > best ? v : best;
    for (; i < n; ++i) best = x[i] > best ? x[i] : best;
    return best;
}

__attribute__((target("avx2,fma,f16c"))) inline __m256 expTerm(const float* x, __m256 scale, __m256 shift) noexcept {
    // The multiply and subtract are fused and rounded once. X needs eight readable floats but no
    // alignment.
    return vd::ml::expNonPositive8(_mm256_fmsub_ps(scale, _mm256_loadu_ps(x), shift));
}

// Σ exp(SCALE × x[i] − SHIFT) where SHIFT is the largest SCALE × x[i], so
// every exponent is at most 0 (the model layer's exponential: a term below
// its lowest exponent is 0, beside the maximum's own 1). Four independent sums keep several
// exponentials in flight at once.
__attribute__((target("avx2,fma,f16c"))) float sumExpVector(const float* x, std::size_t n, float scale,
                                                            float shift) noexcept {
    const __m256 s = _mm256_set1_ps(scale);
    const __m256 t = _mm256_set1_ps(shift);
    __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps(), sum2 = _mm256_setzero_ps(),
           sum3 = _mm256_setzero_ps();
    std::size_t i = 0;
    // With n = 45 this loop takes 0 to 31, the next one 32 to 39 and the scalar tail 40 to 44.
    for (; i + 32 <= n; i += 32) {
        sum0 = _mm256_add_ps(sum0, expTerm(x + i, s, t));
        sum1 = _mm256_add_ps(sum1, expTerm(x + i + 8, s, t));
        sum2 = _mm256_add_ps(sum2, expTerm(x + i + 16, s, t));
        sum3 = _mm256_add_ps(sum3, expTerm(x + i + 24, s, t));
    }
    for (; i + 8 <= n; i += 8) sum0 = _mm256_add_ps(sum0, expTerm(x + i, s, t));
    alignas(32) float lanes[8];
    // The four partial sums are joined only here, since chaining them inside the loop would make
    // each addition wait for the one before.
    _mm256_store_ps(lanes, _mm256_add_ps(_mm256_add_ps(sum0, sum1), _mm256_add_ps(sum2, sum3)));
    double sum = 0;
    for (const float v : lanes) sum += v;
    for (; i < n; ++i) sum += std::exp(scale * x[i] - shift);
    return static_cast<float>(sum);
}

// The model layer's choice of vector path (VD_ML_ISA narrows it): these
// kernels have an eight-lane form.
bool detectVector() noexcept { return vd::ml::vectorPathIncludes(vd::ml::VectorPath::avx2); }

#else
bool detectVector() noexcept { return false; }
#endif

// Set during static initialisation and constant afterwards. On x86-64, code that runs before that
// reads false and so takes the plain loops.
const bool kVector = detectVector();

}  // namespace

bool vectorised() noexcept { return kVector; }

float halfRowToFloat(const std::uint16_t* src, std::ptrdiff_t stride, float* dst, std::size_t n) noexcept {
#if defined(__x86_64__)
    // This test must guard every call of a vector form: those functions are compiled for AVX2, FMA
    // and F16C, and a processor without them would fault on the instructions.
    if (kVector) return halfRowToFloatVector(src, stride, dst, n);
#endif
    return halfRowToFloatPlain(src, stride, dst, n);
}

float maxOf(const float* x, std::size_t n) noexcept {
#if defined(__x86_64__)
    if (kVector) return maxVector(x, n);
#endif
    return maxPlain(x, n);
}

namespace {

// The first index holding the maximum M; 0 when there is none (only NaN
// rows have none).
std::size_t indexOfMax(const float* x, std::size_t n, float m) noexcept {
#if defined(__x86_64__)
    if (kVector) {
        // Exact equality is enough because M was taken unchanged from this row. A miss comes back
        // as n, which is turned into 0 so that the result can index a non-empty row.
        const std::size_t at = indexOfVector(x, n, m);
        return at < n ? at : 0;
    }
#endif
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] == m) return i;
    return 0;
}

float sumExp(const float* x, std::size_t n, float scale, float shift) noexcept {
#if defined(__x86_64__)
    if (kVector) return sumExpVector(x, n, scale, shift);
#endif
    return sumExpPlain(x, n, scale, shift);
}

}  // namespace

std::size_t argmaxOf(const float* x, std::size_t n) noexcept {
    if (n == 0) return 0;
    return indexOfMax(x, n, maxOf(x, n));
}

Best bestWithLogSumExp(const float* x, std::size_t n, float m) noexcept {
    if (n == 0) return {0, kNegativeInfinity};
    // logSumExp starts out as m, and that stays the answer when the next line is skipped.
    Best best{indexOfMax(x, n, m), m};
    // Factoring out the maximum avoids overflow: for {1000, 1000}, exp(1000) exceeds a float, but
    // the shifted terms are 1 + 1 and the result is 1000 + log 2, about 1000.69. A maximum of
    // negative infinity is excluded because subtracting it from itself gives NaN.
    if (m != kNegativeInfinity && !std::isnan(m)) best.logSumExp = m + std::log(sumExp(x, n, 1.0f, m));
    return best;
}

float logSumExp(const float* x, std::size_t n, float scale) noexcept {
    if (n == 0) return kNegativeInfinity;
    const float m = maxOf(x, n) * scale;
    // Returned before any shifting, because negative infinity minus itself would turn the sum into
    // NaN.
    if (m == kNegativeInfinity || std::isnan(m)) return m;
    // A negative scale reverses the order, so the largest product comes from the lowest score and
    // m is the wrong shift. For {1, 3} and scale -2 the products are -2 and -6: the shift is -2,
    // the sum 1 + exp(-4), and the result about -1.98.
    if (scale < 0) {
        double sum = 0;
        float lowest = std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < n; ++i) lowest = x[i] < lowest ? x[i] : lowest;
        const float shift = lowest * scale;
        for (std::size_t i = 0; i < n; ++i) sum += std::exp(scale * x[i] - shift);
        return shift + static_cast<float>(std::log(sum));
    }
    return m + std::log(sumExp(x, n, scale, m));
}

void fillHalf(std::uint16_t* x, std::ptrdiff_t stride, std::size_t begin, std::size_t end,
              std::uint16_t bits) noexcept {
    if (stride == 1) {
        // Must come before the subtraction below: the bounds are unsigned, so end - begin would
        // wrap to a huge count for a reversed range.
        if (end <= begin) return;
#if defined(__x86_64__)
        if (kVector) return fillHalfVector(x + begin, end - begin, bits);
#endif
        std::fill(x + begin, x + end, bits);
        return;
    }
    // An empty or reversed range ends this loop at once. The index is made signed before it is
    // multiplied by the signed stride.
    for (std::size_t i = begin; i < end; ++i) x[static_cast<std::ptrdiff_t>(i) * stride] = bits;
}

}  // namespace vd::whisper::kernels
