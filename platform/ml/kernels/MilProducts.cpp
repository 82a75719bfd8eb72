// Products with a constant weight, read in the width it is stored in.
//
// A product of a few rows (a decoder's token, a speech-token language
// model's step) costs what reading its weight costs: a general matrix
// product packs the whole weight first, which for one row is most of the
// time. Here such rows go through a matrix-vector kernel that reads each
// weight row once, for up to four input rows at a time, and a float16
// weight is read as float16 (eight halves widened per instruction), half
// the bytes of its float32 copy. Larger products widen one tile of the
// weight at a time into a thread's scratch and hand it to OpenBLAS, so a
// float16 weight is never held widened whole.
//
// Every output element is computed by one thread over the whole inner
// dimension, in an order fixed by the shapes alone: results do not change
// with the thread count.

#include "platform/ml/kernels/Products.hpp"

#include <ATen/ATen.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>
#include <type_traits>
#include <vector>

namespace vd::ml::mil {

namespace {

// The vector units the kernels may use, chosen once (VectorPath.hpp): a
// path VD_ML_ISA names that this processor does not run is refused by name.
VectorPath chosenPath() {
    static const VectorPath path = [] {
        const auto choice = chooseVectorPath(std::getenv("VD_ML_ISA"));
        if (!choice.refused.empty())
            std::fprintf(stderr, "VD_ML_ISA=%s: %s; the model layer's kernels take %s\n", choice.asked.c_str(),
                         choice.refused.c_str(), vectorPathName(choice.path));
        return choice.path;
    }();
    return path;
}

}  // namespace

VectorPath vectorPath() { return chosenPath(); }

bool haveEightLanes() { return chosenPath() == VectorPath::avx2 || chosenPath() == VectorPath::avx512; }

bool haveSixteenLanes() { return chosenPath() == VectorPath::avx512; }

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

__attribute__((target("avx2,fma,f16c"))) inline float sum8(__m256 v) {
    const __m128 low = _mm256_castps256_ps128(v);
    const __m128 high = _mm256_extractf128_ps(v, 1);
    __m128 s = _mm_add_ps(low, high);
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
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
    if (!haveEightLanes()) {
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
    if (!haveEightLanes()) {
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
    if (haveEightLanes()) widenHalvesVector(w, count, out);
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
// tiles, each run of tiles widening its rows into the thread's scratch (at
// most 8 MB at once) before OpenBLAS multiplies.
at::Tensor widenedTileProduct(const at::Tensor& x, std::int64_t n, std::int64_t k, const at::Tensor* bias,
                              const std::function<void(std::int64_t, std::int64_t, float*)>& widen) {
    // The panel products' kernel sums every output in one order along k at
    // any split; OpenBLAS's tiles sum otherwise at one thread (one call)
    // than at four (many), on some processors.
    if (panelProductsRun()) return rowsProduct(x, n, k, bias, widen);
    const std::int64_t rows = x.size(0);
    auto out = at::empty({rows, n}, x.options());
    const auto tiles = productTiles(rows, n);
    const std::int64_t mostColumns = std::max<std::int64_t>(1, (std::int64_t{2} << 20) / std::max<std::int64_t>(k, 1));
    splitWork(tiles.count(), 1, [&](std::int64_t begin, std::int64_t end) {
        thread_local std::vector<float> scratch;
        eachTileRun(tiles, rows, n, k, begin, end, mostColumns,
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

__attribute__((target("avx2,fma,f16c"))) void roundThroughHalfVector(float* values, std::int64_t count) {
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(values + i,
                         _mm256_cvtph_ps(_mm256_cvtps_ph(_mm256_loadu_ps(values + i), _MM_FROUND_TO_NEAREST_INT)));
    for (; i < count; ++i) values[i] = static_cast<float>(c10::Half(values[i]));
}

void roundThroughHalf(float* values, std::int64_t count) {
    if (haveEightLanes()) {
        roundThroughHalfVector(values, count);
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) values[i] = static_cast<float>(c10::Half(values[i]));
}

// The integer fields J0 .. J0 + COUNT of a packed row starting at bit BIT.
template <int Bits, bool Signed>
void fieldsOf(const std::uint8_t* data, std::int64_t bytes, std::uint64_t bit, std::int64_t count, std::int32_t* out) {
    if constexpr (Bits == 8) {
        const std::uint8_t* p = data + bit / 8;
        for (std::int64_t i = 0; i < count; ++i)
            out[i] = Signed ? static_cast<std::int8_t>(p[i]) : static_cast<std::int32_t>(p[i]);
    } else if constexpr (Bits == 4) {
        for (std::int64_t i = 0; i < count; ++i, bit += 4) {
            const std::uint32_t v = (data[bit / 8] >> (bit % 8)) & 0xfu;
            out[i] = Signed && (v & 0x8u) ? static_cast<std::int32_t>(v) - 16 : static_cast<std::int32_t>(v);
        }
    } else {
        const std::uint32_t mask = (1u << Bits) - 1u, sign = 1u << (Bits - 1);
        for (std::int64_t i = 0; i < count; ++i, bit += Bits) {
            const std::uint64_t byte = bit / 8;
            std::uint32_t word = data[byte];
            if (static_cast<std::int64_t>(byte) + 1 < bytes) word |= static_cast<std::uint32_t>(data[byte + 1]) << 8;
            std::uint32_t v = (word >> (bit % 8)) & mask;
            out[i] = Signed && (v & sign) ? static_cast<std::int32_t>(v) - static_cast<std::int32_t>(1u << Bits)
                                          : static_cast<std::int32_t>(v);
        }
    }
}

void fields(const CompressedWeight& w, std::uint64_t bit, std::int64_t count, std::int32_t* out) {
    const auto* data = w.bytes.data_ptr<std::uint8_t>();
    const std::int64_t bytes = w.bytes.numel();
    switch (w.bits * 2 + (w.isSigned ? 1 : 0)) {
        case 17: fieldsOf<8, true>(data, bytes, bit, count, out); return;
        case 16: fieldsOf<8, false>(data, bytes, bit, count, out); return;
        case 9: fieldsOf<4, true>(data, bytes, bit, count, out); return;
        case 8: fieldsOf<4, false>(data, bytes, bit, count, out); return;
        case 2: fieldsOf<1, false>(data, bytes, bit, count, out); return;
        case 4: fieldsOf<2, false>(data, bytes, bit, count, out); return;
        case 6: fieldsOf<3, false>(data, bytes, bit, count, out); return;
        case 12: fieldsOf<6, false>(data, bytes, bit, count, out); return;
        default: break;
    }
    // Other widths a weight is not stored in; field by field.
    for (std::int64_t i = 0; i < count; ++i, bit += static_cast<std::uint64_t>(w.bits)) {
        const std::uint64_t byte = bit / 8;
        std::uint32_t word = data[byte];
        if (static_cast<std::int64_t>(byte) + 1 < bytes) word |= static_cast<std::uint32_t>(data[byte + 1]) << 8;
        const std::uint32_t mask = (1u << w.bits) - 1u;
        std::uint32_t v = (word >> (bit % 8)) & mask;
        out[i] = w.isSigned && (v & (1u << (w.bits - 1))) ? static_cast<std::int32_t>(v) - (1 << w.bits)
                                                          : static_cast<std::int32_t>(v);
    }
}

// ---- compressed weights decoded in vector lanes --------------------------------------
//
// The forms weights are published in, 8-bit integers scaled by blocks and
// 4-bit integers scaled by blocks or indexing a palette of 16 entries,
// decode eight elements at a time: an 8-bit field is widened and scaled
// per block (the same single-precision operations as the expansion, then
// rounded to the declared float16), a 4-bit one looks its value up in the
// block's table of 16 (built once per block, already scaled and rounded).
// Blocks must hold whole groups of eight; other weights take the field by
// field path.

bool vectorDecodes(const CompressedWeight& w) {
    if (!haveEightLanes()) return false;
    const std::int64_t blockColumns = w.columns / w.gridColumns;
    if (blockColumns % 8 != 0) return false;
    if (w.kind == CompressedWeight::Kind::scaled) return w.bits == 8 || w.bits == 4;
    return w.bits == 4 && w.palettes == 16;
}

// How one block's elements become values.
struct BlockDecoder {
    __m256 scale, offset;  // 8-bit fields
    __m256 low, high;      // 4-bit fields: the values of fields 0-7 and 8-15
};

__attribute__((target("avx2,fma,f16c"))) inline __m256 roundedToHalf(__m256 v) {
    return _mm256_cvtph_ps(_mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
}

__attribute__((target("avx2,fma,f16c"))) inline BlockDecoder blockDecoder(const CompressedWeight& w,
                                                                          std::int64_t cell) {
    BlockDecoder d;
    if (w.kind == CompressedWeight::Kind::palette) {
        const float* entries = w.palette.data() + cell * 16;
        d.low = _mm256_loadu_ps(entries);
        d.high = _mm256_loadu_ps(entries + 8);
        if (w.roundToHalf) {
            d.low = roundedToHalf(d.low);
            d.high = roundedToHalf(d.high);
        }
        return d;
    }
    d.scale = _mm256_set1_ps(w.scale[static_cast<std::size_t>(cell)]);
    d.offset = _mm256_set1_ps(w.offset.empty() ? 0.0f : w.offset[static_cast<std::size_t>(cell)]);
    if (w.bits == 4) {
        // Field values 0-7, then 8-15 (-8 to -1 when signed).
        const __m256 first = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256 second =
            w.isSigned ? _mm256_setr_ps(-8, -7, -6, -5, -4, -3, -2, -1) : _mm256_setr_ps(8, 9, 10, 11, 12, 13, 14, 15);
        d.low = _mm256_mul_ps(d.scale, _mm256_sub_ps(first, d.offset));
        d.high = _mm256_mul_ps(d.scale, _mm256_sub_ps(second, d.offset));
        if (w.roundToHalf) {
            d.low = roundedToHalf(d.low);
            d.high = roundedToHalf(d.high);
        }
    }
    return d;
}

// The eight values from element E of the weight (E a multiple of 8).
template <int Bits, bool Signed, bool Round>
__attribute__((target("avx2,fma,f16c"))) inline __m256 decode8(const std::uint8_t* data, std::int64_t e,
                                                               const BlockDecoder& d) {
    if constexpr (Bits == 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + e));
        const __m256i q = Signed ? _mm256_cvtepi8_epi32(bytes) : _mm256_cvtepu8_epi32(bytes);
        const __m256 v = _mm256_mul_ps(d.scale, _mm256_sub_ps(_mm256_cvtepi32_ps(q), d.offset));
        return Round ? roundedToHalf(v) : v;
    } else {
        std::uint32_t word;
        std::memcpy(&word, data + e / 2, sizeof word);
        const __m256i fields = _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(word)),
                                                                  _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28)),
                                                _mm256_set1_epi32(0xf));
        const __m256 low = _mm256_permutevar8x32_ps(d.low, fields);
        const __m256 high = _mm256_permutevar8x32_ps(d.high, fields);
        // Fields 8-15 have bit 3 set: moved to the sign bit, it picks HIGH.
        return _mm256_blendv_ps(low, high, _mm256_castsi256_ps(_mm256_slli_epi32(fields, 28)));
    }
}

template <int Bits, bool Signed, bool Round>
__attribute__((target("avx2,fma,f16c"))) void decodeRowsVector(const CompressedWeight& w, std::int64_t first,
                                                               std::int64_t count, float* out) {
    const auto* data = w.bytes.data_ptr<std::uint8_t>();
    const std::int64_t blockRows = w.rows / w.gridRows, blockColumns = w.columns / w.gridColumns;
    for (std::int64_t r = 0; r < count; ++r) {
        const std::int64_t row = first + r, base = row * w.columns;
        const std::int64_t cellRow = row / blockRows * w.gridColumns;
        float* o = out + r * w.columns;
        for (std::int64_t b = 0; b < w.gridColumns; ++b) {
            const BlockDecoder d = blockDecoder(w, cellRow + b);
            for (std::int64_t i = b * blockColumns, end = i + blockColumns; i < end; i += 8)
                _mm256_storeu_ps(o + i, decode8<Bits, Signed, Round>(data, base + i, d));
        }
    }
}

template <int Bits, bool Signed, bool Round>
__attribute__((target("avx2,fma,f16c"))) inline void accumulateBlock(const std::uint8_t* data, std::int64_t base,
                                                                     const BlockDecoder& d, const float* x,
                                                                     std::int64_t ldx, int rows, std::int64_t i,
                                                                     std::int64_t end, __m256 (&acc)[2][4]) {
    for (; i + 16 <= end; i += 16) {
        const __m256 a = decode8<Bits, Signed, Round>(data, base + i, d);
        const __m256 b = decode8<Bits, Signed, Round>(data, base + i + 8, d);
        for (int r = 0; r < rows; ++r) {
            acc[0][r] = _mm256_fmadd_ps(_mm256_loadu_ps(x + r * ldx + i), a, acc[0][r]);
            acc[1][r] = _mm256_fmadd_ps(_mm256_loadu_ps(x + r * ldx + i + 8), b, acc[1][r]);
        }
    }
    if (i < end) {
        const __m256 a = decode8<Bits, Signed, Round>(data, base + i, d);
        for (int r = 0; r < rows; ++r) acc[0][r] = _mm256_fmadd_ps(_mm256_loadu_ps(x + r * ldx + i), a, acc[0][r]);
    }
}

// Y[r, j] = X[r, :] . W[j, :] for j in [N0, N1), ROWS (1 to 4) input rows,
// each weight row decoded as it is read.
template <int Bits, bool Signed, bool Round>
__attribute__((target("avx2,fma,f16c"))) void compressedRowsVector(const CompressedWeight& w, const float* x, int rows,
                                                                   std::int64_t n0, std::int64_t n1, float* y,
                                                                   std::int64_t ldy) {
    const auto* data = w.bytes.data_ptr<std::uint8_t>();
    const std::int64_t k = w.columns;
    const std::int64_t blockRows = w.rows / w.gridRows, blockColumns = k / w.gridColumns;
    for (std::int64_t j = n0; j < n1; ++j) {
        __m256 acc[2][4];
        for (auto& half : acc)
            for (auto& a : half) a = _mm256_setzero_ps();
        const std::int64_t cellRow = j / blockRows * w.gridColumns, base = j * k;
        for (std::int64_t b = 0; b < w.gridColumns; ++b)
            accumulateBlock<Bits, Signed, Round>(data, base, blockDecoder(w, cellRow + b), x, k, rows, b * blockColumns,
                                                 (b + 1) * blockColumns, acc);
        for (int r = 0; r < rows; ++r) y[r * ldy + j] = sum8(_mm256_add_ps(acc[0][r], acc[1][r]));
    }
}

// The vector forms for W's field width, sign and rounding.
template <template <int, bool, bool> class Form, typename... Args>
void byForm(const CompressedWeight& w, Args&&... args) {
    const bool is8 = w.bits == 8;
    const bool sign = w.kind == CompressedWeight::Kind::scaled && w.isSigned;
    const bool round = w.roundToHalf;
    if (is8) {
        if (sign) round ? Form<8, true, true>::run(w, args...) : Form<8, true, false>::run(w, args...);
        else round ? Form<8, false, true>::run(w, args...) : Form<8, false, false>::run(w, args...);
    } else {
        // The 4-bit tables hold the sign and the rounding already.
        Form<4, false, false>::run(w, args...);
    }
}

template <int Bits, bool Signed, bool Round>
struct DecodeRows {
    static void run(const CompressedWeight& w, std::int64_t first, std::int64_t count, float* out) {
        decodeRowsVector<Bits, Signed, Round>(w, first, count, out);
    }
};

template <int Bits, bool Signed, bool Round>
struct CompressedRows {
    static void run(const CompressedWeight& w, const float* x, int rows, std::int64_t n0, std::int64_t n1, float* y,
                    std::int64_t ldy) {
        compressedRowsVector<Bits, Signed, Round>(w, x, rows, n0, n1, y, ldy);
    }
};

}  // namespace

void CompressedWeight::widenRows(std::int64_t first, std::int64_t count, float* out) const {
    if (vectorDecodes(*this)) {
        byForm<DecodeRows>(*this, first, count, out);
        return;
    }
    const std::int64_t blockRows = rows / gridRows, blockColumns = columns / gridColumns;
    thread_local std::vector<std::int32_t> q;
    q.resize(static_cast<std::size_t>(columns));
    for (std::int64_t r = 0; r < count; ++r) {
        const std::int64_t row = first + r;
        fields(*this, static_cast<std::uint64_t>(row * columns) * static_cast<std::uint64_t>(bits), columns, q.data());
        float* o = out + r * columns;
        const std::int64_t cellRow = row / blockRows * gridColumns;
        for (std::int64_t b = 0; b < gridColumns; ++b) {
            const std::int64_t cell = cellRow + b;
            const std::int32_t* qb = q.data() + b * blockColumns;
            float* ob = o + b * blockColumns;
            if (kind == Kind::scaled) {
                const float s = scale[static_cast<std::size_t>(cell)];
                const float z = offset.empty() ? 0.0f : offset[static_cast<std::size_t>(cell)];
                for (std::int64_t i = 0; i < blockColumns; ++i) ob[i] = s * (static_cast<float>(qb[i]) - z);
            } else {
                const float* entries = palette.data() + cell * palettes;
                for (std::int64_t i = 0; i < blockColumns; ++i) ob[i] = entries[qb[i]];
            }
        }
        if (roundToHalf) roundThroughHalf(o, columns);
    }
}

at::Tensor CompressedWeight::widened() const {
    auto out = at::empty(shape, at::kFloat);
    float* o = out.data_ptr<float>();
    splitWork(rows, 16,
              [&](std::int64_t begin, std::int64_t end) { widenRows(begin, end - begin, o + begin * columns); });
    return out;
}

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

void eachTileRun(const ProductTiles& tiles, std::int64_t m, std::int64_t n, std::int64_t k, std::int64_t begin,
                 std::int64_t end, std::int64_t mostColumns,
                 const std::function<void(std::int64_t, std::int64_t, std::int64_t, std::int64_t)>& each) {
    const std::int64_t lastRows = m - (tiles.rowTiles - 1) * tiles.rows;
    const std::int64_t lastColumns = n - (tiles.columnTiles - 1) * tiles.columns;
    // OpenBLAS takes its small-matrix path up to about 100^3 multiplies; a
    // margin above that.
    constexpr double kLargeTile = 4.0 * 1000 * 1000;
    const bool merge =
        static_cast<double>(lastRows) * static_cast<double>(lastColumns) * static_cast<double>(k) >= kLargeTile;
    const std::int64_t perCall = std::max<std::int64_t>(1, mostColumns / std::max<std::int64_t>(tiles.columns, 1));
    for (std::int64_t tile = begin; tile < end;) {
        const std::int64_t row = tile / tiles.columnTiles, column = tile % tiles.columnTiles;
        const std::int64_t r = row * tiles.rows, c = column * tiles.columns;
        if (!merge) {
            each(r, std::min(tiles.rows, m - r), c, std::min(tiles.columns, n - c));
            ++tile;
            continue;
        }
        if (column == 0 && tiles.columnTiles <= perCall && end - tile >= tiles.columnTiles) {
            // Whole row tiles: one call over all their rows.
            const std::int64_t whole = (end - tile) / tiles.columnTiles;
            const std::int64_t height = std::min(whole * tiles.rows, m - r);
            each(r, height, 0, n);
            tile += whole * tiles.columnTiles;
            continue;
        }
        // Otherwise the run of this row tile's columns within the piece.
        const std::int64_t count = std::min({end - tile, tiles.columnTiles - column, perCall});
        each(r, std::min(tiles.rows, m - r), c, std::min(count * tiles.columns, n - c));
        tile += count;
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
        if (vectorDecodes(weight)) {
            // Each weight row decoded in the kernel's inner loop as it is
            // read: the weight's stored bytes are all it reads.
            splitWork(n, grain, [&](std::int64_t n0, std::int64_t n1) {
                byForm<CompressedRows>(weight, xp, static_cast<int>(rows), n0, n1, yp, n);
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
        if (haveEightLanes()) valuesVector(p + r * s, s, v, ldv, ev, out + r * ldo);
        else valuesPortable(p + r * s, s, v, ldv, ev, out + r * ldo);
    }
}

// ---- softmax over rows ---------------------------------------------------------------
//
// An encoder's attention spends a good part of its time in the softmax of
// its scores (a 1500-frame window makes 18 million of them a layer), and
// ATen's kernel takes three passes with an exponential in eight lanes.
// Here each row is one pass for its largest value, one for the
// exponentials and their sum, one to scale: the exponential in sixteen
// lanes, a polynomial after reducing by powers of two (within two units in
// the last place of float32's own, over the range that softmax sees).

// The sum of sixteen lanes (LO the first eight, HI the rest) in one order,
// whether they lie in one register of sixteen or two of eight.
__attribute__((target("avx"))) inline float total16(__m256 lo, __m256 hi) {
    const __m256 eight = _mm256_add_ps(hi, lo);
    const __m128 four = _mm_add_ps(_mm256_extractf128_ps(eight, 1), _mm256_castps256_ps128(eight));
    const __m128 two = _mm_add_ps(four, _mm_movehl_ps(four, four));
    return _mm_cvtss_f32(_mm_add_ss(two, _mm_shuffle_ps(two, two, 1)));
}

// The sixteen-lane operations below that merge into an undefined vector
// (max, rounding, conversions, extracting a half) are written in their
// zero-masking form with every lane kept: the same instructions, but GCC 12's
// own header makes that undefined vector from itself, which -Wall reports at
// every place it is inlined.
constexpr __mmask16 kEveryLane = 0xffff;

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

// exp(X) for X <= 0 in sixteen lanes; below about -87.3 the result is 0.
__attribute__((target("avx512f"))) inline __m512 expNonPositive16(__m512 x) {
    const __m512 low = _mm512_set1_ps(-87.33654f);
    const __mmask16 under = _mm512_cmp_ps_mask(x, low, _CMP_LT_OQ);
    x = _mm512_maskz_max_ps(kEveryLane, x, low);
    // x = n ln2 + r, |r| <= ln2 / 2, ln2 in two parts so r is exact.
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
    // Times 2^n: n added to the exponent field (n >= -126 here).
    const __m512i scaled = _mm512_add_epi32(
        _mm512_castps_si512(p), _mm512_maskz_slli_epi32(kEveryLane, _mm512_maskz_cvtps_epi32(kEveryLane, n), 23));
    return _mm512_maskz_mov_ps(static_cast<__mmask16>(~under), _mm512_castsi512_ps(scaled));
}

__attribute__((target("avx512f"))) void softmaxRowVector(float* x, std::int64_t s) {
    const std::int64_t whole = s / 16 * 16;
    const __mmask16 tail = static_cast<__mmask16>((1u << (s - whole)) - 1u);
    const __m512 lowest = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
    __m512 most = lowest;
    __mmask16 unordered = 0;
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
    const float largest = largest16(most);
    if (unordered || !(largest > -std::numeric_limits<float>::infinity()) ||
        largest == std::numeric_limits<float>::infinity()) {
        // A row all masked, or holding an infinity or a NaN: the
        // library's answer for it.
        auto row = at::from_blob(x, {s}, at::kFloat);
        at::_softmax_out(row, row, 0, false);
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
    const __m512 scale =
        _mm512_set1_ps(1.0f / total16(lowHalf(sum), highHalf(sum)));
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
__attribute__((target("avx2,fma"))) inline __m256 expNonPositive8(__m256 x) {
    const __m256 low = _mm256_set1_ps(-87.33654f);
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
    const __m256i scaled = _mm256_add_epi32(_mm256_castps_si256(p), _mm256_slli_epi32(_mm256_cvtps_epi32(n), 23));
    return _mm256_andnot_ps(under, _mm256_castsi256_ps(scaled));
}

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
__attribute__((target("avx2,fma"))) void softmaxRowVector8(float* x, std::int64_t s) {
    const std::int64_t whole = s / 16 * 16;
    const __m256i lowTail = laneMask8(s - whole), highTail = laneMask8(s - whole - 8);
    const __m256 lowest = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    __m256 most = lowest, unordered = _mm256_setzero_ps();
    for (std::int64_t i = 0; i < whole; i += 8) seeValues(_mm256_loadu_ps(x + i), most, unordered);
    if (whole < s) {
        seeValues(tailOf(x + whole, lowTail), most, unordered);
        seeValues(tailOf(x + whole + 8, highTail), most, unordered);
    }
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(most), _mm256_extractf128_ps(most, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    const float largest = _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1)));
    if (_mm256_movemask_ps(unordered) || !(largest > -std::numeric_limits<float>::infinity()) ||
        largest == std::numeric_limits<float>::infinity()) {
        auto row = at::from_blob(x, {s}, at::kFloat);
        at::_softmax_out(row, row, 0, false);
        return;
    }
    const __m256 shift = _mm256_set1_ps(largest);
    __m256 low = _mm256_setzero_ps(), high = _mm256_setzero_ps();
    for (std::int64_t i = 0; i < whole; i += 16) {
        const __m256 a = expNonPositive8(_mm256_sub_ps(_mm256_loadu_ps(x + i), shift));
        const __m256 b = expNonPositive8(_mm256_sub_ps(_mm256_loadu_ps(x + i + 8), shift));
        _mm256_storeu_ps(x + i, a);
        _mm256_storeu_ps(x + i + 8, b);
        low = _mm256_add_ps(low, a);
        high = _mm256_add_ps(high, b);
    }
    if (whole < s) {
        const __m256 a = expNonPositive8(_mm256_sub_ps(tailOf(x + whole, lowTail), shift));
        const __m256 b = expNonPositive8(_mm256_sub_ps(tailOf(x + whole + 8, highTail), shift));
        _mm256_maskstore_ps(x + whole, lowTail, a);
        _mm256_maskstore_ps(x + whole + 8, highTail, b);
        low = _mm256_add_ps(low, a);
        high = _mm256_add_ps(high, b);
    }
    const __m256 scale = _mm256_set1_ps(1.0f / total16(low, high));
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

at::Tensor widenedWeight(const at::Tensor& weight) {
    if (weight.scalar_type() != at::kHalf) return weight;
    const auto stored = weight.contiguous();
    auto out = at::empty(weight.sizes(), weight.options().dtype(at::kFloat));
    widenHalves(reinterpret_cast<const std::uint16_t*>(stored.data_ptr<at::Half>()), stored.numel(),
                out.data_ptr<float>());
    return out;
}

bool logisticValues(const float* x, float* y, std::int64_t count, bool timesInput) {
    if (wideFormRuns()) {
        if (timesInput) logisticVector<true>(x, y, count);
        else logisticVector<false>(x, y, count);
        return true;
    }
    if (!narrowFormRuns()) return false;
    if (timesInput) logisticVector8<true>(x, y, count);
    else logisticVector8<false>(x, y, count);
    return true;
}

void softmaxRows(float* x, std::int64_t rows, std::int64_t s, std::int64_t ld) {
    if (wideFormRuns()) {
        for (std::int64_t r = 0; r < rows; ++r) softmaxRowVector(x + r * ld, s);
    } else if (narrowFormRuns()) {
        for (std::int64_t r = 0; r < rows; ++r) softmaxRowVector8(x + r * ld, s);
    } else {
        auto block = at::from_blob(x, {rows, s}, {ld, 1}, at::kFloat);
        at::_softmax_out(block, block, -1, false);
    }
}

}  // namespace vd::ml::mil
