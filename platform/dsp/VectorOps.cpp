#include "platform/dsp/VectorOps.hpp"

#include <cblas.h>

#include <cmath>
#include <cstring>

namespace vd::dsp {

std::vector<float> hannWindow(std::size_t n, bool periodic) {
    std::vector<float> w(n);
    if (n == 0) return w;
    const float denominator = periodic ? static_cast<float>(n) : static_cast<float>(n) - 1.0f;
    constexpr float twoPi = 6.283185f;
    for (std::size_t i = 0; i < n; ++i) {
        w[i] = (1.0f - std::cos((static_cast<float>(i) * twoPi) / denominator)) * 0.5f;
    }
    return w;
}

float dot(const float* a, const float* b, std::size_t n) noexcept {
    // Four independent sums let the compiler vectorise without reordering
    // rules getting in the way.
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

void multiply(const float* a, const float* b, float* out, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

float maxMagnitude(const float* x, std::size_t n) noexcept {
    float peak = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = std::fabs(x[i]);
        if (v > peak) peak = v;
    }
    return peak;
}

std::size_t maxIndex(const float* x, std::size_t n) noexcept {
    std::size_t best = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (x[i] > x[best]) best = i;
    }
    return best;
}

void matrixMultiply(const float* a, const float* b, float* c, std::size_t m, std::size_t n,
                    std::size_t k, bool transposeB) {
    if (m == 0 || n == 0) return;
    if (k == 0) {
        std::memset(c, 0, sizeof(float) * m * n);
        return;
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans,
                static_cast<int>(m), static_cast<int>(n), static_cast<int>(k), 1.0f, a,
                static_cast<int>(k), b, static_cast<int>(transposeB ? k : n), 0.0f, c,
                static_cast<int>(n));
}

}  // namespace vd::dsp
