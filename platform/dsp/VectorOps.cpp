#include "platform/dsp/VectorOps.hpp"

#include "platform/exec/TaskGroup.hpp"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vd::dsp {

namespace {

int blasSize(std::size_t value) {
    if (value > static_cast<std::size_t>(INT_MAX)) throw std::length_error("matrix size exceeds the BLAS range");
    return static_cast<int>(value);
}

// Four independent sums let the compiler vectorise without reordering
// rules getting in the way.
template <typename T>
T sumOfProducts(const T* a, const T* b, std::size_t n) noexcept {
    T s0 = 0, s1 = 0, s2 = 0, s3 = 0;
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

}  // namespace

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

float dot(const float* a, const float* b, std::size_t n) noexcept { return sumOfProducts(a, b, n); }

void multiply(const float* a, const float* b, float* out, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

float rootMeanSquare(const float* x, std::size_t n, std::size_t stride) noexcept {
    if (n == 0) return 0.0f;
    double sum = 0;
    if (stride == 1) {
        // Eight sums side by side in vector lanes: a single chain waits out
        // every addition's latency (1.8 us for a window of 1280 samples,
        // 0.8 us so).
        using Doubles = double __attribute__((vector_size(32)));
        using Floats = float __attribute__((vector_size(16)));
        Doubles low = {0, 0, 0, 0};
        Doubles high = {0, 0, 0, 0};
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            Floats f, g;
            std::memcpy(&f, x + i, sizeof f);
            std::memcpy(&g, x + i + 4, sizeof g);
            const Doubles d = __builtin_convertvector(f, Doubles);
            const Doubles e = __builtin_convertvector(g, Doubles);
            low += d * d;
            high += e * e;
        }
        const Doubles total = low + high;
        sum = (total[0] + total[1]) + (total[2] + total[3]);
        for (; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
    } else {
        for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i * stride]) * x[i * stride];
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
}

float maxMagnitude(const float* x, std::size_t n) noexcept {
    float peak = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = std::fabs(x[i]);
        if (v > peak) peak = v;
    }
    return peak;
}

float logSumExp(const float* x, std::size_t n) noexcept {
    if (n == 0) return -std::numeric_limits<float>::infinity();
    float largest = x[0];
    for (std::size_t i = 1; i < n; ++i) {
        if (x[i] > largest) largest = x[i];
    }
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) sum += std::exp(x[i] - largest);
    return largest + std::log(sum);
}

std::size_t maxIndex(const float* x, std::size_t n) noexcept {
    // A logits row is tens of thousands of values: the largest is found one
    // block of 64 at a time in vector lanes, keeping the first block whose
    // largest beats everything before it, and only that block is searched
    // for its first position. A NaN never wins (as in a plain scan from the
    // first value), and equal values keep the earlier position.
    if (n == 0 || std::isnan(x[0])) return 0;
    using Lanes = float __attribute__((vector_size(16)));
    constexpr std::size_t block = 64;
    constexpr float lowest = -std::numeric_limits<float>::infinity();
    float best = x[0];
    std::size_t from = 0;
    std::size_t i = 0;
    for (; i + block <= n; i += block) {
        Lanes m[4] = {{lowest, lowest, lowest, lowest},
                      {lowest, lowest, lowest, lowest},
                      {lowest, lowest, lowest, lowest},
                      {lowest, lowest, lowest, lowest}};
        for (std::size_t k = 0; k < block; k += 16) {
            for (int lane = 0; lane < 4; ++lane) {
                Lanes v;
                std::memcpy(&v, x + i + k + 4 * static_cast<std::size_t>(lane), sizeof v);
                m[lane] = v > m[lane] ? v : m[lane];
            }
        }
        m[0] = m[1] > m[0] ? m[1] : m[0];
        m[2] = m[3] > m[2] ? m[3] : m[2];
        m[0] = m[2] > m[0] ? m[2] : m[0];
        float largest = m[0][0];
        for (int lane = 1; lane < 4; ++lane) largest = m[0][lane] > largest ? m[0][lane] : largest;
        if (largest > best) {
            best = largest;
            from = i;
        }
    }
    for (; i < n; ++i) {
        if (x[i] > best) {
            best = x[i];
            from = i;
        }
    }
    for (std::size_t j = from; j < n; ++j) {
        if (x[j] == best) return j;
    }
    return from;
}

void matrixMultiply(const float* a, const float* b, float* c, std::size_t m, std::size_t n, std::size_t k,
                    bool transposeB) {
    if (m == 0 || n == 0) return;
    if (k == 0) {
        std::memset(c, 0, sizeof(float) * m * n);
        return;
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, static_cast<int>(m),
                static_cast<int>(n), static_cast<int>(k), 1.0f, a, static_cast<int>(k), b,
                static_cast<int>(transposeB ? k : n), 0.0f, c, static_cast<int>(n));
}

void splitMatrixMultiply(const float* a, const float* b, float* c, std::size_t m, std::size_t n, std::size_t k,
                         int threads) {
    if (m == 0 || n == 0) return;
    if (k == 0) {
        std::memset(c, 0, sizeof(float) * m * n);
        return;
    }
    // Tiles of up to 128 rows by 128 columns: a 380 x 1024 by 1024 x 512
    // product is 12 tiles of 16 million multiply-adds, two rounds at 6 or 8
    // threads, three at 4. Each BLAS call packs its rows and columns again
    // (a tile's rows for every column tile, its columns for every row
    // tile), which at one thread costs about a quarter more than a single
    // call; smaller tiles cost more. Below 4 million multiply-adds (well
    // under a millisecond) one call.
    constexpr std::size_t tileRows = 128, tileColumns = 128;
    constexpr double wholeWork = 4.0e6;
    const bool whole = static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(k) < wholeWork;
    const std::size_t rowTiles = whole ? 1 : (m + tileRows - 1) / tileRows;
    const std::size_t columnTiles = whole || n < 2 * tileColumns ? 1 : (n + tileColumns - 1) / tileColumns;
    const std::size_t rows = (m + rowTiles - 1) / rowTiles, columns = (n + columnTiles - 1) / columnTiles;
    const std::size_t tiles = rowTiles * columnTiles;
    const int lda = blasSize(k), ldb = blasSize(n);
    const auto tile = [&](std::size_t t) {
        const std::size_t r = t / columnTiles * rows, j = t % columnTiles * columns;
        if (r >= m || j >= n) return;
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, blasSize(std::min(rows, m - r)),
                    blasSize(std::min(columns, n - j)), lda, 1.0f, a + r * k, lda, b + j, ldb, 0.0f, c + r * n + j,
                    ldb);
    };
    const std::size_t pieces = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), tiles);
    if (pieces <= 1) {
        for (std::size_t t = 0; t < tiles; ++t) tile(t);
        return;
    }
    // Each piece takes the next tile until none is left; the caller runs
    // one piece itself. The pieces answer to a token of their own: a
    // product is never left half done.
    std::atomic<std::size_t> next{0};
    const auto piece = [&] {
        for (std::size_t t = next.fetch_add(1); t < tiles; t = next.fetch_add(1)) tile(t);
        return true;
    };
    auto config = vd::exec::TaskGroup<bool>::Config::defaults();
    config.parent = vd::exec::CancelToken();
    vd::exec::TaskGroup<bool> helpers(config);
    for (std::size_t i = 1; i < pieces; ++i) helpers.spawn(piece);
    piece();
    helpers.collect();
}

void scale(float* x, float factor, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) x[i] *= factor;
}

void transpose(const float* in, float* out, std::size_t rows, std::size_t cols) noexcept {
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) out[c * rows + r] = in[r * cols + c];
    }
}

double dot(const double* a, const double* b, std::size_t n) noexcept { return sumOfProducts(a, b, n); }

void axpy(double alpha, const double* x, double* y, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) y[i] += alpha * x[i];
}

void scale(double* x, double factor, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) x[i] *= factor;
}

void matrixMultiply(const double* a, const double* b, double* c, std::size_t m, std::size_t n, std::size_t k,
                    bool transposeA, bool transposeB) {
    if (m == 0 || n == 0) return;
    if (k == 0) {
        std::memset(c, 0, sizeof(double) * m * n);
        return;
    }
    cblas_dgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans,
                blasSize(m), blasSize(n), blasSize(k), 1.0, a, blasSize(transposeA ? m : k), b,
                blasSize(transposeB ? k : n), 0.0, c, blasSize(n));
}

void matrixVectorMultiply(const double* a, const double* x, double* y, std::size_t rows, std::size_t cols,
                          bool transpose) {
    const std::size_t outputs = transpose ? cols : rows;
    if (outputs == 0) return;
    if ((transpose ? rows : cols) == 0) {
        std::memset(y, 0, sizeof(double) * outputs);
        return;
    }
    cblas_dgemv(CblasRowMajor, transpose ? CblasTrans : CblasNoTrans, blasSize(rows), blasSize(cols), 1.0, a,
                blasSize(cols), x, 1, 0.0, y, 1);
}

}  // namespace vd::dsp
