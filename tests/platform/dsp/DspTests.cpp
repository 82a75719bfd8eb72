/*
 * Checks the transform and the vector and matrix routines against plain loops written out in the
 * tests, mostly summed in double, or against values worked out by hand. Matrices are row-major,
 * with a as m x k, b as k x n and the product as m x n. Random inputs come from fixed seeds, so a
 * failing round or shape can be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "platform/dsp/Fft.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace vd::dsp {
namespace {

TEST(RealFft, MatchesADirectDft) {
    // A power of two, a composite with odd factors, an odd prime and the two smallest lengths.
    for (std::size_t n : {512u, 400u, 7u, 2u, 1u}) {
        SCOPED_TRACE(n);
        std::vector<float> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)) + 0.1 * static_cast<double>(i % 5));
        RealFft fft(n);
        // Real input has a mirrored spectrum, so only the first n / 2 + 1 bins are kept: 201 for
        // 400, 4 for 7, 1 for 1.
        ASSERT_EQ(fft.binCount(), n / 2 + 1);
        std::vector<float> re(fft.binCount()), im(fft.binCount()), power(fft.binCount());
        const std::vector<float> input = x;
        fft.forward(input.data(), re.data(), im.data());
        fft.powerSpectrum(input.data(), power.data());
        EXPECT_EQ(input, x);  // the caller's samples are left alone
        for (std::size_t k = 0; k < fft.binCount(); ++k) {
            // The reference is the unscaled forward sum with a negative exponent, so a transform
            // that divided by n would fail.
            std::complex<double> sum = 0;
            for (std::size_t j = 0; j < n; ++j) {
                sum += static_cast<double>(x[j]) *
                       std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * j) / static_cast<double>(n));
            }
            const double scale = 1e-4 * static_cast<double>(n);
            EXPECT_NEAR(re[k], sum.real(), scale);
            EXPECT_NEAR(im[k], sum.imag(), scale);
            // Power is the squared magnitude, whose error is about 2|X| times the error of X; the
            // tolerance therefore grows with the bin's magnitude.
            EXPECT_NEAR(power[k], std::norm(sum), scale * (1 + std::abs(sum)) * 2);
        }
    }
    EXPECT_THROW(RealFft(0), std::invalid_argument);
}

TEST(VectorOps, WindowsAndReductions) {
    // A periodic window divides by its length, so 4 points give 0, 0.5, 1, 0.5. A symmetric one
    // divides by length - 1, so 5 points start and end at 0 with the peak in the middle.
    const auto periodic = hannWindow(4, true);
    ASSERT_EQ(periodic.size(), 4u);
    EXPECT_NEAR(periodic[1], 0.5f, 1e-6f);
    EXPECT_NEAR(periodic[2], 1.0f, 1e-6f);
    const auto symmetric = hannWindow(5, false);
    EXPECT_NEAR(symmetric[0], 0.0f, 1e-7f);
    EXPECT_NEAR(symmetric[2], 1.0f, 1e-6f);
    EXPECT_NEAR(symmetric[4], 0.0f, 1e-6f);
    EXPECT_TRUE(hannWindow(0, false).empty());

    // 37 is no multiple of 4, 8 or 16, so a routine working in such blocks has a remainder to
    // handle.
    std::vector<float> a(37), b(37);
    double expected = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<float>(i) * 0.5f - 3;
        b[i] = 1.0f / static_cast<float>(i + 1);
        expected += static_cast<double>(a[i]) * b[i];
    }
    EXPECT_NEAR(dot(a.data(), b.data(), a.size()), expected, 1e-4);
    EXPECT_EQ(dot(a.data(), b.data(), 0), 0.0f);

    std::vector<float> product(37);
    multiply(a.data(), b.data(), product.data(), a.size());
    EXPECT_FLOAT_EQ(product[10], a[10] * b[10]);

    // The largest magnitude comes from -3, while maxIndex compares signed values and takes the
    // first of the two equal 2.0s, at index 2.
    const std::vector<float> values = {0.5f, -3.0f, 2.0f, 2.0f, -1.0f};
    EXPECT_EQ(maxMagnitude(values.data(), values.size()), 3.0f);
    EXPECT_EQ(maxIndex(values.data(), values.size()), 2u);
    EXPECT_EQ(maxMagnitude(values.data(), 0), 0.0f);

    // The squares are 0.25 + 9 + 4 + 4 + 1 = 18.25, over 5 values.
    EXPECT_FLOAT_EQ(rootMeanSquare(values.data(), values.size()), std::sqrt(18.25f / 5));
    EXPECT_EQ(rootMeanSquare(values.data(), 0), 0.0f);
    // Every second value: the first channel of two-channel frames (0.5, 2, -1).
    EXPECT_FLOAT_EQ(rootMeanSquare(values.data(), 3, 2), std::sqrt(5.25f / 3));
    // An hour of quiet samples after one loud one: a float sum would stop
    // growing long before the end and report the level too low.
    std::vector<float> quiet(16000 * 3600, 0.001f);
    quiet[0] = 1.0f;
    const double n = static_cast<double>(quiet.size());
    const double quietSquare = static_cast<double>(0.001f) * 0.001f;
    // The true sum of squares is about 58.6. A running float sum would stick at 32, where
    // neighbouring floats lie about 3.8e-6 apart and adding 1e-6 rounds back to the same value.
    EXPECT_NEAR(rootMeanSquare(quiet.data(), quiet.size()), std::sqrt((1.0 + (n - 1) * quietSquare) / n), 1e-7);
}

TEST(VectorOps, MaxIndexAgreesWithAPlainScan) {
    // Rows shorter and longer than the blocks the search works in, with
    // ties across blocks, NaNs, infinities and signed zeros.
    auto scan = [](const std::vector<float>& x) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < x.size(); ++i) {
            // The strict comparison keeps the first of equal values, and 0.0 does not beat -0.0.
            // It is false for NaN on either side, so a NaN is passed over unless it stands at
            // index 0, where nothing can replace it.
            if (x[i] > x[best]) best = i;
        }
        return best;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::mt19937 random(40);
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 299; for an empty row the scan, and so maxIndex, gives 0.
        const std::size_t n = random() % 300;
        std::vector<float> x(n);
        const int kind = round % 6;
        for (float& v : x) {
            const unsigned pick = random() % 100;
            // Kind 0 draws from 0 to 4 only. The other kinds get about 3% NaN, 2% infinities and
            // 3% signed zeros; the rest is -inf for kind 1, so that the starting value often ties
            // with the maximum, and ordinary numbers otherwise.
            v = kind == 0   ? static_cast<float>(random() % 5)  // many ties
                : pick < 3  ? nan
                : pick < 5  ? (random() % 2 ? inf : -inf)
                : pick < 8  ? (random() % 2 ? 0.0f : -0.0f)
                : kind == 1 ? -inf
                            : static_cast<float>(static_cast<int>(random() % 2001) - 1000) / 7.0f;
        }
        // With NaN in front the answer must be 0, whatever follows.
        if (kind == 2 && n > 0) x[0] = nan;
        ASSERT_EQ(maxIndex(x.data(), n), scan(x)) << "round " << round << ", " << n << " values";
    }
}

TEST(VectorOps, MatrixMultiply) {
    const std::size_t m = 3, n = 4, k = 5;
    std::vector<float> a(m * k), b(k * n), bt(n * k), c(m * n), ct(m * n);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i % 7) - 2;
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            b[i * n + j] = static_cast<float>(i + 2 * j) * 0.25f;
            // bt holds the same matrix as b, stored n x k, so both calls below must give one
            // product.
            bt[j * k + i] = b[i * n + j];
        }
    }
    matrixMultiply(a.data(), b.data(), c.data(), m, n, k);
    matrixMultiply(a.data(), bt.data(), ct.data(), m, n, k, true);
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            float sum = 0;
            for (std::size_t p = 0; p < k; ++p) sum += a[i * k + p] * b[p * n + j];
            EXPECT_FLOAT_EQ(c[i * n + j], sum);
            EXPECT_FLOAT_EQ(ct[i * n + j], sum);
        }
    }
}

// The split product gives the same bits at every thread count (its tiles
// follow the shape alone), and the product: shapes of one tile, of tiles
// that divide the rows and columns evenly and not, a row, a column, and
// an empty inner dimension.
TEST(VectorOps, SplitMatrixMultiplyIsTheSameAtEveryThreadCount) {
    struct Shape {
        std::size_t m, n, k;
    };
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (const Shape s : {Shape{380, 512, 1024}, Shape{36, 512, 1024}, Shape{197, 300, 129}, Shape{1, 700, 900},
                          Shape{5000, 1, 1000}, Shape{3, 4, 5}, Shape{40, 30, 0}}) {
        SCOPED_TRACE(std::to_string(s.m) + "x" + std::to_string(s.k) + " by " + std::to_string(s.n));
        std::vector<float> a(s.m * s.k), b(s.k * s.n);
        for (auto& v : a) v = value(random);
        for (auto& v : b) v = value(random);
        // The outputs start from different fillers, 99 and -99, so an element left unwritten shows
        // up in the comparison. With k = 0 the product must still be written, as zeros.
        std::vector<float> one(s.m * s.n, 99.0f);
        splitMatrixMultiply(a.data(), b.data(), one.data(), s.m, s.n, s.k, 1);
        for (const int threads : {2, 4, 7, 8, 64}) {
            std::vector<float> many(s.m * s.n, -99.0f);
            splitMatrixMultiply(a.data(), b.data(), many.data(), s.m, s.n, s.k, threads);
            // Comparing bytes is stricter than comparing floats: it also tells 0.0 from -0.0.
            ASSERT_EQ(std::memcmp(many.data(), one.data(), many.size() * sizeof(float)), 0) << threads << " threads";
        }
        // Rows spread over the tiles, every column.
        for (const std::size_t i : {std::size_t{0}, s.m / 2, s.m - 1}) {
            for (std::size_t j = 0; j < s.n; ++j) {
                double sum = 0;
                for (std::size_t p = 0; p < s.k; ++p) sum += double(a[i * s.k + p]) * b[p * s.n + j];
                // Rounding errors build up with the number of terms, so the tolerance follows the
                // square root of k: about 0.0033 for 1024 and 0.0001 for 0.
                ASSERT_NEAR(one[i * s.n + j], sum, 1e-4 * (1 + std::sqrt(double(s.k)))) << i << ", " << j;
            }
        }
    }
}

TEST(VectorOps, DoubleProductsHonourEveryTranspose) {
    const std::size_t m = 3, n = 2, k = 4;
    // Stored forms: A is m x k, At k x m; B is k x n, Bt n x k.
    std::vector<double> a(m * k), at(k * m), b(k * n), bt(n * k);
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t p = 0; p < k; ++p) {
            a[i * k + p] = static_cast<double>(i * 3 + p) - 4.5;
            at[p * m + i] = a[i * k + p];
        }
    }
    for (std::size_t p = 0; p < k; ++p) {
        for (std::size_t j = 0; j < n; ++j) {
            b[p * n + j] = 0.5 * static_cast<double>(p) - static_cast<double>(j);
            bt[j * k + p] = b[p * n + j];
        }
    }
    for (const bool ta : {false, true}) {
        for (const bool tb : {false, true}) {
            std::vector<double> c(m * n, 99.0);
            // The flags describe how each operand is stored; m, n and k remain the shape of the
            // product's logical operands, so all four combinations expect the same c.
            matrixMultiply(ta ? at.data() : a.data(), tb ? bt.data() : b.data(), c.data(), m, n, k, ta, tb);
            for (std::size_t i = 0; i < m; ++i) {
                for (std::size_t j = 0; j < n; ++j) {
                    double sum = 0;
                    for (std::size_t p = 0; p < k; ++p) sum += a[i * k + p] * b[p * n + j];
                    EXPECT_DOUBLE_EQ(c[i * n + j], sum) << ta << tb;
                }
            }
        }
    }

    const std::vector<double> x = {1.0, -2.0, 0.5, 3.0};
    std::vector<double> y(m), yt(k);
    matrixVectorMultiply(a.data(), x.data(), y.data(), m, k);
    const std::vector<double> ones(m, 1.0);
    // Transposed, the input has m elements and the output k. With a vector of ones each output is
    // a column sum of a.
    matrixVectorMultiply(a.data(), ones.data(), yt.data(), m, k, true);
    for (std::size_t i = 0; i < m; ++i) EXPECT_DOUBLE_EQ(y[i], dot(&a[i * k], x.data(), k));
    for (std::size_t p = 0; p < k; ++p) EXPECT_DOUBLE_EQ(yt[p], a[p] + a[k + p] + a[2 * k + p]);

    std::vector<double> acc = {1.0, 1.0, 1.0};
    axpy(2.0, a.data(), acc.data(), 3);
    scale(acc.data(), 0.5, 3);
    // axpy adds 2a to acc and scale then halves it: a[2] is -2.5, so (1 - 5) * 0.5 = -2.
    EXPECT_DOUBLE_EQ(acc[2], (1.0 + 2.0 * a[2]) * 0.5);

    const std::vector<float> rows = {1, 2, 3, 4, 5, 6};
    std::vector<float> columns(6);
    transpose(rows.data(), columns.data(), 2, 3);
    EXPECT_EQ(columns, (std::vector<float>{1, 4, 2, 5, 3, 6}));
}

TEST(VectorOps, LogSumExp) {
    // An empty sum is 0 and its logarithm minus infinity; with length 0 the null pointer must not
    // be read.
    EXPECT_EQ(logSumExp(nullptr, 0), -std::numeric_limits<float>::infinity());
    const float zeros[] = {0.0f, 0.0f};
    EXPECT_FLOAT_EQ(logSumExp(zeros, 2), std::log(2.0f));
    const float one[] = {-3.5f};
    EXPECT_FLOAT_EQ(logSumExp(one, 1), -3.5f);
    // Large scores must not overflow: the sum is taken around the maximum.
    const float large[] = {1000.0f, 1000.0f};
    // exp(1000) overflows even a double. Taking out the maximum leaves 1000 + log(1 + 1).
    EXPECT_FLOAT_EQ(logSumExp(large, 2), 1000.0f + std::log(2.0f));
}

}  // namespace
}  // namespace vd::dsp
