// The vector exponential the softmax, the sigmoid and Whisper's log-sum-exp
// share: accurate from 0 down to its lowest exponent, exactly 0 below it.

#include "platform/ml/VectorExp.hpp"
#include "platform/ml/VectorPath.hpp"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using vd::ml::kLowestExponent;
using vd::ml::processorRuns;
using vd::ml::VectorPath;

__attribute__((target("avx2,fma"))) void exp8(const float* x, float* y, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 8) _mm256_storeu_ps(y + i, vd::ml::expNonPositive8(_mm256_loadu_ps(x + i)));
}

__attribute__((target("avx2,fma"))) void weight8(const float* x, float* y, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 8) _mm256_storeu_ps(y + i, vd::ml::weightOfScore8(_mm256_loadu_ps(x + i)));
}

__attribute__((target("avx512f"))) void exp16(const float* x, float* y, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 16)
        _mm512_storeu_ps(y + i, vd::ml::expNonPositive16(_mm512_loadu_ps(x + i)));
}

// Units in the last place between two positive floats.
std::int64_t ulps(float a, float b) {
    return std::abs(static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(a)) -
                    static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(b)));
}

// Exponents the callers give: a spread over every binade from the lowest
// exponent to 0, every float within a few thousand of each end of the
// range, small positive ones (a log-sum-exp's shift rounded just below a
// scaled value), and those below the range down to minus infinity.
std::vector<float> exponents() {
    std::vector<float> x;
    const auto lowestBits = std::bit_cast<std::uint32_t>(kLowestExponent);
    for (std::uint32_t bits = 0x80000000u; bits <= lowestBits; bits += 977) x.push_back(std::bit_cast<float>(bits));
    for (std::uint32_t d = 0; d < 4096; ++d) {
        x.push_back(std::bit_cast<float>(lowestBits - d));
        x.push_back(std::bit_cast<float>(lowestBits + d + 1));
        x.push_back(-std::bit_cast<float>(d));
        x.push_back(std::bit_cast<float>(d * 1024));
    }
    for (const float v : {0.0f, -0.0f, -1e-30f, 1e-6f, -0.5f, -1.0f, -10.0f, -87.0f, -87.3f, -87.33f, -87.34f, -88.0f,
                          -100.0f, -1e30f, -std::numeric_limits<float>::max(), -std::numeric_limits<float>::infinity()})
        x.push_back(v);
    while (x.size() % 16 != 0) x.push_back(0.0f);
    return x;
}

TEST(MlVectorExp, WithinOneUnitDownToItsLowestExponentAndZeroBelow) {
    const std::vector<float> x = exponents();
    std::vector<std::pair<std::string, void (*)(const float*, float*, std::size_t)>> forms;
    if (processorRuns(VectorPath::avx2)) forms.emplace_back("eight lanes", exp8);
    if (processorRuns(VectorPath::avx512)) forms.emplace_back("sixteen lanes", exp16);
    if (forms.empty()) GTEST_SKIP() << "this processor runs neither vector form";
    for (const auto& [name, form] : forms) {
        SCOPED_TRACE(name);
        std::vector<float> y(x.size());
        form(x.data(), y.data(), x.size());
        int failures = 0;
        for (std::size_t i = 0; i < x.size() && failures < 5; ++i) {
            if (x[i] < kLowestExponent) {
                if (y[i] != 0.0f) {
                    ++failures;
                    ADD_FAILURE() << "exp(" << x[i] << ") gave " << y[i] << ", not 0";
                }
                continue;
            }
            const float exact = static_cast<float>(std::exp(static_cast<double>(x[i])));
            if (!(y[i] > 0.0f) || ulps(y[i], exact) > 1) {
                ++failures;
                ADD_FAILURE() << "exp(" << x[i] << ") gave " << y[i] << ", not within 1 unit of " << exact;
            }
        }
        // The ends: 1 at 0, 2^-126 or so at the lowest exponent.
        float ends[16] = {0.0f, -0.0f, kLowestExponent};
        float out[16];
        form(ends, out, 16);
        EXPECT_EQ(out[0], 1.0f);
        EXPECT_EQ(out[1], 1.0f);
        EXPECT_NEAR(out[2], std::numeric_limits<float>::min(), std::numeric_limits<float>::min() * 1e-5);
    }
}

// Attention's weights, from the shorter form: within 2e-7 of the exact
// value relatively down to -17, 4e-7 down to the lowest exponent, and
// exactly 0 below it (a masked score).
TEST(MlVectorExp, AttentionsWeightsWithinTheirBoundDownToTheLowestExponentAndZeroBelow) {
    if (!processorRuns(VectorPath::avx2)) GTEST_SKIP() << "this processor runs no eight-lane form";
    const std::vector<float> x = exponents();
    std::vector<float> y(x.size());
    weight8(x.data(), y.data(), x.size());
    int failures = 0;
    for (std::size_t i = 0; i < x.size() && failures < 5; ++i) {
        if (x[i] < kLowestExponent) {
            if (y[i] != 0.0f) {
                ++failures;
                ADD_FAILURE() << "the weight of " << x[i] << " is " << y[i] << ", not 0";
            }
            continue;
        }
        const double exact = std::exp(static_cast<double>(x[i]));
        const double bound = x[i] >= -17.0f ? 2e-7 : 4e-7;
        if (!(std::abs(static_cast<double>(y[i]) - exact) <= bound * exact)) {
            ++failures;
            ADD_FAILURE() << "the weight of " << x[i] << " is " << y[i] << ", not within " << bound << " of " << exact;
        }
    }
    float ends[8] = {0.0f, -0.0f};
    float out[8];
    weight8(ends, out, 8);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 1.0f);
}

}  // namespace
