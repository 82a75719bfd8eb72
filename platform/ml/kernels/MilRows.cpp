// Row kernels of the interpreter: each row is computed by one call, in an
// order fixed by the row's length alone, so a step split over rows gives
// the same bits at every thread count.

#include "platform/ml/kernels/KernelParts.hpp"
#include "platform/ml/kernels/Products.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <immintrin.h>

namespace vd::ml::mil {

namespace {

// Sums are gathered in float lanes over blocks of this many values, each
// block's total then added in double: a long row loses no more to rounding
// than a short one.
constexpr std::int64_t kSumBlock = 4096;

// The three passes of a row: its mean, the mean of its squared distances
// from that mean, then (x - mean) / sqrt(variance + epsilon), scaled and
// shifted. A NaN or an infinity anywhere in a row makes its mean or its
// variance NaN, and so every value of the row, as the library's kernel does.
float inverseDeviation(double squares, std::int64_t n, float epsilon) {
    // The divisor is N, not N - 1, and epsilon goes in under the root. Squares of 8 over 2 values
    // with an epsilon of 0 give a variance of 4 and a factor of 0.5. The work is in double and
    // narrowed once at the end. A row of equal values has squares of 0, so epsilon alone keeps the
    // factor finite.
    return static_cast<float>(1.0 / std::sqrt(squares / static_cast<double>(n) + static_cast<double>(epsilon)));
}

// N must be above zero, which layerNormRows checks. GAMMA and BETA may be null independently of
// one another; where given, they hold N values. OUT may be X itself: the first two passes write
// nothing, and the last reads a value before it stores at the same index. The row 1, 2, 3, 4 has
// mean 2.5 and squares 5, so a variance of 1.25; with an epsilon of 0 the first value becomes
// about -1.342.
void normalizeRowPortable(const float* x, std::int64_t n, const float* gamma, const float* beta, float epsilon,
                          float* out) {
    double total = 0;
    for (std::int64_t b = 0; b < n; b += kSumBlock) {
        const std::int64_t end = std::min(n, b + kSumBlock);
        // Lane L gathers the values whose offset in the block leaves L when divided by 8. For a
        // row of 11 values, lanes 0 to 2 get two values and lanes 3 to 7 get one. The lanes
        // restart at zero with the block, so none adds up more than 512 values in float.
        float lanes[8] = {};
        std::int64_t i = b;
        for (; i + 8 <= end; i += 8)
            for (int l = 0; l < 8; ++l) lanes[l] += x[i + l];
        for (int l = 0; i < end; ++i, ++l) lanes[l] += x[i];
        float block = 0;
        for (const float l : lanes) block += l;
        total += block;
    }
    // The mean is narrowed to float before the second pass, so the distances there and in the last
    // pass are taken from the very same value.
    const float mean = static_cast<float>(total / static_cast<double>(n));
    double squares = 0;
    for (std::int64_t b = 0; b < n; b += kSumBlock) {
        const std::int64_t end = std::min(n, b + kSumBlock);
        float lanes[8] = {};
        std::int64_t i = b;
        for (; i + 8 <= end; i += 8)
            for (int l = 0; l < 8; ++l) {
                const float d = x[i + l] - mean;
                lanes[l] += d * d;
            }
        for (int l = 0; i < end; ++i, ++l) {
            const float d = x[i] - mean;
            lanes[l] += d * d;
        }
        float block = 0;
        for (const float l : lanes) block += l;
        squares += block;
    }
    const float scale = inverseDeviation(squares, n, epsilon);
    for (std::int64_t i = 0; i < n; ++i) {
        // Scaling by the deviation comes first, then gamma, then beta; beta is therefore in units
        // of the output and is not multiplied by gamma.
        float v = (x[i] - mean) * scale;
        if (gamma) v *= gamma[i];
        if (beta) v += beta[i];
        out[i] = v;
    }
}

// The mask of the first COUNT (below 16) of sixteen lanes.
__attribute__((target("avx512f"))) inline __mmask16 tailMask16(std::int64_t count) {
    // A count of 3 gives 8 - 1 = 7, the three lowest bits, so lanes 0 to 2 are on. A count of 0
    // gives an empty mask.
    return static_cast<__mmask16>((1u << count) - 1u);
}

// Lanes past N read as zero; the mask of the last N % 8 values.
__attribute__((target("avx2,fma"))) inline __m256i tailMask8(std::int64_t count) {
    // The count is compared with the lane numbers: for 3, lanes 0, 1 and 2 are below it and become
    // all ones, the rest zero. Masked loads and stores look at a lane's top bit alone, but the
    // bitwise AND in normalizeRowAvx2 needs the full lane of ones.
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), lanes);
}

// The same passes as normalizeRowPortable, but with 32 running sums in place of 8. The additions
// are grouped differently, so the last bits of a result may differ between the forms, and a change
// to the grouping here changes results.
__attribute__((target("avx2,fma,f16c"))) void normalizeRowAvx2(const float* x, std::int64_t n, const float* gamma,
                                                            const float* beta, float epsilon, float* out) {
    double total = 0;
    for (std::int64_t b = 0; b < n; b += kSumBlock) {
        const std::int64_t end = std::min(n, b + kSumBlock);
        // Four registers are summed side by side so that an addition need not wait for the one
        // just before it. Whole eights left after the turns of 32 go to a0 and the last few values
        // to a1. A full block is a multiple of 32, so leftovers arise in the row's last block
        // alone.
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        std::int64_t i = b;
        for (; i + 32 <= end; i += 32) {
            a0 = _mm256_add_ps(a0, _mm256_loadu_ps(x + i));
            a1 = _mm256_add_ps(a1, _mm256_loadu_ps(x + i + 8));
            a2 = _mm256_add_ps(a2, _mm256_loadu_ps(x + i + 16));
            a3 = _mm256_add_ps(a3, _mm256_loadu_ps(x + i + 24));
        }
        for (; i + 8 <= end; i += 8) a0 = _mm256_add_ps(a0, _mm256_loadu_ps(x + i));
        // The masked load does not touch memory past the row's end, and the lanes it leaves out
        // add zero to the sum.
        if (i < end) a1 = _mm256_add_ps(a1, _mm256_maskload_ps(x + i, tailMask8(end - i)));
        total += sum8(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
    }
    const float mean = static_cast<float>(total / static_cast<double>(n));
    const __m256 m = _mm256_set1_ps(mean);
    double squares = 0;
    for (std::int64_t b = 0; b < n; b += kSumBlock) {
        const std::int64_t end = std::min(n, b + kSumBlock);
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        std::int64_t i = b;
        for (; i + 32 <= end; i += 32) {
            const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(x + i), m);
            const __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(x + i + 8), m);
            const __m256 d2 = _mm256_sub_ps(_mm256_loadu_ps(x + i + 16), m);
            const __m256 d3 = _mm256_sub_ps(_mm256_loadu_ps(x + i + 24), m);
            a0 = _mm256_fmadd_ps(d0, d0, a0);
            a1 = _mm256_fmadd_ps(d1, d1, a1);
            a2 = _mm256_fmadd_ps(d2, d2, a2);
            a3 = _mm256_fmadd_ps(d3, d3, a3);
        }
        for (; i + 8 <= end; i += 8) {
            const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(x + i), m);
            a0 = _mm256_fmadd_ps(d, d, a0);
        }
        if (i < end) {
            const __m256i mask = tailMask8(end - i);
            // Lanes past the end load as zero, so after the subtraction they hold minus the mean;
            // the AND clears them. Without it, a tail of 3 values with a mean of 2 would add five
            // stray squares of 4, or 20, to the variance sum.
            const __m256 d = _mm256_and_ps(_mm256_sub_ps(_mm256_maskload_ps(x + i, mask), m), _mm256_castsi256_ps(mask));
            a1 = _mm256_fmadd_ps(d, d, a1);
        }
        squares += sum8(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
    }
    const __m256 s = _mm256_set1_ps(inverseDeviation(squares, n, epsilon));
    const __m256 one = _mm256_set1_ps(1), zero = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i < n; i += 8) {
        const bool whole = i + 8 <= n;
        const __m256i mask = whole ? _mm256_set1_epi32(-1) : tailMask8(n - i);
        const __m256 v = whole ? _mm256_loadu_ps(x + i) : _mm256_maskload_ps(x + i, mask);
        // A missing gamma is read as one and a missing beta as zero, so a single multiply-add
        // serves the four cases.
        const __m256 g = gamma ? (whole ? _mm256_loadu_ps(gamma + i) : _mm256_maskload_ps(gamma + i, mask)) : one;
        const __m256 o = beta ? (whole ? _mm256_loadu_ps(beta + i) : _mm256_maskload_ps(beta + i, mask)) : zero;
        const __m256 y = _mm256_fmadd_ps(_mm256_mul_ps(_mm256_sub_ps(v, m), s), g, o);
        // The tail is stored under its mask because layerNormRows puts the next row's output
        // directly after this one; a full store would write into it.
        if (whole) _mm256_storeu_ps(out + i, y);
        else _mm256_maskstore_ps(out + i, mask, y);
    }
}

// Through memory: GCC 12 warns of its own placeholder in the in-register
// reductions.
__attribute__((target("avx512f"))) inline float sum16(__m512 v) {
    // The aligned store requires a 64-byte boundary and faults without it. The lanes are then
    // added from 0 to 15, an order that is part of the result's bits.
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, v);
    float sum = 0;
    for (const float l : lanes) sum += l;
    return sum;
}

// As normalizeRowAvx2, with registers of 16 lanes and so 64 running sums. A row of 100 values
// takes one turn of 64, two single registers up to 96, and a masked load of the last 4.
__attribute__((target("avx512f"))) void normalizeRowAvx512(const float* x, std::int64_t n, const float* gamma,
                                                             const float* beta, float epsilon, float* out) {
    double total = 0;
    for (std::int64_t b = 0; b < n; b += kSumBlock) {
        const std::int64_t end = std::min(n, b + kSumBlock);
        __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps(), a2 = _mm512_setzero_ps(), a3 = _mm512_setzero_ps();
        std::int64_t i = b;
        for (; i + 64 <= end; i += 64) {
            a0 = _mm512_add_ps(a0, _mm512_loadu_ps(x + i));
            a1 = _mm512_add_ps(a1, _mm512_loadu_ps(x + i + 16));
            a2 = _mm512_add_ps(a2, _mm512_loadu_ps(x + i + 32));
            a3 = _mm512_add_ps(a3, _mm512_loadu_ps(x + i + 48));
        }
        for (; i + 16 <= end; i += 16) a0 = _mm512_add_ps(a0, _mm512_loadu_ps(x + i));
        if (i < end) a1 = _mm512_add_ps(a1, _mm512_maskz_loadu_ps(tailMask16(end - i), x + i));
        total += sum16(_mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3)));
    }
    const float mean = static_cast<float>(total / static_cast<double>(n));
    const __m512 m = _mm512_set1_ps(mean);
    double squares = 0;
    for (std::int64_t b = 0; b < n; b += kSumBlock) {
        const std::int64_t end = std::min(n, b + kSumBlock);
        __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps(), a2 = _mm512_setzero_ps(), a3 = _mm512_setzero_ps();
        std::int64_t i = b;
        for (; i + 64 <= end; i += 64) {
            const __m512 d0 = _mm512_sub_ps(_mm512_loadu_ps(x + i), m);
            const __m512 d1 = _mm512_sub_ps(_mm512_loadu_ps(x + i + 16), m);
            const __m512 d2 = _mm512_sub_ps(_mm512_loadu_ps(x + i + 32), m);
            const __m512 d3 = _mm512_sub_ps(_mm512_loadu_ps(x + i + 48), m);
            a0 = _mm512_fmadd_ps(d0, d0, a0);
            a1 = _mm512_fmadd_ps(d1, d1, a1);
            a2 = _mm512_fmadd_ps(d2, d2, a2);
            a3 = _mm512_fmadd_ps(d3, d3, a3);
        }
        for (; i + 16 <= end; i += 16) {
            const __m512 d = _mm512_sub_ps(_mm512_loadu_ps(x + i), m);
            a0 = _mm512_fmadd_ps(d, d, a0);
        }
        if (i < end) {
            const __mmask16 k = tailMask16(end - i);
            // The zeroing subtraction clears the lanes past the end, which would otherwise hold
            // minus the mean and add its square to the sum.
            const __m512 d = _mm512_maskz_sub_ps(k, _mm512_maskz_loadu_ps(k, x + i), m);
            a1 = _mm512_fmadd_ps(d, d, a1);
        }
        squares += sum16(_mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3)));
    }
    const __m512 s = _mm512_set1_ps(inverseDeviation(squares, n, epsilon));
    const __m512 one = _mm512_set1_ps(1), zero = _mm512_setzero_ps();
    for (std::int64_t i = 0; i < n; i += 16) {
        // Whole and partial registers share one path here: a full mask makes the masked loads and
        // the store act on all sixteen lanes. Lanes past N are still computed, but the store drops
        // them.
        const __mmask16 k = i + 16 <= n ? static_cast<__mmask16>(0xffff) : tailMask16(n - i);
        const __m512 v = _mm512_maskz_loadu_ps(k, x + i);
        const __m512 g = gamma ? _mm512_maskz_loadu_ps(k, gamma + i) : one;
        const __m512 o = beta ? _mm512_maskz_loadu_ps(k, beta + i) : zero;
        _mm512_mask_storeu_ps(out + i, k, _mm512_fmadd_ps(_mm512_mul_ps(_mm512_sub_ps(v, m), s), g, o));
    }
}

using RowKernel = void (*)(const float*, std::int64_t, const float*, const float*, float, float*);

RowKernel chosenRowKernel() {
    // The widest form is asked for first; in the other order, a path that includes both would end
    // at AVX2.
    if (vectorPathIncludes(VectorPath::avx512)) return normalizeRowAvx512;
    if (vectorPathIncludes(VectorPath::avx2)) return normalizeRowAvx2;
    return normalizeRowPortable;
}

// ---- depthwise convolution rows ------------------------------------------------------

// Y[t] for t < LENGTH: the products TAPS[j] * X[t + j] fused into a sum
// from zero in tap order, plus BIAS where given; X holds LENGTH + K - 1
// values. Every form takes the same steps, so gives the same bits.
void depthwiseRowPortable(const float* x, std::int64_t length, const float* taps, std::int64_t k, const float* bias,
                          float* y) {
    // The taps are applied in their stored order, not reversed: taps 1, 2 over 3, 4, 5 give 3 + 8
    // = 11 and 4 + 10 = 14.
    for (std::int64_t t = 0; t < length; ++t) {
        float sum = 0;
        // std::fma rounds once per step, as the vector instructions do. A separate multiply and
        // add could round twice and break the match with the vector forms.
        for (std::int64_t j = 0; j < k; ++j) sum = std::fma(taps[j], x[t + j], sum);
        // The bias is a separate addition after the last tap. Starting the sum from it would
        // change the rounding, and would have to be done in all three forms alike.
        y[t] = bias ? sum + *bias : sum;
    }
}

__attribute__((target("avx2,fma"))) void depthwiseRowAvx2(const float* x, std::int64_t length, const float* taps,
                                                          std::int64_t k, const float* bias, float* y) {
    // The lanes run over outputs, not over taps: one register holds eight neighbouring Y values,
    // and each lane goes through the taps in the portable order. No sum across lanes is needed,
    // which is what keeps the bits equal.
    for (std::int64_t t = 0; t < length; t += 8) {
        // One mask serves the loads for every tap as well as the store. An active lane stands for
        // an output below LENGTH, so its furthest read is X[LENGTH + K - 2], the last value X
        // holds.
        const __m256i m = t + 8 <= length ? _mm256_set1_epi32(-1) : tailMask8(length - t);
        __m256 sum = _mm256_setzero_ps();
        for (std::int64_t j = 0; j < k; ++j)
            sum = _mm256_fmadd_ps(_mm256_set1_ps(taps[j]), _mm256_maskload_ps(x + t + j, m), sum);
        if (bias) sum = _mm256_add_ps(sum, _mm256_set1_ps(*bias));
        _mm256_maskstore_ps(y + t, m, sum);
    }
}

__attribute__((target("avx512f"))) void depthwiseRowAvx512(const float* x, std::int64_t length, const float* taps,
                                                           std::int64_t k, const float* bias, float* y) {
    for (std::int64_t t = 0; t < length; t += 16) {
        // As in the AVX2 form, the mask keeps reads within X and writes within Y, now with sixteen
        // outputs at a time.
        const __mmask16 m = t + 16 <= length ? static_cast<__mmask16>(0xffff) : tailMask16(length - t);
        __m512 sum = _mm512_setzero_ps();
        for (std::int64_t j = 0; j < k; ++j)
            sum = _mm512_fmadd_ps(_mm512_set1_ps(taps[j]), _mm512_maskz_loadu_ps(m, x + t + j), sum);
        if (bias) sum = _mm512_add_ps(sum, _mm512_set1_ps(*bias));
        _mm512_mask_storeu_ps(y + t, m, sum);
    }
}


// Columns [J0, J1) of X [rows, *] (rows LDX apart) turned into rows of OUT
// (LDO apart): OUT[j * ldo + i] = X[i * ldx + j]. Eight rows of eight at a
// time turned in registers, over tiles of 64 columns, so the tile's output
// rows stay in the first-level cache while eight input rows at a time are
// read along.
__attribute__((target("avx2"))) void transposeColumnsAvx2(const float* x, std::int64_t rows, std::int64_t ldx,
                                                          std::int64_t j0, std::int64_t j1, float* out,
                                                          std::int64_t ldo) {
    constexpr std::int64_t tile = 64;
    const std::int64_t wholeRows = rows / 8 * 8;
    for (std::int64_t t0 = j0; t0 < j1; t0 += tile) {
        // Groups of eight are counted from the tile's first column, not from column 0. Columns 5
        // to 89 make the tiles 5 to 68 and 69 to 89; the second has 21 columns, so wholeEnd is 85
        // and columns 85 to 89 are copied singly.
        const std::int64_t t1 = std::min(j1, t0 + tile), wholeEnd = t0 + (t1 - t0) / 8 * 8;
        for (std::int64_t i0 = 0; i0 < wholeRows; i0 += 8) {
            const float* from = x + i0 * ldx;
            for (std::int64_t j = t0; j < wholeEnd; j += 8) {
                __m256 v[8];
                for (int r = 0; r < 8; ++r) v[r] = _mm256_loadu_ps(from + r * ldx + j);
                // V holds columns j to j + 7 of eight input rows; turned, they fill output rows j
                // to j + 7 at positions i0 to i0 + 7.
                storeTurned(v, out + j * ldo + i0, ldo);
            }
            for (std::int64_t j = wholeEnd; j < t1; ++j)
                for (std::int64_t i = i0; i < i0 + 8; ++i) out[j * ldo + i] = x[i * ldx + j];
        }
        // The last rows % 8 input rows are copied value by value, over the tile's full width,
        // including the columns past wholeEnd.
        for (std::int64_t j = t0; j < t1; ++j)
            for (std::int64_t i = wholeRows; i < rows; ++i) out[j * ldo + i] = x[i * ldx + j];
    }
}

// Output rows are placed by J itself, not by J - J0, so OUT points at the row for column 0
// whatever the range. Calls with separate column ranges can share one OUT, as they write separate
// rows, provided LDO is at least ROWS.
void transposeColumnsPortable(const float* x, std::int64_t rows, std::int64_t ldx, std::int64_t j0, std::int64_t j1,
                              float* out, std::int64_t ldo) {
    for (std::int64_t j = j0; j < j1; ++j)
        for (std::int64_t i = 0; i < rows; ++i) out[j * ldo + i] = x[i * ldx + j];
}

__attribute__((target("avx2,fma"))) void scaleShiftRowAvx2(const float* x, std::int64_t n, float scale, float shift,
                                                          float* y) {
    const __m256 a = _mm256_set1_ps(scale), b = _mm256_set1_ps(shift);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_fmadd_ps(_mm256_loadu_ps(x + i), a, b));
    // The tail uses std::fma so that a value gets the same single rounding whether it falls in a
    // whole register or after it; the portable form then gives the same bits too.
    for (; i < n; ++i) y[i] = std::fma(x[i], scale, shift);
}

void scaleShiftRowPortable(const float* x, std::int64_t n, float scale, float shift, float* y) {
    for (std::int64_t i = 0; i < n; ++i) y[i] = std::fma(x[i], scale, shift);
}

}  // namespace

// FIRST and END are absolute row numbers, and X, Y, SCALE and SHIFT are indexed from row 0. A
// caller splitting the work passes the same pointers with different ranges. Y may be X, since an
// output depends on the input at its own index alone.
void scaleShiftRows(const float* x, std::int64_t first, std::int64_t end, std::int64_t width, const float* scale,
                    const float* shift, float* y) {
    // There is no AVX-512 form of this kernel; a path other than portable takes the AVX2 one.
    const auto row = panelPath() == VectorPath::portable ? &scaleShiftRowPortable : &scaleShiftRowAvx2;
    for (std::int64_t r = first; r < end; ++r) row(x + r * width, width, scale[r], shift[r], y + r * width);
}

void transposeColumns(const float* x, std::int64_t rows, std::int64_t ldx, std::int64_t j0, std::int64_t j1, float* out,
                      std::int64_t ldo) {
    if (panelPath() == VectorPath::portable) transposeColumnsPortable(x, rows, ldx, j0, j1, out, ldo);
    else transposeColumnsAvx2(x, rows, ldx, j0, j1, out, ldo);
}

// Rows are numbered through batch items and channels together, with the channel found as the
// remainder: with 3 channels, row 7 uses the taps and bias of channel 1. CHANNELS must be above
// zero. TAPS holds K values per channel, and BIAS, if not null, one.
void depthwiseRows(const float* x, std::int64_t first, std::int64_t end, std::int64_t channels, std::int64_t width,
                   std::int64_t before, std::int64_t after, const float* taps, std::int64_t k, const float* bias,
                   float* y) {
    // A width of 10 with 2 zeros on either side and 5 taps gives 14 - 5 + 1 = 10 outputs per row.
    // LENGTH is also the distance between output rows in Y.
    const std::int64_t padded = before + width + after, length = padded - k + 1;
    if (length <= 0) return;
    const VectorPath path = panelPath();
    const auto row = path == VectorPath::avx512 ? &depthwiseRowAvx512
                     : path == VectorPath::avx2 ? &depthwiseRowAvx2
                                                : &depthwiseRowPortable;
    // A padded row is copied into a buffer of its own, in the first-level
    // cache, rather than the whole input padded first.
    thread_local std::vector<float> buffer;
    // The buffer is zeroed once per call. The copies below overwrite just the middle WIDTH values,
    // so the zeros at both ends hold for the rows that follow. Being per thread, it needs no lock,
    // and its storage is reused by later calls. Neither pad may be negative.
    if (before > 0 || after > 0) buffer.assign(static_cast<std::size_t>(padded), 0.0f);
    for (std::int64_t r = first; r < end; ++r) {
        const std::int64_t channel = r % channels;
        const float* source = x + r * width;
        if (before > 0 || after > 0) {
            std::copy(source, source + width, buffer.begin() + before);
            source = buffer.data();
        }
        row(source, length, taps + channel * k, k, bias ? bias + channel : nullptr, y + r * length);
    }
}

// Rows lie N apart in both X and OUT, and the same GAMMA and BETA apply to every row. There is no
// range of rows here, so a caller splitting the work moves X and OUT to its first row.
void layerNormRows(const float* x, std::int64_t rows, std::int64_t n, const float* gamma, const float* beta,
                   float epsilon, float* out) {
    // The kernel is picked at the first call and kept for the process; the initialisation is
    // thread-safe. Since the forms may differ in their last bits, rows of one run must not be
    // shared among several of them.
    static const RowKernel kernel = chosenRowKernel();
    // An empty row would divide zero by zero when taking the mean.
    if (n <= 0) return;
    for (std::int64_t r = 0; r < rows; ++r) kernel(x + r * n, n, gamma, beta, epsilon, out + r * n);
}

}  // namespace vd::ml::mil
