#include "whisper/Core/Text/LogitKernels.hpp"

#include "platform/ml/DataType.hpp"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vd::whisper::kernels {

namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// ---- plain loops ----

void halfRowToFloatPlain(const std::uint16_t* src, std::ptrdiff_t stride, float* dst, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) dst[i] = vd::ml::halfToFloat(src[static_cast<std::ptrdiff_t>(i) * stride]);
}

float maxPlain(const float* x, std::size_t n) noexcept {
    float m = kNegativeInfinity;
    for (std::size_t i = 0; i < n; ++i) m = x[i] > m ? x[i] : m;
    return m;
}

float sumExpPlain(const float* x, std::size_t n, float scale, float shift) noexcept {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += std::exp(scale * x[i] - shift);
    return static_cast<float>(sum);
}

#if defined(__x86_64__)

// ---- AVX2 / FMA / F16C ----

__attribute__((target("avx2,fma,f16c"))) void halfRowToFloatVector(const std::uint16_t* src, std::ptrdiff_t stride,
                                                                   float* dst, std::size_t n) noexcept {
    if (stride != 1) {
        halfRowToFloatPlain(src, stride, dst, n);
        return;
    }
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(h));
    }
    for (; i < n; ++i) dst[i] = _cvtsh_ss(src[i]);
}

__attribute__((target("avx2,fma,f16c"))) float maxVector(const float* x, std::size_t n) noexcept {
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

// exp(v) for v in [−87.3, 88.7] (smaller values give 0, as they must here),
// by 2^k × a degree-6 polynomial; about 1 ulp.
__attribute__((target("avx2,fma,f16c"))) inline __m256 expVector(__m256 v) noexcept {
    const __m256 underflow = _mm256_cmp_ps(v, _mm256_set1_ps(-87.3f), _CMP_LT_OQ);
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-87.3f)), _mm256_set1_ps(88.7f));
    const __m256 k = _mm256_round_ps(_mm256_mul_ps(v, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(k, _mm256_set1_ps(0.693359375f), v);
    r = _mm256_fnmadd_ps(k, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127)), 23);
    const __m256 result = _mm256_mul_ps(p, _mm256_castsi256_ps(e));
    return _mm256_andnot_ps(underflow, result);
}

__attribute__((target("avx2,fma,f16c"))) float sumExpVector(const float* x, std::size_t n, float scale,
                                                             float shift) noexcept {
    const __m256 s = _mm256_set1_ps(scale);
    const __m256 t = _mm256_set1_ps(shift);
    __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        sum0 = _mm256_add_ps(sum0, expVector(_mm256_fmsub_ps(s, _mm256_loadu_ps(x + i), t)));
        sum1 = _mm256_add_ps(sum1, expVector(_mm256_fmsub_ps(s, _mm256_loadu_ps(x + i + 8), t)));
    }
    for (; i + 8 <= n; i += 8) sum0 = _mm256_add_ps(sum0, expVector(_mm256_fmsub_ps(s, _mm256_loadu_ps(x + i), t)));
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_add_ps(sum0, sum1));
    double sum = 0;
    for (const float v : lanes) sum += v;
    for (; i < n; ++i) sum += std::exp(scale * x[i] - shift);
    return static_cast<float>(sum);
}

bool detectVector() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
}

#else
bool detectVector() noexcept { return false; }
#endif

const bool kVector = detectVector();

}  // namespace

bool vectorised() noexcept { return kVector; }

void halfRowToFloat(const std::uint16_t* src, std::ptrdiff_t stride, float* dst, std::size_t n) noexcept {
#if defined(__x86_64__)
    if (kVector) return halfRowToFloatVector(src, stride, dst, n);
#endif
    halfRowToFloatPlain(src, stride, dst, n);
}

float maxOf(const float* x, std::size_t n) noexcept {
#if defined(__x86_64__)
    if (kVector) return maxVector(x, n);
#endif
    return maxPlain(x, n);
}

std::size_t argmaxOf(const float* x, std::size_t n) noexcept {
    if (n == 0) return 0;
    const float m = maxOf(x, n);
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] == m) return i;
    // Only NaN can get here: fall back to the first entry.
    return 0;
}

float logSumExp(const float* x, std::size_t n, float scale) noexcept {
    if (n == 0) return kNegativeInfinity;
    const float m = maxOf(x, n) * scale;
    if (m == kNegativeInfinity || std::isnan(m)) return m;
    if (scale < 0) {
        double sum = 0;
        float lowest = std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < n; ++i) lowest = x[i] < lowest ? x[i] : lowest;
        const float shift = lowest * scale;
        for (std::size_t i = 0; i < n; ++i) sum += std::exp(scale * x[i] - shift);
        return shift + static_cast<float>(std::log(sum));
    }
#if defined(__x86_64__)
    if (kVector) return m + std::log(sumExpVector(x, n, scale, m));
#endif
    return m + std::log(sumExpPlain(x, n, scale, m));
}

void fillHalf(std::uint16_t* x, std::ptrdiff_t stride, std::size_t begin, std::size_t end, std::uint16_t bits) noexcept {
    if (stride == 1) {
        std::fill(x + begin, x + end, bits);
        return;
    }
    for (std::size_t i = begin; i < end; ++i) x[static_cast<std::ptrdiff_t>(i) * stride] = bits;
}

}  // namespace vd::whisper::kernels
