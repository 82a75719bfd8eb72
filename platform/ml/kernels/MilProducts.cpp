// Products with a constant weight, read in the width it is stored in.
//
// A product of a few rows (a decoder's token, a speech-token language
// model's step) costs what reading its weight costs: a general matrix
// product packs the whole weight first, which for one row is most of the
// time. Here such rows go through a matrix-vector kernel that reads each
// weight row once, for up to four input rows at a time, and a float16
// weight is read as float16 (eight halves widened per instruction), half
// the bytes of its float32 copy. Larger products of a float16 or compressed
// weight run on the panel products' kernel (MilPanels.cpp) where this
// processor runs it, the weight's rows widened a run at a time into a
// thread's scratch; on the portable path they are widened one tile at a
// time and handed to OpenBLAS. Either way a float16 weight is never held
// widened whole. Larger products of a float32 weight are general matrix
// products (matrixProduct).
//
// Every output element is computed by one thread over the whole inner
// dimension, in an order fixed by the shapes alone: results do not change
// with the thread count.

#include "platform/ml/kernels/Products.hpp"

#include "platform/ml/kernels/KernelParts.hpp"

#include <ATen/ATen.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace vd::ml::mil {

namespace {

float halfValue(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1fu;
    std::uint32_t mantissa = h & 0x3ffu;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400u)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
        }
    } else if (exponent == 31) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline float widen(float v) { return v; }
inline float widen(std::uint16_t v) { return halfValue(v); }

// ---- the portable forms ------------------------------------------------------------

// Y[r, j] = X[r, :] . W[j, :] for j in [N0, N1).
template <typename W>
void rowsPortable(const float* x, std::int64_t rows, std::int64_t ldx, const W* w, std::int64_t k, std::int64_t ldw,
                  std::int64_t n0, std::int64_t n1, float* y, std::int64_t ldy) {
    for (std::int64_t j = n0; j < n1; ++j) {
        const W* row = w + j * ldw;
        for (std::int64_t r = 0; r < rows; ++r) {
            float sum = 0;
            const float* xr = x + r * ldx;
            for (std::int64_t i = 0; i < k; ++i) sum += xr[i] * widen(row[i]);
            y[r * ldy + j] = sum;
        }
    }
}

template <typename W>
void widenRows(const W* w, std::int64_t count, float* out) {
    for (std::int64_t i = 0; i < count; ++i) out[i] = widen(w[i]);
}

// ---- the AVX2 forms -----------------------------------------------------------------

__attribute__((target("avx2,fma,f16c"))) inline __m256 load8(const float* p) { return _mm256_loadu_ps(p); }
__attribute__((target("avx2,fma,f16c"))) inline __m256 load8(const std::uint16_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// R input rows against BLOCK weight rows at a time: each weight vector
// loaded feeds R products.
template <int R, int Block, typename W>
__attribute__((target("avx2,fma,f16c"))) void rowsBlock(const float* x, std::int64_t ldx, const W* w, std::int64_t k,
                                                        std::int64_t ldw, std::int64_t j, float* y, std::int64_t ldy) {
    // The loops over R and BLOCK are unrolled: at -O2 GCC leaves them
    // rolled, the accumulators then live in memory, and a one-row product
    // streamed its weight at half the speed.
    __m256 acc[R][Block];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int b = 0; b < Block; ++b) acc[r][b] = _mm256_setzero_ps();
    const std::int64_t whole = k / 8 * 8;
    for (std::int64_t i = 0; i < whole; i += 8) {
        __m256 xv[R];
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) xv[r] = _mm256_loadu_ps(x + r * ldx + i);
#pragma GCC unroll 4
        for (int b = 0; b < Block; ++b) {
            const __m256 wv = load8(w + (j + b) * ldw + i);
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) acc[r][b] = _mm256_fmadd_ps(xv[r], wv, acc[r][b]);
        }
    }
    for (int r = 0; r < R; ++r)
        for (int b = 0; b < Block; ++b) {
            float sum = sum8(acc[r][b]);
            const float* xr = x + r * ldx;
            const W* row = w + (j + b) * ldw;
            for (std::int64_t i = whole; i < k; ++i) sum += xr[i] * widen(row[i]);
            y[r * ldy + j + b] = sum;
        }
}

template <int R, typename W>
__attribute__((target("avx2,fma,f16c"))) void rowsVector(const float* x, std::int64_t ldx, const W* w, std::int64_t k,
                                                         std::int64_t ldw, std::int64_t n0, std::int64_t n1, float* y,
                                                         std::int64_t ldy) {
    constexpr int block = R <= 2 ? 4 : 2;
    std::int64_t j = n0;
    for (; j + block <= n1; j += block) rowsBlock<R, block>(x, ldx, w, k, ldw, j, y, ldy);
    for (; j < n1; ++j) rowsBlock<R, 1>(x, ldx, w, k, ldw, j, y, ldy);
}

// EACH(count, r) for the input rows in groups of up to four from row R,
// COUNT the group's size as a constant.
template <typename F>
void inFours(std::int64_t rows, const F& each) {
    for (std::int64_t r = 0; r < rows; r += 4) {
        switch (std::min<std::int64_t>(4, rows - r)) {
            case 1: each(std::integral_constant<int, 1>{}, r); break;
            case 2: each(std::integral_constant<int, 2>{}, r); break;
            case 3: each(std::integral_constant<int, 3>{}, r); break;
            default: each(std::integral_constant<int, 4>{}, r); break;
        }
    }
}

template <typename W>
void rowsRange(const float* x, std::int64_t rows, std::int64_t ldx, const W* w, std::int64_t k, std::int64_t n0,
               std::int64_t n1, float* y, std::int64_t ldy, std::int64_t ldw = 0) {
    if (ldw == 0) ldw = k;
    if (!vectorPathIncludes(VectorPath::avx2)) {
        rowsPortable(x, rows, ldx, w, k, ldw, n0, n1, y, ldy);
        return;
    }
    inFours(rows, [&](auto count, std::int64_t r) {
        rowsVector<count()>(x + r * ldx, ldx, w, k, ldw, n0, n1, y + r * ldy, ldy);
    });
}

// OUT [ev] = P [s] times V [s, ev] (rows LDV apart): each value row read
// once, 32 columns at a time.
__attribute__((target("avx2,fma,f16c"))) void valuesVector(const float* p, std::int64_t s, const float* v,
                                                           std::int64_t ldv, std::int64_t ev, float* out) {
    std::int64_t c = 0;
    for (; c + 32 <= ev; c += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        for (std::int64_t j = 0; j < s; ++j) {
            const __m256 pj = _mm256_set1_ps(p[j]);
            const float* row = v + j * ldv + c;
            a0 = _mm256_fmadd_ps(pj, _mm256_loadu_ps(row), a0);
            a1 = _mm256_fmadd_ps(pj, _mm256_loadu_ps(row + 8), a1);
            a2 = _mm256_fmadd_ps(pj, _mm256_loadu_ps(row + 16), a2);
            a3 = _mm256_fmadd_ps(pj, _mm256_loadu_ps(row + 24), a3);
        }
        _mm256_storeu_ps(out + c, a0);
        _mm256_storeu_ps(out + c + 8, a1);
        _mm256_storeu_ps(out + c + 16, a2);
        _mm256_storeu_ps(out + c + 24, a3);
    }
    for (; c + 8 <= ev; c += 8) {
        __m256 a = _mm256_setzero_ps();
        for (std::int64_t j = 0; j < s; ++j)
            a = _mm256_fmadd_ps(_mm256_set1_ps(p[j]), _mm256_loadu_ps(v + j * ldv + c), a);
        _mm256_storeu_ps(out + c, a);
    }
    for (; c < ev; ++c) {
        float sum = 0;
        for (std::int64_t j = 0; j < s; ++j) sum += p[j] * v[j * ldv + c];
        out[c] = sum;
    }
}

// Y [R, c] for c in [C0, C1) = X [R, k] by W [k, n] (rows LDW apart, the
// layout of a matmul's untransposed right-hand side): W's rows are read in
// order, G at a time (eight streams keep more of the memory's bandwidth
// busy than four: 17 ms for 288 MB at one thread, from 19, measured alone), each as one
// run of its columns, and Y's few rows (in the cache) gather their
// products. Each output element sums its k
// products in order: the result does not depend on the column split.
template <int R, int G, typename W>
__attribute__((target("avx2,fma,f16c"))) void columnsVector(const float* x, std::int64_t ldx, const W* w,
                                                            std::int64_t k, std::int64_t ldw, std::int64_t c0,
                                                            std::int64_t c1, float* y, std::int64_t ldy) {
    const std::int64_t whole = c0 + (c1 - c0) / 8 * 8;
    for (int r = 0; r < R; ++r)
        for (std::int64_t c = c0; c < c1; ++c) y[r * ldy + c] = 0;
    std::int64_t i = 0;
    for (; i + G <= k; i += G) {
        __m256 xv[R][G];
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
            for (int g = 0; g < G; ++g) xv[r][g] = _mm256_set1_ps(x[r * ldx + i + g]);
        const W* row = w + i * ldw;
        for (std::int64_t c = c0; c < whole; c += 8) {
            __m256 acc[R];
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) acc[r] = _mm256_loadu_ps(y + r * ldy + c);
#pragma GCC unroll 8
            for (int g = 0; g < G; ++g) {
                const __m256 wv = load8(row + g * ldw + c);
#pragma GCC unroll 4
                for (int r = 0; r < R; ++r) acc[r] = _mm256_fmadd_ps(xv[r][g], wv, acc[r]);
            }
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) _mm256_storeu_ps(y + r * ldy + c, acc[r]);
        }
        for (std::int64_t c = whole; c < c1; ++c)
            for (int r = 0; r < R; ++r) {
                float sum = y[r * ldy + c];
                for (int g = 0; g < G; ++g) sum = std::fma(x[r * ldx + i + g], widen(row[g * ldw + c]), sum);
                y[r * ldy + c] = sum;
            }
    }
    for (; i < k; ++i) {
        const W* row = w + i * ldw;
        for (int r = 0; r < R; ++r) {
            const float xi = x[r * ldx + i];
            const __m256 xb = _mm256_set1_ps(xi);
            float* yr = y + r * ldy;
            for (std::int64_t c = c0; c < whole; c += 8)
                _mm256_storeu_ps(yr + c, _mm256_fmadd_ps(xb, load8(row + c), _mm256_loadu_ps(yr + c)));
            for (std::int64_t c = whole; c < c1; ++c) yr[c] = std::fma(xi, widen(row[c]), yr[c]);
        }
    }
}

template <typename W>
void columnsPortable(const float* x, std::int64_t rows, std::int64_t ldx, const W* w, std::int64_t k, std::int64_t ldw,
                     std::int64_t c0, std::int64_t c1, float* y, std::int64_t ldy) {
    for (std::int64_t r = 0; r < rows; ++r) {
        float* yr = y + r * ldy;
        for (std::int64_t c = c0; c < c1; ++c) yr[c] = 0;
        for (std::int64_t i = 0; i < k; ++i) {
            const float xi = x[r * ldx + i];
            const W* row = w + i * ldw;
            for (std::int64_t c = c0; c < c1; ++c) yr[c] = std::fma(xi, widen(row[c]), yr[c]);
        }
    }
}

template <typename W>
void columnsRange(const float* x, std::int64_t rows, std::int64_t ldx, const W* w, std::int64_t k, std::int64_t ldw,
                  std::int64_t c0, std::int64_t c1, float* y, std::int64_t ldy) {
    if (!vectorPathIncludes(VectorPath::avx2)) {
        columnsPortable(x, rows, ldx, w, k, ldw, c0, c1, y, ldy);
        return;
    }
    // Eight weight rows at a time for one input row, fewer for more (the
    // broadcast inputs take the registers).
    inFours(rows, [&](auto count, std::int64_t r) {
        constexpr int group = count() == 1 ? 8 : count() == 2 ? 4 : 2;
        columnsVector<count(), group>(x + r * ldx, ldx, w, k, ldw, c0, c1, y + r * ldy, ldy);
    });
}

void valuesPortable(const float* p, std::int64_t s, const float* v, std::int64_t ldv, std::int64_t ev, float* out) {
    for (std::int64_t c = 0; c < ev; ++c) out[c] = 0;
    for (std::int64_t j = 0; j < s; ++j)
        for (std::int64_t c = 0; c < ev; ++c) out[c] += p[j] * v[j * ldv + c];
}

__attribute__((target("avx2,fma,f16c"))) void widenHalvesVector(const std::uint16_t* w, std::int64_t count,
                                                                float* out) {
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, load8(w + i));
    for (; i < count; ++i) out[i] = halfValue(w[i]);
}

void widenHalves(const std::uint16_t* w, std::int64_t count, float* out) {
    if (vectorPathIncludes(VectorPath::avx2)) widenHalvesVector(w, count, out);
    else widenRows(w, count, out);
}

at::Tensor asFloatContiguous(const at::Tensor& x) {
    return (x.scalar_type() == at::kFloat ? x : x.to(at::kFloat)).contiguous();
}

// Rows at or below this go through the matrix-vector kernel.
constexpr std::int64_t kVectorRows = 4;

// Adds BIAS[j] to Y[r, j] for j in [N0, N1).
void addBias(const float* bias, std::int64_t rows, std::int64_t n0, std::int64_t n1, float* y, std::int64_t ldy) {
    if (!bias) return;
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t j = n0; j < n1; ++j) y[r * ldy + j] += bias[j];
}

template <typename W>
at::Tensor fewRows(const at::Tensor& x, const W* w, std::int64_t n, const float* bias) {
    const std::int64_t rows = x.size(0), k = x.size(1);
    const auto input = x.contiguous();
    auto out = at::empty({rows, n}, x.options());
    const float* xp = input.data_ptr<float>();
    float* yp = out.data_ptr<float>();
    // Pieces of at least 64 weight rows of a reasonable width; a small
    // product stays on the caller.
    const std::int64_t grain = std::max<std::int64_t>(64, (std::int64_t{1} << 18) / std::max<std::int64_t>(k, 1));
    splitWork(n, grain, [&](std::int64_t n0, std::int64_t n1) {
        rowsRange(xp, rows, k, w, k, n0, n1, yp, n);
        addBias(bias, rows, n0, n1, yp, n);
    });
    return out;
}

// X [rows, K] times a stored weight's transpose ([N, K]), plus the bias
// where given, with WIDEN(c, width, into) giving weight rows [c, c + width)
// as float32: on the panel kernel where it runs, else in the product's
// tiles, each tile widening its rows into the thread's scratch before
// OpenBLAS multiplies.
at::Tensor widenedTileProduct(const at::Tensor& x, std::int64_t n, std::int64_t k, const at::Tensor* bias,
                              const std::function<void(std::int64_t, std::int64_t, float*)>& widen) {
    // The panel products' kernel sums every output in one order along k at
    // any split; OpenBLAS's tiles are each one call of the same extent at
    // any split (see eachTileRun).
    if (panelProductsRun()) return rowsProduct(x, n, k, bias, widen);
    const std::int64_t rows = x.size(0);
    auto out = at::empty({rows, n}, x.options());
    const auto tiles = productTiles(rows, n);
    splitWork(tiles.count(), 1, [&](std::int64_t begin, std::int64_t end) {
        thread_local std::vector<float> scratch;
        eachTileRun(tiles, rows, n, begin, end,
                    [&](std::int64_t r, std::int64_t height, std::int64_t c, std::int64_t width) {
                        scratch.resize(static_cast<std::size_t>(width * k));
                        widen(c, width, scratch.data());
                        const auto panel = at::from_blob(scratch.data(), {width, k}, at::kFloat);
                        auto part = out.narrow(0, r, height).narrow(1, c, width);
                        if (bias) {
                            part.copy_(bias->narrow(0, c, width).expand({height, width}));
                            at::addmm_out(part, part, x.narrow(0, r, height), panel.t());
                        } else {
                            at::mm_out(part, x.narrow(0, r, height), panel.t());
                        }
                    });
    });
    return out;
}


}  // namespace

ProductTiles productTiles(std::int64_t m, std::int64_t n) {
    ProductTiles tiles;
    tiles.rowTiles = std::max<std::int64_t>(1, (m + 511) / 512);
    tiles.rows = (m + tiles.rowTiles - 1) / tiles.rowTiles;
    const std::int64_t wanted = std::max<std::int64_t>(1, (16 + tiles.rowTiles - 1) / tiles.rowTiles);
    tiles.columns = std::min(n, std::max<std::int64_t>(128, ((n + wanted - 1) / wanted + 63) / 64 * 64));
    // A narrow last column tile is shared out over the others (150
    // columns are one tile, not 128 and 22).
    tiles.columnTiles =
        std::max<std::int64_t>(1, (2 * n + tiles.columns) / (2 * std::max<std::int64_t>(tiles.columns, 1)));
    tiles.columns = std::min(n, ((n + tiles.columnTiles - 1) / tiles.columnTiles + 15) / 16 * 16);
    tiles.columnTiles = (n + tiles.columns - 1) / std::max<std::int64_t>(tiles.columns, 1);
    if (tiles.count() < 8 && m >= 256) {
        // Few columns (a pointwise convolution's positions): rows are cut
        // finer instead, down to about 128 a tile, so there are pieces enough.
        tiles.rowTiles = std::min((m + 127) / 128, (8 + tiles.columnTiles - 1) / tiles.columnTiles);
        tiles.rows = (m + tiles.rowTiles - 1) / tiles.rowTiles;
    }
    return tiles;
}

void eachTileRun(const ProductTiles& tiles, std::int64_t m, std::int64_t n, std::int64_t begin, std::int64_t end,
                 const std::function<void(std::int64_t, std::int64_t, std::int64_t, std::int64_t)>& each) {
    for (std::int64_t tile = begin; tile < end; ++tile) {
        const std::int64_t r = tile / tiles.columnTiles * tiles.rows, c = tile % tiles.columnTiles * tiles.columns;
        each(r, std::min(tiles.rows, m - r), c, std::min(tiles.columns, n - c));
    }
}
at::Tensor weightProduct(const at::Tensor& x, const CompressedWeight& weight, const at::Tensor* bias) {
    const std::int64_t rows = x.size(0), k = weight.columns, n = weight.rows;
    const auto input = asFloatContiguous(x);
    const float* biasValues = bias ? bias->data_ptr<float>() : nullptr;
    if (rows <= kVectorRows) {
        auto out = at::empty({rows, n}, input.options());
        const float* xp = input.data_ptr<float>();
        float* yp = out.data_ptr<float>();
        const std::int64_t grain = std::max<std::int64_t>(64, (std::int64_t{1} << 18) / std::max<std::int64_t>(k, 1));
        if (decodesInLanes(weight)) {
            // Each weight row decoded in the kernel's inner loop as it is
            // read: the weight's stored bytes are all it reads.
            splitWork(n, grain, [&](std::int64_t n0, std::int64_t n1) {
                decodingRowsProduct(weight, xp, static_cast<int>(rows), n0, n1, yp, n);
                addBias(biasValues, rows, n0, n1, yp, n);
            });
            return out;
        }
        // Otherwise a few weight rows at a time widened into the thread's
        // scratch (in its cache), then read by the matrix-vector kernel.
        splitWork(n, grain, [&](std::int64_t n0, std::int64_t n1) {
            thread_local std::vector<float> scratch;
            constexpr std::int64_t step = 16;
            scratch.resize(static_cast<std::size_t>(step * k));
            for (std::int64_t j = n0; j < n1; j += step) {
                const std::int64_t here = std::min(step, n1 - j);
                weight.widenRows(j, here, scratch.data());
                rowsRange(xp, rows, k, scratch.data(), k, 0, here, yp + j, n);
            }
            addBias(biasValues, rows, n0, n1, yp, n);
        });
        return out;
    }
    return widenedTileProduct(
        input, n, k, bias, [&](std::int64_t c, std::int64_t width, float* into) { weight.widenRows(c, width, into); });
}

at::Tensor weightProduct(const at::Tensor& x, const at::Tensor& weight, const at::Tensor* bias) {
    const std::int64_t rows = x.size(0), n = weight.size(0);
    const std::int64_t k = x.size(1);
    const bool half = weight.scalar_type() == at::kHalf;
    if (x.scalar_type() != at::kFloat || !weight.is_contiguous() || (!half && weight.scalar_type() != at::kFloat))
        return matrixProduct(x, weight.to(at::kFloat).t(), bias);
    const float* biasValues = bias ? bias->data_ptr<float>() : nullptr;
    if (rows <= kVectorRows) {
        if (half) return fewRows(x, reinterpret_cast<const std::uint16_t*>(weight.data_ptr<at::Half>()), n, biasValues);
        return fewRows(x, weight.data_ptr<float>(), n, biasValues);
    }
    if (!half) return matrixProduct(x, weight.t(), bias);
    const auto* stored = reinterpret_cast<const std::uint16_t*>(weight.data_ptr<at::Half>());
    return widenedTileProduct(x, n, k, bias, [&](std::int64_t c, std::int64_t width, float* into) {
        widenHalves(stored + c * k, width * k, into);
    });
}

at::Tensor fewRowProduct(const at::Tensor& x, const at::Tensor& y) {
    const std::int64_t rows = x.size(0), k = x.size(1), n = y.size(1);
    const auto input = asFloatContiguous(x);
    const auto right = y.is_contiguous() ? y : y.contiguous();
    auto out = at::empty({rows, n}, input.options());
    const float* xp = input.data_ptr<float>();
    float* yp = out.data_ptr<float>();
    // Y's rows in up to sixteen bands of at least 64, chosen from the shape
    // alone: each band one run of memory, its sums kept apart and added in
    // band order, so the result is the same at any thread count. (Pieces
    // of Y's columns would read each row in short runs, which a split over
    // four threads made slower than one.)
    const std::int64_t bands = std::clamp<std::int64_t>((k + 63) / 64, 1, 16);
    const std::int64_t height = (k + bands - 1) / bands, used = (k + height - 1) / height;
    const auto run = [&](const auto* w) {
        if (used == 1) {
            columnsRange(xp, rows, k, w, k, n, 0, n, yp, n);
            return;
        }
        auto partial = at::empty({used, rows, n}, input.options());
        float* pp = partial.data_ptr<float>();
        splitWork(used, 1, [&](std::int64_t b0, std::int64_t b1) {
            for (std::int64_t b = b0; b < b1; ++b) {
                const std::int64_t i0 = b * height, here = std::min(height, k - i0);
                columnsRange(xp + i0, rows, k, w + i0 * n, here, n, 0, n, pp + b * rows * n, n);
            }
        });
        std::memcpy(yp, pp, static_cast<std::size_t>(rows * n) * sizeof(float));
        for (std::int64_t b = 1; b < used; ++b) {
            const float* part = pp + b * rows * n;
            for (std::int64_t i = 0; i < rows * n; ++i) yp[i] += part[i];
        }
    };
    if (right.scalar_type() == at::kHalf) run(reinterpret_cast<const std::uint16_t*>(right.data_ptr<at::Half>()));
    else run(right.data_ptr<float>());
    return out;
}

void fewRowScores(const float* q, std::int64_t rows, std::int64_t ldq, const float* k, std::int64_t ldk, std::int64_t s,
                  std::int64_t e, float scale, float* scores) {
    rowsRange(q, rows, ldq, k, e, 0, s, scores, s, ldk);
    for (std::int64_t i = 0; i < rows * s; ++i) scores[i] *= scale;
}

void fewRowValues(const float* p, std::int64_t rows, std::int64_t s, const float* v, std::int64_t ldv, std::int64_t ev,
                  float* out, std::int64_t ldo) {
    for (std::int64_t r = 0; r < rows; ++r) {
        if (vectorPathIncludes(VectorPath::avx2)) valuesVector(p + r * s, s, v, ldv, ev, out + r * ldo);
        else valuesPortable(p + r * s, s, v, ldv, ev, out + r * ldo);
    }
}
at::Tensor widenedWeight(const at::Tensor& weight) {
    if (weight.scalar_type() != at::kHalf) return weight;
    const auto stored = weight.contiguous();
    auto out = at::empty(weight.sizes(), weight.options().dtype(at::kFloat));
    widenHalves(reinterpret_cast<const std::uint16_t*>(stored.data_ptr<at::Half>()), stored.numel(),
                out.data_ptr<float>());
    return out;
}
}  // namespace vd::ml::mil

// ---- the positions' scores of relative attention, shifted ----------------------

namespace vd::ml::mil {

namespace {

// Rows of a block and vectors of eight columns a block keeps in registers:
// each column vector of the positions is loaded once and multiplied by every
// row's query value, since row r + 1 reads the columns row r reads, one to
// the left (its diagonal), which is where its outputs go.
constexpr int kShiftRows = 4;
constexpr int kShiftVectors = 3;
constexpr std::int64_t kShiftColumns = 8 * kShiftVectors;
// In sixteen lanes the same vectors are twice as wide: a block keeps 48
// columns.
constexpr std::int64_t kShiftColumnsWide = 16 * kShiftVectors;

// The values a block's sums are added to as they are stored, in order (the
// adds after the product): up to two, each a row start for the block's
// first row and the distance between rows (0 where rows share one).
struct ShiftAddends {
    int count = 0;
    const float* rows[2] = {};
    std::int64_t ld[2] = {};
};

// Stores ROW's eight sums V (row R of a block) for output columns J0 .. J0 +
// 7, only those in [0, T), each plus its ADDENDS in turn.
__attribute__((target("avx2,fma"), always_inline)) inline void storeShifted(__m256 v, float* row, std::int64_t j0,
                                                                             std::int64_t t, int r,
                                                                             const ShiftAddends& addends) {
    if (j0 >= 0 && j0 + 8 <= t) {
        for (int a = 0; a < addends.count; ++a)
            v = _mm256_add_ps(v, _mm256_loadu_ps(addends.rows[a] + r * addends.ld[a] + j0));
        _mm256_storeu_ps(row + j0, v);
        return;
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, v);
    for (int l = 0; l < 8; ++l) {
        const std::int64_t j = j0 + l;
        if (j < 0 || j >= t) continue;
        float value = lanes[l];
        for (int a = 0; a < addends.count; ++a) value += addends.rows[a][r * addends.ld[a] + j];
        row[j] = value;
    }
}

// The block of R rows starting at query row Q (rows E apart) against the
// positions' columns P .. P + 8 C - 1 (rows LDP apart, E of them): row r's
// sums go to OUT + r T at output columns JBASE + r + 8 v (those in [0, T)).
// Each sum is its products in order along e, each a fused multiply-add onto
// the last, starting from zero: the portable loop's order too.
template <int R, int C>
__attribute__((target("avx2,fma"))) void shiftedBlock(const float* q, std::int64_t e, const float* p, std::int64_t ldp,
                                                      float* out, std::int64_t t, std::int64_t jbase,
                                                      const ShiftAddends& addends) {
    // Unrolled whole, so the sums stay in registers.
    __m256 acc[R][C];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int v = 0; v < C; ++v) acc[r][v] = _mm256_setzero_ps();
    for (std::int64_t k = 0; k < e; ++k) {
        __m256 column[C];
#pragma GCC unroll 4
        for (int v = 0; v < C; ++v) column[v] = _mm256_loadu_ps(p + k * ldp + 8 * v);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const __m256 value = _mm256_broadcast_ss(q + r * e + k);
#pragma GCC unroll 4
            for (int v = 0; v < C; ++v) acc[r][v] = _mm256_fmadd_ps(value, column[v], acc[r][v]);
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int v = 0; v < C; ++v) storeShifted(acc[r][v], out + r * t, jbase + r + 8 * v, t, r, addends);
}

// storeShifted in sixteen lanes: the columns outside [0, T) masked off,
// each kept sum plus its addends in turn, as the eight-lane store adds
// them.
__attribute__((target("avx512f"), always_inline)) inline void storeShifted16(__m512 v, float* row, std::int64_t j0,
                                                                             std::int64_t t, int r,
                                                                             const ShiftAddends& addends) {
    const std::int64_t low = std::max<std::int64_t>(0, -j0), high = std::min<std::int64_t>(16, t - j0);
    if (low >= high) return;
    const auto keep = static_cast<__mmask16>(((1u << high) - 1u) & ~((1u << low) - 1u));
    // Lanes masked off are neither read nor written.
    for (int a = 0; a < addends.count; ++a)
        v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(keep, addends.rows[a] + r * addends.ld[a] + j0));
    _mm512_mask_storeu_ps(row + j0, keep, v);
}

// shiftedBlock in sixteen lanes: the same sums, each in the same order
// along e from zero, so the same bits, C vectors of sixteen columns.
template <int R, int C>
__attribute__((target("avx512f"))) void shiftedBlock16(const float* q, std::int64_t e, const float* p,
                                                       std::int64_t ldp, float* out, std::int64_t t,
                                                       std::int64_t jbase, const ShiftAddends& addends) {
    __m512 acc[R][C];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int v = 0; v < C; ++v) acc[r][v] = _mm512_setzero_ps();
    for (std::int64_t k = 0; k < e; ++k) {
        __m512 column[C];
#pragma GCC unroll 4
        for (int v = 0; v < C; ++v) column[v] = _mm512_loadu_ps(p + k * ldp + 16 * v);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const __m512 value = _mm512_set1_ps(q[r * e + k]);
#pragma GCC unroll 4
            for (int v = 0; v < C; ++v) acc[r][v] = _mm512_fmadd_ps(value, column[v], acc[r][v]);
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int v = 0; v < C; ++v) storeShifted16(acc[r][v], out + r * t, jbase + r + 16 * v, t, r, addends);
}

using ShiftedBlock = void (*)(const float*, std::int64_t, const float*, std::int64_t, float*, std::int64_t,
                              std::int64_t, const ShiftAddends&);

template <int R, bool Wide>
ShiftedBlock shiftedBlockOf(int vectors) {
    if constexpr (Wide)
        return vectors == 1   ? &shiftedBlock16<R, 1>
               : vectors == 2 ? &shiftedBlock16<R, 2>
                              : &shiftedBlock16<R, kShiftVectors>;
    return vectors == 1 ? &shiftedBlock<R, 1> : vectors == 2 ? &shiftedBlock<R, 2> : &shiftedBlock<R, kShiftVectors>;
}

template <bool Wide>
ShiftedBlock shiftedBlockFor(int rows, int vectors) {
    switch (rows) {
        case 1: return shiftedBlockOf<1, Wide>(vectors);
        case 2: return shiftedBlockOf<2, Wide>(vectors);
        case 3: return shiftedBlockOf<3, Wide>(vectors);
        default: return shiftedBlockOf<kShiftRows, Wide>(vectors);
    }
}

// Rows [R0, R1) of one item: Q [t, e], P its positions [e, LDP] widened,
// zero past 2t - 1 (a block's last vector may read past the columns it
// keeps), OUT [t, t], ADDENDS for row 0.
// In sixteen lanes where WIDE, eight otherwise.
void shiftedRowsVector(const float* q, std::int64_t t, std::int64_t e, const float* p, std::int64_t ldp,
                       std::int64_t r0, std::int64_t r1, float* out, const ShiftAddends& addends, bool wide) {
    // Row i keeps the columns t - 1 - i to 2t - 2 - i; a block of R rows the
    // t + R - 1 from its last row's first. Blocks of rows inner, so that
    // the next block's columns (four to the left) are still in the cache.
    const std::int64_t width = t + kShiftRows - 1, lanes = wide ? 16 : 8;
    const std::int64_t step = lanes * kShiftVectors;
    for (std::int64_t c = 0; c < width; c += step) {
        for (std::int64_t i = r0; i < r1; i += kShiftRows) {
            const int rows = static_cast<int>(std::min<std::int64_t>(kShiftRows, r1 - i));
            const std::int64_t kept = t + rows - 1;
            if (c >= kept) continue;
            const int vectors =
                static_cast<int>(std::min<std::int64_t>(kShiftVectors, (kept - c + lanes - 1) / lanes));
            const std::int64_t first = t - rows - i;  // the block's first column
            ShiftAddends block = addends;
            for (int a = 0; a < block.count; ++a) block.rows[a] += i * block.ld[a];
            (wide ? shiftedBlockFor<true> : shiftedBlockFor<false>)(rows, vectors)(
                q + i * e, e, p + first + c, ldp, out + i * t, t, c - (rows - 1), block);
        }
    }
}

void shiftedRowsPortable(const float* q, std::int64_t t, std::int64_t e, const float* p, std::int64_t ldp,
                         std::int64_t r0, std::int64_t r1, float* out, const ShiftAddends& addends) {
    for (std::int64_t i = r0; i < r1; ++i)
        for (std::int64_t j = 0; j < t; ++j) {
            const float* column = p + (t - 1 - i + j);
            float sum = 0;
            for (std::int64_t k = 0; k < e; ++k) sum = std::fma(q[i * e + k], column[k * ldp], sum);
            for (int a = 0; a < addends.count; ++a) sum += addends.rows[a][i * addends.ld[a] + j];
            out[i * t + j] = sum;
        }
}

}  // namespace

at::Tensor shiftedPositionsProduct(const at::Tensor& queries, const at::Tensor& positions,
                                   const std::vector<at::Tensor>& addends) {
    if (addends.size() > 2) kernelFail("adds more than two values to the positions' scores");
    const std::int64_t t = queries.size(-2), e = queries.size(-1);
    const std::int64_t items = t == 0 ? 0 : queries.numel() / (t * std::max<std::int64_t>(e, 1));
    const auto q = queries.contiguous();
    const auto stored = positions.contiguous();
    auto shape = sizesOf(queries);
    shape.back() = t;
    auto out = at::empty(shape, queries.options().dtype(at::kFloat));
    if (t == 0 || items == 0) return out;
    if (e == 0) return out.zero_();
    const std::int64_t span = 2 * t - 1;
    // Room past the kept columns for a block's last vector.
    const std::int64_t ldp = (span + std::max(kShiftColumns, kShiftColumnsWide) + 7) / 8 * 8;
    const bool half = stored.scalar_type() == at::kHalf;
    const auto* halves = half ? reinterpret_cast<const std::uint16_t*>(stored.data_ptr<at::Half>()) : nullptr;
    const float* floats = half ? nullptr : stored.data_ptr<float>();
    const float* qs = q.data_ptr<float>();
    float* os = out.data_ptr<float>();
    const bool vector = panelPath() != VectorPath::portable, wide = panelPath() == VectorPath::avx512;
    // Each addend as the output's shape (broadcast extents 0 apart), its
    // values along a row next to each other.
    std::vector<at::Tensor> added;
    for (const auto& addend : addends) {
        auto spread = addend.expand(shape);
        if (spread.stride(-1) != 1) spread = spread.contiguous();
        added.push_back(std::move(spread));
    }
    const auto itemAddends = [&](std::int64_t item) {
        ShiftAddends out;
        for (const auto& addend : added) {
            std::int64_t offset = 0, rest = item;
            for (std::int64_t d = addend.dim() - 3; d >= 0; --d) {
                offset += (rest % addend.size(d)) * addend.stride(d);
                rest /= addend.size(d);
            }
            out.rows[out.count] = addend.data_ptr<float>() + offset;
            out.ld[out.count++] = addend.stride(-2);
        }
        return out;
    };
    // Each item's rows in two parts where they are many, fixed by the shape:
    // enough pieces for the threads, each item's positions widened once a
    // part.
    const std::int64_t parts = t >= 64 ? 2 : 1, rowsAPart = (t + parts - 1) / parts;
    splitWork(items * parts, 1, [&](std::int64_t begin, std::int64_t end) {
        std::vector<float> widened(static_cast<std::size_t>(e * ldp), 0.0f);
        std::int64_t widenedItem = -1;
        for (std::int64_t piece = begin; piece < end; ++piece) {
            const std::int64_t item = piece / parts, part = piece % parts;
            if (item != widenedItem) {
                for (std::int64_t k = 0; k < e; ++k) {
                    float* row = widened.data() + k * ldp;
                    const std::int64_t at = (item * e + k) * span;
                    if (half) widenHalves(halves + at, span, row);
                    else std::memcpy(row, floats + at, static_cast<std::size_t>(span) * sizeof(float));
                }
                widenedItem = item;
            }
            const std::int64_t r0 = part * rowsAPart, r1 = std::min(t, r0 + rowsAPart);
            if (r0 >= r1) continue;
            const float* qi = qs + item * t * e;
            float* oi = os + item * t * t;
            const auto adds = itemAddends(item);
            if (vector) shiftedRowsVector(qi, t, e, widened.data(), ldp, r0, r1, oi, adds, wide);
            else shiftedRowsPortable(qi, t, e, widened.data(), ldp, r0, r1, oi, adds);
        }
    });
    return out;
}

}  // namespace vd::ml::mil
