// Products of many rows with a constant weight laid out once, when the
// program is prepared, as the kernel reads it.
//
// A general matrix product packs both operands on every call. For an
// encoder's products (a few hundred rows against a weight read from memory
// each time) that packing, and widening a float16 weight before it, cost a
// fifth of the product. Here the weight is packed once into panels of 32 of
// its rows, each [k, 32] in its stored width. A product converts a chunk of
// a panel (in the cache) to float32 once and runs every row of the input
// against it: 12 rows by 32 columns at a time in sixteen-lane registers
// (6 by 16 in eight lanes without AVX-512).
//
// Each output element is the bias (or zero) plus its k products, fused
// multiply-adds taken in order along k, whatever the vector width or the
// split: results are the same at every thread count and on every processor.

#include "platform/ml/kernels/Products.hpp"

#include "platform/ml/VectorExp.hpp"
#include "platform/ml/kernels/KernelParts.hpp"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace vd::ml::mil {

namespace {

constexpr std::int64_t kPanel = WeightPanels::kWidth;
// Inner length converted and run at once: a float32 chunk of a panel is
// 32 KB, in the first-level cache beside the input rows it meets.
constexpr std::int64_t kChunk = 256;
// Input rows run against one panel chunk before the next: their chunk of
// the input (192 KB) stays in the second-level cache.
constexpr std::int64_t kRowGroup = 192;

// Rows of each group when ROWS are cut into groups of at most MOST: as
// even as whole blocks of BLOCK rows (the vector block's own) allow. Evenly
// cut, a 1500-row product's eight groups of 188 rows each ended in a block
// of two rows, which runs at a fraction of the six-row block's rate (1.8 %
// of a Whisper-base-shaped encoder at one thread); cut so, only the last
// group can end in a short block. Any cut gives the same sums: each element
// is summed along k alone.
std::int64_t groupHeight(std::int64_t rows, std::int64_t most, std::int64_t block) {
    most = std::max(block, most / block * block);
    const std::int64_t groups = std::max<std::int64_t>(1, (rows + most - 1) / most);
    const std::int64_t even = (rows + groups - 1) / groups;
    return std::max<std::int64_t>(1, (even + block - 1) / block * block);
}

// The widest path a test lets the panel products take (avx512: any).
std::atomic<VectorPath> panelLimit{VectorPath::avx512};
// The products that finished their outputs (ProductFinish).
std::atomic<std::int64_t> finishedProducts{0};
std::atomic<std::int64_t> packedRowGroups{0};

// What one run of rows against a panel chunk needs.
struct Chunk {
    const float* b;      // [kc, 32], or (eight lanes) two halves [kc, 16]
    std::int64_t kc;     // its inner length
    // Floats from one chunk row to the next, and from the first 16 columns
    // to the others: 32 and 16 as a panel lies, 16 and kc * 16 where the
    // eight-lane kernel's chunk is laid out as its two halves (each half
    // then fills the first-level cache's sets evenly, where the half of a
    // row of 32 took every other line, and so only half the sets).
    std::int64_t stride = kPanel, halfOffset = 16;
    const float* bias;   // the panel's 32 bias values, or nothing
    bool first;          // the first chunk: start from the bias, not the output
    std::int64_t width;  // the panel's columns that exist (1 to 32)
    // The stored bytes the next chunk reads, fetched into the second-level
    // cache a share at a time between blocks of rows: the weight comes from
    // memory, a chunk at a time, and the processor's own prefetcher stops
    // at each page.
    const char* ahead = nullptr;
    std::int64_t aheadBytes = 0;
};

// The bytes of CHUNK's next chunk to fetch ahead between each of BLOCKS
// blocks of rows (whole lines), computed once for a run of rows rather than
// at every block.
inline std::int64_t aheadShare(const Chunk& chunk, std::int64_t blocks) {
    return (chunk.aheadBytes / 64 + blocks - 1) / blocks * 64;
}

// Fetches the next SHARE of CHUNK's bytes ahead (FETCHED of them are
// already asked for).
inline void fetchAhead(const Chunk& chunk, std::int64_t share, std::int64_t& fetched) {
    for (const std::int64_t end = std::min(chunk.aheadBytes, fetched + share); fetched < end; fetched += 64)
        _mm_prefetch(chunk.ahead + fetched, _MM_HINT_T1);
}

// ---- sixteen lanes ------------------------------------------------------------------

template <int R>
__attribute__((target("avx512f"))) void wideBlock(const float* a, std::int64_t lda, const Chunk& chunk, float* c,
                                                  std::int64_t ldc, __mmask16 m0, __mmask16 m1) {
    __m512 acc[R][2];
    if (chunk.first) {
        const __m512 b0 = chunk.bias ? _mm512_maskz_loadu_ps(m0, chunk.bias) : _mm512_setzero_ps();
        const __m512 b1 = chunk.bias ? _mm512_maskz_loadu_ps(m1, chunk.bias + 16) : _mm512_setzero_ps();
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            acc[r][0] = b0;
            acc[r][1] = b1;
        }
    } else {
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            acc[r][0] = _mm512_maskz_loadu_ps(m0, c + r * ldc);
            acc[r][1] = _mm512_maskz_loadu_ps(m1, c + r * ldc + 16);
        }
    }
    const float* b = chunk.b;
    for (std::int64_t i = 0; i < chunk.kc; ++i) {
        const __m512 b0 = _mm512_loadu_ps(b + i * kPanel), b1 = _mm512_loadu_ps(b + i * kPanel + 16);
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            const __m512 av = _mm512_set1_ps(a[r * lda + i]);
            acc[r][0] = _mm512_fmadd_ps(av, b0, acc[r][0]);
            acc[r][1] = _mm512_fmadd_ps(av, b1, acc[r][1]);
        }
    }
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
        _mm512_mask_storeu_ps(c + r * ldc, m0, acc[r][0]);
        _mm512_mask_storeu_ps(c + r * ldc + 16, m1, acc[r][1]);
    }
}

__attribute__((target("avx512f"))) void wideRows(const float* a, std::int64_t rows, std::int64_t lda,
                                                 const Chunk& chunk, float* c, std::int64_t ldc) {
    const auto mask = [](std::int64_t n) {
        return n >= 16 ? static_cast<__mmask16>(0xffff)
                       : static_cast<__mmask16>((1u << std::max<std::int64_t>(n, 0)) - 1u);
    };
    const __mmask16 m0 = mask(chunk.width), m1 = mask(chunk.width - 16);
    constexpr int most = 12;
    const std::int64_t share = aheadShare(chunk, rows / most + 1);
    std::int64_t r = 0, fetched = 0;
    for (; r + most <= rows; r += most) {
        fetchAhead(chunk, share, fetched);
        wideBlock<most>(a + r * lda, lda, chunk, c + r * ldc, ldc, m0, m1);
    }
    fetchAhead(chunk, chunk.aheadBytes, fetched);
    a += r * lda;
    c += r * ldc;
    switch (rows - r) {
        case 1: wideBlock<1>(a, lda, chunk, c, ldc, m0, m1); break;
        case 2: wideBlock<2>(a, lda, chunk, c, ldc, m0, m1); break;
        case 3: wideBlock<3>(a, lda, chunk, c, ldc, m0, m1); break;
        case 4: wideBlock<4>(a, lda, chunk, c, ldc, m0, m1); break;
        case 5: wideBlock<5>(a, lda, chunk, c, ldc, m0, m1); break;
        case 6: wideBlock<6>(a, lda, chunk, c, ldc, m0, m1); break;
        case 7: wideBlock<7>(a, lda, chunk, c, ldc, m0, m1); break;
        case 8: wideBlock<8>(a, lda, chunk, c, ldc, m0, m1); break;
        case 9: wideBlock<9>(a, lda, chunk, c, ldc, m0, m1); break;
        case 10: wideBlock<10>(a, lda, chunk, c, ldc, m0, m1); break;
        case 11: wideBlock<11>(a, lda, chunk, c, ldc, m0, m1); break;
        default: break;
    }
}

__attribute__((target("avx512f"))) void widenChunkWide(const std::uint16_t* from, std::int64_t kc, float* to) {
    const std::int64_t count = kc * kPanel;
    for (std::int64_t i = 0; i < count; i += 16)
        _mm512_store_ps(to + i,
                        _mm512_maskz_cvtph_ps(0xffff, _mm256_load_si256(reinterpret_cast<const __m256i*>(from + i))));
}

// Where the chunk from row K0 of panel P of 8-bit fields lies, with its
// panel's scales and offsets ([blocks, 32] each).
struct FieldChunk {
    const std::uint8_t* q;
    const float* scales;
    const float* offsets;  // nothing: none
    std::int64_t k0, blockColumns;
    // Where chunk row I's block begins in the scales and offsets.
    std::int64_t cell(std::int64_t i) const { return (k0 + i) / blockColumns * kPanel; }
};

FieldChunk fieldChunk(const WeightPanels& w, std::int64_t p, std::int64_t k0) {
    const std::int64_t blocks = w.columns / w.blockColumns;
    return {w.data.data_ptr<std::uint8_t>() + (p * w.columns + k0) * kPanel, w.scale.data() + p * blocks * kPanel,
            w.offset.empty() ? nullptr : w.offset.data() + p * blocks * kPanel, k0, w.blockColumns};
}

// Chunk rows [K0, K0 + KC) of panel P of 8-bit fields, decoded into TO.
template <bool Signed, bool Round>
__attribute__((target("avx512f"))) void decodeChunkWide(const WeightPanels& w, std::int64_t p, std::int64_t k0,
                                                        std::int64_t kc, float* to) {
    const FieldChunk c = fieldChunk(w, p, k0);
    for (std::int64_t i = 0; i < kc; ++i) {
        const float* scales = c.scales + c.cell(i);
        const float* offsets = c.offsets ? c.offsets + c.cell(i) : nullptr;
        const std::uint8_t* q = c.q + i * kPanel;
        for (int half = 0; half < 2; ++half) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + half * 16));
            // Zero-masking forms with every lane kept: the same instructions
            // as the plain ones, whose undefined merge source GCC 12's header
            // makes from itself (and -Wall reports wherever it is inlined).
            const __m512i fields = Signed ? _mm512_maskz_cvtepi8_epi32(0xffff, bytes)
                                          : _mm512_maskz_cvtepu8_epi32(0xffff, bytes);
            __m512 v = _mm512_maskz_cvtepi32_ps(0xffff, fields);
            if (offsets) v = _mm512_sub_ps(v, _mm512_loadu_ps(offsets + half * 16));
            v = _mm512_mul_ps(_mm512_loadu_ps(scales + half * 16), v);
            if (Round)
                v = _mm512_maskz_cvtph_ps(0xffff, _mm512_maskz_cvtps_ph(0xffff, v, _MM_FROUND_TO_NEAREST_INT));
            _mm512_store_ps(to + i * kPanel + half * 16, v);
        }
    }
}

// ---- eight lanes --------------------------------------------------------------------

// Columns [C0, C0 + 16) of a panel chunk, of which WIDTH exist (all 16
// where FULL: AMD's processors take many cycles over a masked store, and a
// masked load and store of the outputs at every chunk cost a tenth of the
// product on a Zen 3 core).
//
// The block's R input rows come packed, [kc, R]: each step's R values lie
// together, read at fixed offsets from one pointer (rows read where they
// lay, often a multiple of 4 KB apart, fell into the same sets of the
// first-level cache as each other and as the chunk).
template <int R, bool Full, bool Packed>
__attribute__((target("avx2,fma,f16c"))) void narrowBlock(const float* a, std::int64_t lda, const Chunk& chunk,
                                                          std::int64_t c0, float* c, std::int64_t ldc, __m256i m0,
                                                          __m256i m1) {
    __m256 acc[R][2];
    if (chunk.first) {
        const __m256 b0 = !chunk.bias ? _mm256_setzero_ps()
                          : Full      ? _mm256_loadu_ps(chunk.bias + c0)
                                      : _mm256_maskload_ps(chunk.bias + c0, m0);
        const __m256 b1 = !chunk.bias ? _mm256_setzero_ps()
                          : Full      ? _mm256_loadu_ps(chunk.bias + c0 + 8)
                                      : _mm256_maskload_ps(chunk.bias + c0 + 8, m1);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            acc[r][0] = b0;
            acc[r][1] = b1;
        }
    } else {
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            acc[r][0] = Full ? _mm256_loadu_ps(c + r * ldc) : _mm256_maskload_ps(c + r * ldc, m0);
            acc[r][1] = Full ? _mm256_loadu_ps(c + r * ldc + 8) : _mm256_maskload_ps(c + r * ldc + 8, m1);
        }
    }
    const float* b = chunk.b + c0 / 16 * chunk.halfOffset;
    // Unrolled, with the inner length held in a register: 2 % on a Zen 3
    // core.
    const std::int64_t kc = chunk.kc, stride = chunk.stride;
#pragma GCC unroll 4
    for (std::int64_t i = 0; i < kc; ++i) {
        const __m256 b0 = _mm256_loadu_ps(b + i * stride), b1 = _mm256_loadu_ps(b + i * stride + 8);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const __m256 av = _mm256_broadcast_ss(Packed ? a + i * R + r : a + r * lda + i);
            acc[r][0] = _mm256_fmadd_ps(av, b0, acc[r][0]);
            acc[r][1] = _mm256_fmadd_ps(av, b1, acc[r][1]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        if (Full) {
            _mm256_storeu_ps(c + r * ldc, acc[r][0]);
            _mm256_storeu_ps(c + r * ldc + 8, acc[r][1]);
        } else {
            _mm256_maskstore_ps(c + r * ldc, m0, acc[r][0]);
            _mm256_maskstore_ps(c + r * ldc + 8, m1, acc[r][1]);
        }
    }
}

// The lanes of eight below N.
__attribute__((target("avx2,fma,f16c"))) inline __m256i lanesBelow(std::int64_t n) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(std::clamp<std::int64_t>(n, 0, 8))), lanes);
}

// R rows (one to three) against all 32 columns of a whole chunk at once:
// a block of so few rows against 16 columns holds too few sums to hide the
// multiply-add's latency (the two rows left of 188 took 2 % of a real-size
// window at one thread). Each sum is made in the same order along k.
template <int R, bool Packed>
__attribute__((target("avx2,fma,f16c"))) void narrowBlockWhole(const float* a, std::int64_t lda, const Chunk& chunk,
                                                               float* c, std::int64_t ldc) {
    __m256 acc[R][4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        const __m256 b = chunk.first && chunk.bias ? _mm256_loadu_ps(chunk.bias + 8 * q) : _mm256_setzero_ps();
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) acc[r][q] = chunk.first ? b : _mm256_loadu_ps(c + r * ldc + 8 * q);
    }
    const float* low = chunk.b;
    const float* high = chunk.b + chunk.halfOffset;
    const std::int64_t kc = chunk.kc, stride = chunk.stride;
#pragma GCC unroll 4
    for (std::int64_t i = 0; i < kc; ++i) {
        const __m256 b0 = _mm256_loadu_ps(low + i * stride), b1 = _mm256_loadu_ps(low + i * stride + 8);
        const __m256 b2 = _mm256_loadu_ps(high + i * stride), b3 = _mm256_loadu_ps(high + i * stride + 8);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const __m256 av = _mm256_broadcast_ss(Packed ? a + i * R + r : a + r * lda + i);
            acc[r][0] = _mm256_fmadd_ps(av, b0, acc[r][0]);
            acc[r][1] = _mm256_fmadd_ps(av, b1, acc[r][1]);
            acc[r][2] = _mm256_fmadd_ps(av, b2, acc[r][2]);
            acc[r][3] = _mm256_fmadd_ps(av, b3, acc[r][3]);
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) _mm256_storeu_ps(c + r * ldc + 8 * q, acc[r][q]);
}

// R rows (packed, [kc, R], or LDA apart) against every column of the
// chunk, 16 at a time: the rows' inputs are read from the first-level cache
// for the second half.
template <int R, bool Packed>
__attribute__((target("avx2,fma,f16c"))) void narrowColumns(const float* a, std::int64_t lda, const Chunk& chunk,
                                                            float* c, std::int64_t ldc) {
    if constexpr (R <= 3) {
        if (chunk.width == kPanel) {
            narrowBlockWhole<R, Packed>(a, lda, chunk, c, ldc);
            return;
        }
    }
    for (std::int64_t c0 = 0; c0 < chunk.width; c0 += 16) {
        if (chunk.width - c0 >= 16) {
            narrowBlock<R, true, Packed>(a, lda, chunk, c0, c + c0, ldc, __m256i{}, __m256i{});
        } else {
            narrowBlock<R, false, Packed>(a, lda, chunk, c0, c + c0, ldc, lanesBelow(chunk.width - c0),
                                          lanesBelow(chunk.width - c0 - 8));
        }
    }
}

constexpr int kNarrowRows = 6;

// ROWS rows against one chunk: packed for it (packRows), or where they lie
// (LDA apart).
template <bool Packed>
__attribute__((target("avx2,fma,f16c"))) void narrowRows(const float* a, std::int64_t rows, std::int64_t lda,
                                                         const Chunk& chunk, float* c, std::int64_t ldc) {
    constexpr int most = kNarrowRows;
    const std::int64_t share = aheadShare(chunk, rows / most + 1), block = Packed ? most * chunk.kc : most * lda;
    std::int64_t r = 0, fetched = 0;
    for (; r + most <= rows; r += most, a += block) {
        fetchAhead(chunk, share, fetched);
        narrowColumns<most, Packed>(a, lda, chunk, c + r * ldc, ldc);
    }
    fetchAhead(chunk, chunk.aheadBytes, fetched);
    float* cr = c + r * ldc;
    switch (rows - r) {
        case 1: narrowColumns<1, Packed>(a, lda, chunk, cr, ldc); break;
        case 2: narrowColumns<2, Packed>(a, lda, chunk, cr, ldc); break;
        case 3: narrowColumns<3, Packed>(a, lda, chunk, cr, ldc); break;
        case 4: narrowColumns<4, Packed>(a, lda, chunk, cr, ldc); break;
        case 5: narrowColumns<5, Packed>(a, lda, chunk, cr, ldc); break;
        default: break;
    }
}


// Rows [0, ROWS) of A (LDA apart), inner positions [0, KC), packed for
// narrowRows into OUT: blocks of six rows, each [kc, 6], then the last
// rows [kc, rows % 6]. Eight positions of a block at a time, turned in
// registers; each turned row of eight is stored whole, its two spare
// values overwritten by the next (OUT has room for eight past its end).
__attribute__((target("avx2,fma,f16c"))) void packRows(const float* a, std::int64_t rows, std::int64_t lda,
                                                       std::int64_t kc, float* out) {
    constexpr int most = kNarrowRows;
    const std::int64_t whole = kc / 8 * 8;
    std::int64_t r = 0;
    for (; r + most <= rows; r += most, out += most * kc) {
        const float* from = a + r * lda;
        for (std::int64_t i0 = 0; i0 < whole; i0 += 8) {
            __m256 v[8];
            for (int j = 0; j < most; ++j) v[j] = _mm256_loadu_ps(from + j * lda + i0);
            v[6] = v[7] = _mm256_setzero_ps();
            storeTurned(v, out + i0 * most, most);
        }
        for (std::int64_t i = whole; i < kc; ++i)
            for (int j = 0; j < most; ++j) out[i * most + j] = from[j * lda + i];
    }
    const std::int64_t rest = rows - r;
    for (std::int64_t i = 0; i < kc; ++i)
        for (std::int64_t j = 0; j < rest; ++j) out[i * rest + j] = a[(r + j) * lda + i];
}

// A chunk of KC panel rows widened as its two halves ([2, kc, 16]).
__attribute__((target("avx2,fma,f16c"))) void widenChunkNarrow(const std::uint16_t* from, std::int64_t kc,
                                                               float* to) {
    float* high = to + kc * 16;
    for (std::int64_t i = 0; i < kc; ++i, from += kPanel, to += 16, high += 16) {
        const __m128i* in = reinterpret_cast<const __m128i*>(from);
        _mm256_store_ps(to, _mm256_cvtph_ps(_mm_load_si128(in)));
        _mm256_store_ps(to + 8, _mm256_cvtph_ps(_mm_load_si128(in + 1)));
        _mm256_store_ps(high, _mm256_cvtph_ps(_mm_load_si128(in + 2)));
        _mm256_store_ps(high + 8, _mm256_cvtph_ps(_mm_load_si128(in + 3)));
    }
}

template <bool Signed, bool Round>
__attribute__((target("avx2,fma,f16c"))) void decodeChunkNarrow(const WeightPanels& w, std::int64_t p, std::int64_t k0,
                                                                std::int64_t kc, float* to) {
    const FieldChunk c = fieldChunk(w, p, k0);
    for (std::int64_t i = 0; i < kc; ++i) {
        const float* scales = c.scales + c.cell(i);
        const float* offsets = c.offsets ? c.offsets + c.cell(i) : nullptr;
        const std::uint8_t* q = c.q + i * kPanel;
        for (int part = 0; part < 4; ++part) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + part * 8));
            const __m256i fields = Signed ? _mm256_cvtepi8_epi32(bytes) : _mm256_cvtepu8_epi32(bytes);
            __m256 v = _mm256_cvtepi32_ps(fields);
            if (offsets) v = _mm256_sub_ps(v, _mm256_loadu_ps(offsets + part * 8));
            v = _mm256_mul_ps(_mm256_loadu_ps(scales + part * 8), v);
            if (Round) v = _mm256_cvtph_ps(_mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
            // Laid out as the chunk's two halves.
            _mm256_store_ps(to + (part / 2) * kc * 16 + i * 16 + (part % 2) * 8, v);
        }
    }
}

// ---- the portable form ----------------------------------------------------------------

void portableRows(const float* a, std::int64_t rows, std::int64_t lda, const Chunk& chunk, float* c, std::int64_t ldc) {
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t j = 0; j < chunk.width; ++j) {
            float sum = chunk.first ? (chunk.bias ? chunk.bias[j] : 0.0f) : c[r * ldc + j];
            for (std::int64_t i = 0; i < chunk.kc; ++i) sum = std::fma(a[r * lda + i], chunk.b[i * kPanel + j], sum);
            c[r * ldc + j] = sum;
        }
}

void widenChunkPortable(const std::uint16_t* from, std::int64_t kc, float* to) {
    const std::int64_t count = kc * kPanel;
    for (std::int64_t i = 0; i < count; ++i) {
        c10::Half h;
        h.x = from[i];
        to[i] = static_cast<float>(h);
    }
}

void decodeChunkPortable(const WeightPanels& w, std::int64_t p, std::int64_t k0, std::int64_t kc, float* to) {
    const FieldChunk c = fieldChunk(w, p, k0);
    for (std::int64_t i = 0; i < kc; ++i) {
        for (std::int64_t j = 0; j < kPanel; ++j) {
            const std::uint8_t field = c.q[i * kPanel + j];
            float v = w.isSigned ? static_cast<float>(static_cast<std::int8_t>(field)) : static_cast<float>(field);
            if (c.offsets) v = v - c.offsets[c.cell(i) + j];
            v = c.scales[c.cell(i) + j] * v;
            to[i * kPanel + j] = w.roundToHalf ? static_cast<float>(c10::Half(v)) : v;
        }
    }
}

using ChunkDecoder = void (*)(const WeightPanels&, std::int64_t, std::int64_t, std::int64_t, float*);

ChunkDecoder chunkDecoder(const WeightPanels& w, bool wide, bool narrow) {
    if (!wide && !narrow) return &decodeChunkPortable;
    const int form = (w.isSigned ? 2 : 0) + (w.roundToHalf ? 1 : 0);
    static constexpr ChunkDecoder wideForms[] = {&decodeChunkWide<false, false>, &decodeChunkWide<false, true>,
                                                 &decodeChunkWide<true, false>, &decodeChunkWide<true, true>};
    static constexpr ChunkDecoder narrowForms[] = {&decodeChunkNarrow<false, false>, &decodeChunkNarrow<false, true>,
                                                   &decodeChunkNarrow<true, false>, &decodeChunkNarrow<true, true>};
    return wide ? wideForms[form] : narrowForms[form];
}

// A vector of floats aligned for the kernels' aligned loads.
struct AlignedScratch {
    float* data = nullptr;
    std::size_t size = 0;
    ~AlignedScratch() { std::free(data); }
    float* atLeast(std::size_t count) {
        if (count > size) {
            std::free(data);
            data = static_cast<float*>(std::aligned_alloc(64, (count * sizeof(float) + 63) / 64 * 64));
            if (!data) throw std::bad_alloc();
            size = count;
        }
        return data;
    }
};

// Each product call's own number, for the packed rows a scratch holds.
std::atomic<std::uint64_t> productCalls{0};

// A piece's three scratch vectors, lent by the products to whichever
// thread runs it and given back when its run of pieces ends. The threads of
// the runtime's pool that help a split change from one prediction to the
// next: scratch kept by each thread came as fresh pages whenever a thread
// helped for the first time (a row group packed for a product 4,096 deep is
// 3 MB), and stayed for every thread of the pool. Lent, there are no more
// than the threads that ran pieces at once.
// What a thread's packed scratch holds: the rows of group GROUP of product
// call CALL (0: nothing), and of which rows (products that share their
// input, under a SharedProductInput, share one call's number).
struct PackedRowsKey {
    std::uint64_t call = 0;
    std::int64_t group = -1;
    const float* rows = nullptr;
    std::int64_t ld = 0, inner = 0, groupRows = 0;
    bool operator==(const PackedRowsKey&) const = default;
};

struct PieceScratch {
    AlignedScratch chunk, rows, packed, gate;
    // What PACKED holds. A thread's runs of one product are pieces of one
    // share of its split, mostly of the same row group: the next run finds
    // that group packed by the run before (it gets its own scratch back),
    // where every run had packed its groups again.
    PackedRowsKey packedKey;
};

// The number the products called from this thread share while a
// SharedProductInput lives (0: none).
thread_local std::uint64_t sharedInputCall = 0;

class LentScratch {
public:
    LentScratch() {
        std::lock_guard hold(lock());
        auto& free = spare();
        if (free.empty()) {
            scratch_ = std::make_unique<PieceScratch>();
        } else {
            scratch_ = std::move(free.back());
            free.pop_back();
        }
    }
    ~LentScratch() {
        std::lock_guard hold(lock());
        spare().push_back(std::move(scratch_));
    }
    LentScratch(const LentScratch&) = delete;
    LentScratch& operator=(const LentScratch&) = delete;
    PieceScratch& operator*() const { return *scratch_; }

private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::unique_ptr<PieceScratch>>& spare() {
        static auto* free = new std::vector<std::unique_ptr<PieceScratch>>();
        return *free;
    }
    std::unique_ptr<PieceScratch> scratch_;
};

}  // namespace

bool panelProductsRun() { return vectorPathIncludes(VectorPath::avx2); }

void limitPanelPath(VectorPath widest) { panelLimit.store(widest, std::memory_order_relaxed); }

VectorPath panelPath() {
    const VectorPath limit = panelLimit.load(std::memory_order_relaxed);
    return pathIncludes(limit, vectorPath()) ? vectorPath() : limit;
}

namespace {

// Rows [N, K] of FROM laid out as panels in TO ([panels, K, 32]), rows past
// N as zeros: a block of K at a time, so the 32 rows read and the panel
// rows written stay in the cache together.
template <typename T>
void layRowsAsPanels(const T* from, std::int64_t n, std::int64_t k, T* to) {
    constexpr std::int64_t block = 64;
    const std::int64_t count = (n + kPanel - 1) / kPanel;
    for (std::int64_t p = 0; p < count; ++p)
        for (std::int64_t i0 = 0; i0 < k; i0 += block) {
            const std::int64_t i1 = std::min(k, i0 + block);
            T* out = to + (p * k + i0) * kPanel;
            for (std::int64_t j = 0; j < kPanel; ++j) {
                const std::int64_t row = p * kPanel + j;
                if (row >= n) {
                    for (std::int64_t i = i0; i < i1; ++i) out[(i - i0) * kPanel + j] = T{};
                    continue;
                }
                const T* in = from + row * k;
                for (std::int64_t i = i0; i < i1; ++i) out[(i - i0) * kPanel + j] = in[i];
            }
        }
}

void layRowsInChunk(const float* rows, std::int64_t ld, std::int64_t width, std::int64_t kc, float* to, bool vector);

}  // namespace

std::shared_ptr<const WeightPanels> panelsOf(const at::Tensor& weight) {
    const bool half = weight.scalar_type() == at::kHalf;
    if (weight.dim() != 2 || (!half && weight.scalar_type() != at::kFloat)) return nullptr;
    const auto source = weight.contiguous();
    auto panels = std::make_shared<WeightPanels>();
    panels->rows = source.size(0);
    panels->columns = source.size(1);
    panels->half = half;
    panels->data = at::empty({panels->count(), panels->columns, kPanel}, source.options());
    if (half) {
        layRowsAsPanels(reinterpret_cast<const std::uint16_t*>(source.data_ptr<at::Half>()), panels->rows,
                        panels->columns, reinterpret_cast<std::uint16_t*>(panels->data.data_ptr<at::Half>()));
    } else if (panelPath() != VectorPath::portable) {
        // Eight rows by eight values turned at a time in registers:
        // attention lays out every head's keys so at every prediction, and
        // the loop of single values took 0.3 to 0.4 % of an encoder.
        const float* from = source.data_ptr<float>();
        float* to = panels->data.data_ptr<float>();
        const std::int64_t k = panels->columns;
        for (std::int64_t p = 0; p < panels->count(); ++p)
            layRowsInChunk(from + p * kPanel * k, k, std::min(kPanel, panels->rows - p * kPanel), k,
                           to + p * k * kPanel, true);
    } else {
        layRowsAsPanels(source.data_ptr<float>(), panels->rows, panels->columns, panels->data.data_ptr<float>());
    }
    return panels;
}

std::shared_ptr<const WeightPanels> panelsOfColumns(const float* b, std::int64_t k, std::int64_t ld, std::int64_t n) {
    auto panels = std::make_shared<WeightPanels>();
    panels->rows = n;
    panels->columns = k;
    panels->data = at::empty({panels->count(), k, kPanel}, at::TensorOptions().dtype(at::kFloat));
    float* to = panels->data.data_ptr<float>();
    for (std::int64_t p = 0; p < panels->count(); ++p) {
        const std::int64_t width = std::min(kPanel, n - p * kPanel);
        for (std::int64_t i = 0; i < k; ++i, to += kPanel) {
            std::memcpy(to, b + i * ld + p * kPanel, static_cast<std::size_t>(width) * sizeof(float));
            std::fill(to + width, to + kPanel, 0.0f);
        }
    }
    return panels;
}

std::shared_ptr<const WeightPanels> panelsOf(const CompressedWeight& weight) {
    if (weight.kind != CompressedWeight::Kind::scaled || weight.bits != 8 || weight.gridRows < 1 ||
        weight.gridColumns < 1 || weight.rows % weight.gridRows != 0 || weight.columns % weight.gridColumns != 0)
        return nullptr;
    auto panels = std::make_shared<WeightPanels>();
    panels->rows = weight.rows;
    panels->columns = weight.columns;
    panels->quantized = true;
    panels->isSigned = weight.isSigned;
    panels->roundToHalf = weight.roundToHalf;
    panels->blockColumns = weight.columns / weight.gridColumns;
    const std::int64_t n = weight.rows, k = weight.columns, count = panels->count(), blocks = weight.gridColumns;
    const std::int64_t blockRows = weight.rows / weight.gridRows;
    panels->data = at::empty({count, k, kPanel}, at::TensorOptions().dtype(at::kByte));
    // Rows past the weight's end have scale 0: they give 0, whatever their
    // (zero) fields and offsets.
    panels->scale.assign(static_cast<std::size_t>(count * blocks * kPanel), 0.0f);
    if (!weight.offset.empty()) panels->offset.assign(panels->scale.size(), 0.0f);
    for (std::int64_t row = 0; row < n; ++row) {
        const std::int64_t p = row / kPanel, j = row % kPanel, cellRow = row / blockRows * blocks;
        for (std::int64_t b = 0; b < blocks; ++b) {
            const auto at = static_cast<std::size_t>((p * blocks + b) * kPanel + j);
            panels->scale[at] = weight.scale[static_cast<std::size_t>(cellRow + b)];
            if (!weight.offset.empty()) panels->offset[at] = weight.offset[static_cast<std::size_t>(cellRow + b)];
        }
    }
    layRowsAsPanels(weight.bytes.data_ptr<std::uint8_t>(), n, k, panels->data.data_ptr<std::uint8_t>());
    return panels;
}

namespace {

// The right-hand side of a product: a weight's panels, a float32 [k, n]
// matrix read where it lies (rows LDB apart), or a weight [n, k] in its
// stored layout, whose rows WIDEN gives as float32.
struct RightSide {
    const WeightPanels* panels = nullptr;
    const float* matrix = nullptr;
    std::int64_t ldb = 0;
    const WeightRows* rows = nullptr;
};

// WIDTH rows of KC values (LD apart) from ROWS turned to a chunk's layout
// in TO ([kc, 32]), zeros past the last row: each row read along its run,
// as reading down the rows (LD apart, often a multiple of the page) missed
// the cache at every value; eight rows by eight values at a time in
// registers where the processor has them (the chunk's turn had taken an
// eighth of a product of 188 rows).
__attribute__((target("avx2"))) void layRowsInChunkVector(const float* rows, std::int64_t ld, std::int64_t width,
                                                          std::int64_t kc, float* to) {
    const std::int64_t whole = kc / 8 * 8;
    for (std::int64_t j0 = 0; j0 < kPanel; j0 += 8) {
        const std::int64_t present = std::clamp<std::int64_t>(width - j0, 0, 8);
        if (present < 8) {
            for (std::int64_t i = 0; i < kc; ++i)
                for (std::int64_t j = 0; j < 8; ++j)
                    to[i * kPanel + j0 + j] = j < present ? rows[(j0 + j) * ld + i] : 0.0f;
            continue;
        }
        const float* r = rows + j0 * ld;
        for (std::int64_t i0 = 0; i0 < whole; i0 += 8) {
            __m256 v[8];
            for (int j = 0; j < 8; ++j) v[j] = _mm256_loadu_ps(r + j * ld + i0);
            storeTurned(v, to + i0 * kPanel + j0, kPanel);
        }
        for (std::int64_t i = whole; i < kc; ++i)
            for (std::int64_t j = 0; j < 8; ++j) to[i * kPanel + j0 + j] = r[j * ld + i];
    }
}

void layRowsInChunk(const float* rows, std::int64_t ld, std::int64_t width, std::int64_t kc, float* to, bool vector) {
    if (vector) return layRowsInChunkVector(rows, ld, width, kc, to);
    for (std::int64_t j = 0; j < width; ++j)
        for (std::int64_t i = 0; i < kc; ++i) to[i * kPanel + j] = rows[j * ld + i];
    for (std::int64_t j = width; j < kPanel; ++j)
        for (std::int64_t i = 0; i < kc; ++i) to[i * kPanel + j] = 0.0f;
}

// FINISH applied to ROWS rows of WIDTH values of a product's output from
// (R0, C0) (rows LDY apart), while they are in the cache: the activation
// first, each row in one call (each value is computed alone), then the
// scale, then the add, rounded apart as the operations alone round them.
__attribute__((target("avx2,fma,f16c"))) void finishRowsVector(const ProductFinish& finish, float* y, std::int64_t ldy,
                                                               std::int64_t r0, std::int64_t rows, std::int64_t c0,
                                                               std::int64_t width) {
    const __m256 scale = _mm256_set1_ps(finish.scale);
    if (finish.activation == ProductFinish::Activation::silu)
        logisticRows(y + r0 * ldy + c0, ldy, y + r0 * ldy + c0, ldy, rows, width, true);
    for (std::int64_t r = r0; r < r0 + rows; ++r) {
        float* row = y + r * ldy + c0;
        if (!finish.scaled && !finish.addend) continue;
        const float* addend = finish.addend ? finish.addend + r * finish.addendLd + c0 : nullptr;
        // Whole eights unmasked (a Zen 3 core takes many cycles over a
        // masked store).
        std::int64_t j = 0;
        for (; j + 8 <= width; j += 8) {
            __m256 v = _mm256_loadu_ps(row + j);
            if (finish.scaled) v = _mm256_mul_ps(v, scale);
            if (addend) v = _mm256_add_ps(_mm256_loadu_ps(addend + j), v);
            _mm256_storeu_ps(row + j, v);
        }
        if (j < width) {
            const __m256i lanes = lanesBelow(width - j);
            __m256 v = _mm256_maskload_ps(row + j, lanes);
            if (finish.scaled) v = _mm256_mul_ps(v, scale);
            if (addend) v = _mm256_add_ps(_mm256_maskload_ps(addend + j, lanes), v);
            _mm256_maskstore_ps(row + j, lanes, v);
        }
    }
}

// The largest of ROWS rows of WIDTH values of a product's output from (R0,
// C0) (rows LDY apart) taken into the eight lanes LARGEST[8 r, 8 r + 8),
// all-ones bits (a NaN) in a lane once a value of the row it saw is a NaN,
// while they are in the cache. The lanes are reduced once a row is whole
// (largestOfLanes): a reduction for every piece cost more than the pass
// over the row it saved.
__attribute__((target("avx2,fma,f16c"))) void noteLargest(const float* y, std::int64_t ldy, std::int64_t r0,
                                                          std::int64_t rows, std::int64_t c0, std::int64_t width,
                                                          float* largest) {
    const std::int64_t whole = width / 8 * 8;
    const __m256 lowest = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    const __m256i tail = lanesBelow(width - whole);
    for (std::int64_t r = r0; r < r0 + rows; ++r) {
        const float* row = y + r * ldy + c0;
        // max(v, most) keeps MOST where it is a NaN; a NaN of V is or-ed in.
        __m256 most = _mm256_loadu_ps(largest + 8 * r);
        for (std::int64_t j = 0; j < whole; j += 8) {
            const __m256 v = _mm256_loadu_ps(row + j);
            most = _mm256_or_ps(_mm256_max_ps(v, most), _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
        }
        if (whole < width) {
            const __m256 v = _mm256_blendv_ps(lowest, _mm256_maskload_ps(row + whole, tail), _mm256_castsi256_ps(tail));
            most = _mm256_or_ps(_mm256_max_ps(v, most), _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
        }
        _mm256_storeu_ps(largest + 8 * r, most);
    }
}

// A gated linear unit's ROWS rows of 32 values into Y (rows LDY apart):
// (FIRST + FIRST_BIAS) * sigmoid(SECOND + SECOND_BIAS), from the two halves'
// pieces of a product ([rows, 32] each, overwritten), each step rounded as
// the convolution's bias add, the sigmoid and the multiply alone round it.
__attribute__((target("avx2,fma,f16c"))) void gateRowsVector(float* first, float* second, std::int64_t rows,
                                                             const float* firstBias, const float* secondBias, float* y,
                                                             std::int64_t ldy) {
    if (secondBias)
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t j = 0; j < kPanel; j += 8)
                _mm256_store_ps(second + r * kPanel + j, _mm256_add_ps(_mm256_load_ps(second + r * kPanel + j),
                                                                       _mm256_loadu_ps(secondBias + j)));
    logisticRows(second, kPanel, second, kPanel, rows, kPanel, false);
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t j = 0; j < kPanel; j += 8) {
            __m256 a = _mm256_load_ps(first + r * kPanel + j);
            if (firstBias) a = _mm256_add_ps(a, _mm256_loadu_ps(firstBias + j));
            _mm256_storeu_ps(y + r * ldy + j, _mm256_mul_ps(a, _mm256_load_ps(second + r * kPanel + j)));
        }
}

// Y [m, n] (rows LDY apart) = A [m, k] (rows LDA apart) by B, plus BIAS
// [n] where given, in pieces of one group of rows against one panel of 32
// columns, split over the prediction's threads; FINISH, where given, is
// applied to each piece once its sums are made.
void runProduct(const float* a, std::int64_t m, std::int64_t lda, std::int64_t k, std::int64_t n,
                const RightSide& right, const float* bias, float* y, std::int64_t ldy,
                const ProductFinish* finish = nullptr) {
    if (m == 0 || n == 0) return;
    const std::int64_t headColumns = finish ? finish->headColumns : 0;
    const bool finishes = finish && (finish->activation != ProductFinish::Activation::none || finish->scaled ||
                                     finish->addend);
    if (finishes && !productFinishRuns()) kernelFail("cannot finish a product on this vector path");
    if (headColumns && (headColumns % kPanel != 0 || n % headColumns != 0 || ldy != n || finishes))
        kernelFail("cannot lay a product out by heads of " + std::to_string(headColumns) + " columns");
    // Each row's largest is taken piece by piece: the pieces of one row must
    // not run on two threads at once.
    float* const largest = finish ? finish->largest : nullptr;
    if (largest && (headColumns || kernelThreads() > 1 || !productFinishRuns()))
        kernelFail("cannot take a product's largest values here");
    // A gated unit's piece is one row group against a panel of each half
    // of the columns, the two sums kept in the thread's scratch.
    const bool gated = finish && finish->gated;
    if (gated && (!productFinishRuns() || n % (2 * kPanel) != 0 || finishes || headColumns || largest ||
                  ldy < n / 2 || k == 0))
        kernelFail("cannot gate a product of " + std::to_string(n) + " columns here");
    if (finishes || headColumns || gated) finishedProducts.fetch_add(1, std::memory_order_relaxed);
    // Where output row R's column J goes: rows LDY apart, or its head's
    // rows, headColumns apart.
    const auto outAt = [&](std::int64_t r, std::int64_t j) {
        return headColumns ? j / headColumns * m * headColumns + r * headColumns + j % headColumns : r * ldy + j;
    };
    const std::int64_t outLd = headColumns ? headColumns : ldy;
    if (k == 0) {
        // No products: each row is the bias, or zeros.
        for (std::int64_t r = 0; r < m; ++r)
            for (std::int64_t j = 0; j < n; ++j) y[outAt(r, j)] = bias ? bias[j] : 0.0f;
        if (finishes) finishRowsVector(*finish, y, ldy, 0, m, 0, n);
        if (largest) noteLargest(y, ldy, 0, m, 0, n, largest);
        return;
    }
    const std::int64_t panels = (n + kPanel - 1) / kPanel;
    const VectorPath path = panelPath();
    const bool wide = path == VectorPath::avx512, narrow = path == VectorPath::avx2;
    const std::int64_t groupRows = groupHeight(m, kRowGroup, wide ? 12 : narrow ? kNarrowRows : 1);
    const std::int64_t groups = (m + groupRows - 1) / groupRows;
    const auto run = wide ? &wideRows : &portableRows;
    const auto widen = wide ? &widenChunkWide : narrow ? &widenChunkNarrow : &widenChunkPortable;
    const WeightPanels* w = right.panels;
    const auto* halves = w && w->half ? reinterpret_cast<const std::uint16_t*>(w->data.data_ptr<at::Half>()) : nullptr;
    const float* floats = w && !w->half && !w->quantized ? w->data.data_ptr<float>() : nullptr;
    const ChunkDecoder decode = w && w->quantized ? chunkDecoder(*w, wide, narrow) : nullptr;
    // A panel's stored bytes, one chunk after another in memory.
    const char* stored = w ? static_cast<const char*>(w->data.data_ptr()) : nullptr;
    const std::int64_t storedSize = w ? static_cast<std::int64_t>(w->data.element_size()) : 0;
    const std::int64_t storedEnd = panels * k * kPanel;
    // A piece is one row group against one panel: at least about a million
    // multiply-adds, so that small products stay on the caller.
    const std::int64_t pieceWork = std::max<std::int64_t>(1, groupRows * kPanel * k);
    const std::uint64_t call =
        !narrow ? 0 : sharedInputCall ? sharedInputCall : productCalls.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::int64_t perPiece = gated ? 2 : 1, slots = panels / perPiece;
    splitWork(groups * slots, std::max<std::int64_t>(1, (std::int64_t{1} << 20) / (pieceWork * perPiece)),
              [&](std::int64_t begin, std::int64_t end) {
                  const LentScratch lent;
                  AlignedScratch& scratch = (*lent).chunk;
                  AlignedScratch& rowScratch = (*lent).rows;
                  AlignedScratch& packScratch = (*lent).packed;
                  float* chunkValues = scratch.atLeast(static_cast<std::size_t>(kChunk * kPanel));
                  // The eight-lane kernel's input rows: a row group packed
                  // once for all the panels this call runs it against,
                  // chunk by chunk (each chunk's rows [height, kc]).
                  std::int64_t packedGroup = -1;
                  float* packed = nullptr;
                  float* gateSums =
                      gated ? (*lent).gate.atLeast(static_cast<std::size_t>(2 * groupRows * kPanel)) : nullptr;
                  for (std::int64_t piece = begin; piece < end; ++piece) {
                      const std::int64_t g = piece / slots, s = piece % slots;
                      const std::int64_t r0 = g * groupRows, height = std::min(groupRows, m - r0);
                      // Packed where enough panels share the packing (one
                      // or two, a product of few columns such as
                      // attention's values or a thread's share of a short
                      // product, lost more to it than they gained), or where
                      // this thread's run before packed the group already.
                      if (narrow && packedGroup != g) {
                          packed = nullptr;
                          const PackedRowsKey key{call, g, a, lda, k, groupRows};
                          if ((*lent).packedKey == key) {
                              packed = packScratch.data;
                          } else if (std::min(slots - s, end - piece) * perPiece >= 4) {
                              // Sized for the product's whole row groups, whatever
                              // group comes first: grown for a taller group
                              // later, it would be fresh pages again.
                              packed = packScratch.atLeast(static_cast<std::size_t>(groupRows * k + 8));
                              for (std::int64_t k0 = 0; k0 < k; k0 += kChunk)
                                  packRows(a + r0 * lda + k0, height, lda, std::min(kChunk, k - k0),
                                           packed + height * k0);
                              packedRowGroups.fetch_add(1, std::memory_order_relaxed);
                              (*lent).packedKey = key;
                          }
                          packedGroup = g;
                      }
                      // Panel P's sums into OUT (rows OUT_LD apart); the
                      // stored bytes fetched ahead at its end are NEXT's.
                      const auto runPanel = [&](std::int64_t p, std::int64_t next, float* out, std::int64_t outLd) {
                      Chunk chunk{};
                      chunk.width = std::min(kPanel, n - p * kPanel);
                      chunk.bias = bias ? bias + p * kPanel : nullptr;
                      // A stored weight's rows of this panel, widened once
                      // for all its chunks.
                      float* panelRows = nullptr;
                      if (right.rows) {
                          panelRows = rowScratch.atLeast(static_cast<std::size_t>(kPanel * k));
                          (*right.rows)(p * kPanel, chunk.width, panelRows);
                      }
                      for (std::int64_t k0 = 0; k0 < k; k0 += kChunk) {
                          chunk.kc = std::min(kChunk, k - k0);
                          chunk.first = k0 == 0;
                          if (stored) {
                              const std::int64_t from = k0 + chunk.kc < k ? (p * k + k0 + chunk.kc) * kPanel
                                                                          : std::min(next, panels) * k * kPanel;
                              chunk.ahead = stored + from * storedSize;
                              chunk.aheadBytes = std::min(kChunk * kPanel, storedEnd - from) * storedSize;
                          }
                          // The eight-lane kernel's own chunks lie as
                          // their two halves.
                          chunk.stride = kPanel;
                          chunk.halfOffset = 16;
                          if (narrow && (decode || halves)) {
                              chunk.stride = 16;
                              chunk.halfOffset = chunk.kc * 16;
                          }
                          if (decode) {
                              decode(*w, p, k0, chunk.kc, chunkValues);
                              chunk.b = chunkValues;
                          } else if (halves) {
                              widen(halves + (p * k + k0) * kPanel, chunk.kc, chunkValues);
                              chunk.b = chunkValues;
                          } else if (floats) {
                              chunk.b = floats + (p * k + k0) * kPanel;
                          } else if (panelRows) {
                              layRowsInChunk(panelRows + k0, k, chunk.width, chunk.kc, chunkValues, wide || narrow);
                              chunk.b = chunkValues;
                          } else {
                              // A matrix's chunk copied out, with zeros past
                              // its last column: read in place, rows a few
                              // hundred bytes apart, it spread over more of
                              // the first-level cache than it holds (a
                              // pointwise convolution ran a tenth slower).
                              for (std::int64_t i = 0; i < chunk.kc; ++i) {
                                  const float* from = right.matrix + (k0 + i) * right.ldb + p * kPanel;
                                  float* to = chunkValues + i * kPanel;
                                  std::memcpy(to, from, static_cast<std::size_t>(chunk.width) * sizeof(float));
                                  std::fill(to + chunk.width, to + kPanel, 0.0f);
                              }
                              chunk.b = chunkValues;
                          }
                          if (narrow && packed)
                              narrowRows<true>(packed + height * k0, height, lda, chunk, out, outLd);
                          else if (narrow)
                              narrowRows<false>(a + r0 * lda + k0, height, lda, chunk, out, outLd);
                          else run(a + r0 * lda + k0, height, lda, chunk, out, outLd);
                      }
                      return chunk.width;
                      };
                      if (gated) {
                          float* second = gateSums + groupRows * kPanel;
                          runPanel(s, s + slots, gateSums, kPanel);
                          runPanel(s + slots, s + 1, second, kPanel);
                          const float* bias0 = finish->gateBias;
                          gateRowsVector(gateSums, second, height, bias0 ? bias0 + s * kPanel : nullptr,
                                         bias0 ? bias0 + (s + slots) * kPanel : nullptr, y + r0 * ldy + s * kPanel,
                                         ldy);
                          continue;
                      }
                      const std::int64_t p = s;
                      const std::int64_t width = runPanel(p, p + 1, y + outAt(r0, p * kPanel), outLd);
                      // (Not laid out by heads: the two are not taken together.)
                      if (finishes) finishRowsVector(*finish, y, ldy, r0, height, p * kPanel, width);
                      if (largest) noteLargest(y, ldy, r0, height, p * kPanel, width, largest);
                  }
              });
}

// Y [m, n] = A by B (+ BIAS) into a new float32 tensor of A's options.
at::Tensor productOf(const float* a, std::int64_t m, std::int64_t lda, std::int64_t k, std::int64_t n,
                     const RightSide& right, const at::Tensor* bias, const at::TensorOptions& options,
                     const ProductFinish* finish = nullptr) {
    const auto biasValues = bias ? bias->to(at::kFloat).contiguous() : at::Tensor();
    auto out = at::empty({m, n}, options);
    runProduct(a, m, lda, k, n, right, biasValues.defined() ? biasValues.data_ptr<float>() : nullptr,
               out.data_ptr<float>(), n, finish);
    return out;
}

// X [rows, K] (+ BIAS) by RIGHT into a new tensor, X read as float32 rows
// of unit stride (copied only where it is not).
at::Tensor productOfRows(const at::Tensor& x, std::int64_t k, std::int64_t n, const RightSide& right,
                         const at::Tensor* bias, const ProductFinish* finish = nullptr) {
    if (x.size(1) != k) kernelFail("has a weight of another width than its input");
    const auto input = (x.scalar_type() == at::kFloat ? x : x.to(at::kFloat));
    const auto rows = input.stride(1) == 1 && input.stride(0) >= k ? input : input.contiguous();
    return productOf(rows.data_ptr<float>(), rows.size(0), rows.stride(0), k, n, right, bias, input.options(),
                     finish);
}

}  // namespace

at::Tensor panelProduct(const at::Tensor& x, const WeightPanels& w, const at::Tensor* bias,
                        const ProductFinish* finish) {
    RightSide right;
    right.panels = &w;
    return productOfRows(x, w.columns, w.rows, right, bias, finish);
}

namespace {

// The gated unit of X [rows, K] by RIGHT ([n, K]) into a new tensor [rows,
// n / 2]; BIAS added after the sums, or (SUMMED) the sums started from it.
at::Tensor gatedProduct(const at::Tensor& x, std::int64_t n, std::int64_t k, const RightSide& right,
                        const at::Tensor* bias, bool summed = false) {
    if (x.dim() != 2 || x.size(1) != k) kernelFail("has a weight of another width than its input");
    const auto input = (x.scalar_type() == at::kFloat ? x : x.to(at::kFloat));
    const auto rows = input.stride(1) == 1 && input.stride(0) >= k ? input : input.contiguous();
    const auto biasValues = bias ? bias->to(at::kFloat).contiguous() : at::Tensor();
    if (biasValues.defined() && biasValues.numel() != n) kernelFail("has a bias of another width than its weight");
    ProductFinish finish;
    finish.gated = true;
    const float* biasPointer = biasValues.defined() ? biasValues.data_ptr<float>() : nullptr;
    finish.gateBias = summed ? nullptr : biasPointer;
    auto out = at::empty({rows.size(0), n / 2}, input.options());
    runProduct(rows.data_ptr<float>(), rows.size(0), rows.stride(0), k, n, right, summed ? biasPointer : nullptr,
               out.data_ptr<float>(), n / 2, &finish);
    return out;
}

}  // namespace

at::Tensor gatedPanelProduct(const at::Tensor& x, const WeightPanels& w, const at::Tensor* bias, bool biasSummed) {
    RightSide right;
    right.panels = &w;
    return gatedProduct(x, w.rows, w.columns, right, bias, biasSummed);
}

at::Tensor gatedRowsProduct(const at::Tensor& x, std::int64_t n, std::int64_t k, const at::Tensor* bias,
                            const WeightRows& widen) {
    RightSide right;
    right.rows = &widen;
    return gatedProduct(x, n, k, right, bias);
}

SharedProductInput::SharedProductInput() : outer_(sharedInputCall) {
    if (!outer_) sharedInputCall = productCalls.fetch_add(1, std::memory_order_relaxed) + 1;
}

SharedProductInput::~SharedProductInput() { sharedInputCall = outer_; }

bool productFinishRuns() { return panelPath() != VectorPath::portable; }

std::int64_t productsFinished() { return finishedProducts.load(std::memory_order_relaxed); }

std::int64_t rowGroupsPacked() { return packedRowGroups.load(std::memory_order_relaxed); }

bool readsInPlace(const at::Tensor& a, const at::Tensor& b) {
    return panelProductsRun() && a.dim() == 2 && b.dim() == 2 && a.scalar_type() == at::kFloat &&
           b.scalar_type() == at::kFloat && a.stride(1) == 1 && b.stride(1) == 1 && a.stride(0) >= a.size(1) &&
           b.stride(0) >= b.size(1) && a.size(1) == b.size(0);
}

at::Tensor inPlaceProduct(const at::Tensor& a, const at::Tensor& b, const at::Tensor* bias) {
    RightSide right;
    right.matrix = b.data_ptr<float>();
    right.ldb = b.stride(0);
    return productOf(a.data_ptr<float>(), a.size(0), a.stride(0), a.size(1), b.size(1), right, bias, a.options());
}

at::Tensor rowsProduct(const at::Tensor& x, std::int64_t n, std::int64_t k, const at::Tensor* bias,
                       const WeightRows& widen) {
    RightSide right;
    right.rows = &widen;
    return productOfRows(x, k, n, right, bias);
}

void productInto(const float* a, std::int64_t m, std::int64_t lda, const WeightPanels& b, float* y, std::int64_t ldy,
                 const ProductFinish* finish) {
    RightSide right;
    right.panels = &b;
    runProduct(a, m, lda, b.columns, b.rows, right, nullptr, y, ldy, finish);
}

void productInto(const float* a, std::int64_t m, std::int64_t lda, std::int64_t k, const float* b, std::int64_t ldb,
                 std::int64_t n, float* y, std::int64_t ldy) {
    RightSide right;
    right.matrix = b;
    right.ldb = ldb;
    runProduct(a, m, lda, k, n, right, nullptr, y, ldy);
}


namespace {

// Keys in a tile of attention's scores: eight panels, 256 keys. A tile of
// 128 query rows is 128 KB of scores, which stays in the second-level cache
// beside the rows' outputs and the tile's keys and values, where a block of
// whole rows of 1500 scores (1.5 MB) went out to the third-level cache
// between its product, its softmax and the product with the values.
constexpr std::int64_t kKeyTile = 8 * kPanel;
constexpr std::int64_t kTileRows = 128;

// What a row of attention carries from one tile of keys to the next.
struct RowRun {
    float largest = -std::numeric_limits<float>::infinity();
    float sum = 0.0f;
};

// The largest of one row's tile of N scores (ROW, with room for whole
// eights) after the mask (applied in place): minus infinity for none, a
// NaN where one of them is a NaN (plus infinity is seen by its caller).
__attribute__((target("avx2,fma,f16c"))) float tileLargest(float* row, std::int64_t n, const float* add,
                                                           const bool* keep) {
    const float lowest = -std::numeric_limits<float>::infinity();
    if (keep)
        for (std::int64_t j = 0; j < n; ++j) row[j] = keep[j] ? row[j] : lowest;
    if (add)
        for (std::int64_t j = 0; j < n; ++j) row[j] = row[j] + add[j];
    const std::int64_t whole = n / 8 * 8;
    const __m256 low = _mm256_set1_ps(lowest);
    __m256 most = low, other = low, odd = _mm256_setzero_ps();
    std::int64_t j = 0;
    for (; j + 16 <= whole; j += 16) {
        const __m256 v = _mm256_loadu_ps(row + j), w = _mm256_loadu_ps(row + j + 8);
        odd = _mm256_or_ps(odd, _mm256_cmp_ps(v, w, _CMP_UNORD_Q));
        most = _mm256_max_ps(most, v);
        other = _mm256_max_ps(other, w);
    }
    for (; j < whole; j += 8) {
        const __m256 v = _mm256_loadu_ps(row + j);
        odd = _mm256_or_ps(odd, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
        most = _mm256_max_ps(most, v);
    }
    if (whole < n) {
        const __m256 v = _mm256_blendv_ps(low, _mm256_loadu_ps(row + whole), _mm256_castsi256_ps(lanesBelow(n - whole)));
        odd = _mm256_or_ps(odd, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
        most = _mm256_max_ps(most, v);
    }
    if (_mm256_movemask_ps(odd)) return std::numeric_limits<float>::quiet_NaN();
    return largest8(_mm256_max_ps(most, other));
}

// One row's tile of N scores: their weights less SHIFT (weightOfScore8),
// stored in place (the lanes past N as 0: the row has room for whole
// eights), and their sum.
__attribute__((target("avx2,fma,f16c"))) float tileExponentials(float* row, std::int64_t n, float shift) {
    const std::int64_t whole = n / 8 * 8;
    const __m256 by = _mm256_set1_ps(shift);
    __m256 total = _mm256_setzero_ps(), more = _mm256_setzero_ps();
    std::int64_t j = storeExponentials16<WeightOfScore>(row, whole, by, total, more);
    for (; j < n; j += 8) {
        const __m256 v = _mm256_blendv_ps(_mm256_set1_ps(-std::numeric_limits<float>::infinity()),
                                          _mm256_loadu_ps(row + j), _mm256_castsi256_ps(lanesBelow(n - j)));
        const __m256 e = weightOfScore8(_mm256_sub_ps(v, by));
        _mm256_storeu_ps(row + j, e);
        total = _mm256_add_ps(total, e);
    }
    return sum8(_mm256_add_ps(total, more));
}

// e^X for X <= 0, as the tiles' weights have it.
__attribute__((target("avx2,fma,f16c"))) float exponential(float x) {
    return _mm256_cvtss_f32(weightOfScore8(_mm256_set1_ps(x)));
}

// N values of ROW times FACTOR.
__attribute__((target("avx2,fma,f16c"))) void scaleRow(float* row, std::int64_t n, float factor) {
    const __m256 f = _mm256_set1_ps(factor);
    std::int64_t j = 0;
    for (; j + 8 <= n; j += 8) _mm256_storeu_ps(row + j, _mm256_mul_ps(_mm256_loadu_ps(row + j), f));
    for (; j < n; ++j) row[j] *= factor;
}

}  // namespace

bool attentionReadsValuesInPlace(std::int64_t ev) { return panelPath() == VectorPath::avx2 && ev % kPanel == 0; }

void attentionRows(const float* q, std::int64_t rows, std::int64_t ldq, float scale, const WeightPanels& keys,
                   const AttentionValues& values, const AttentionMask* mask, float* out, std::int64_t ldo,
                   std::uint8_t* unusual) {
    const std::int64_t s = keys.rows, e = keys.columns, ev = values.columns;
    const VectorPath path = panelPath();
    const bool wide = path == VectorPath::avx512;
    if (path == VectorPath::portable) kernelFail("cannot tile attention on the portable path");
    if (keys.half || keys.quantized ||
        (values.panels ? values.panels->half || values.panels->quantized || values.panels->columns != s ||
                             values.panels->rows != ev
                       : !values.rows || !attentionReadsValuesInPlace(ev)))
        kernelFail("has keys or values attention cannot take as they are");
    std::fill(unusual, unusual + rows, std::uint8_t{0});
    if (rows == 0 || ev == 0) return;
    if (s == 0 || e == 0) {
        // No keys to weigh (or nothing to weigh them by): the library's
        // answer.
        std::fill(unusual, unusual + rows, std::uint8_t{1});
        return;
    }
    const LentScratch lent;
    // Groups of query rows, each against every tile of keys in turn, by the
    // shape alone.
    const std::int64_t height = groupHeight(rows, kTileRows, wide ? 12 : kNarrowRows);
    // A tile's scores, [height, kKeyTile], and (eight lanes) a group's query
    // rows packed once for every tile.
    float* tile = (*lent).rows.atLeast(static_cast<std::size_t>(height * kKeyTile));
    float* packed = (*lent).packed.atLeast(static_cast<std::size_t>(height * e + 8));
    (*lent).packedKey = {};
    const float* keyPanels = keys.data.data_ptr<float>();
    const float* valuePanels = values.panels ? values.panels->data.data_ptr<float>() : nullptr;
    std::vector<RowRun> run(static_cast<std::size_t>(height));
    std::vector<float> largest(static_cast<std::size_t>(height));
    for (std::int64_t g0 = 0; g0 < rows; g0 += height) {
        const std::int64_t m = std::min(height, rows - g0);
        const float* a = q + g0 * ldq;
        float* o = out + g0 * ldo;
        std::uint8_t* odd = unusual + g0;
        std::fill(run.begin(), run.end(), RowRun{});
        // The group's query rows scaled where they are packed (sixteen
        // lanes: copied, [m, e]), each value times the scale as a multiply
        // of the rows alone would round it.
        if (wide) {
            for (std::int64_t r = 0; r < m; ++r)
                for (std::int64_t i = 0; i < e; ++i) packed[r * e + i] = a[r * ldq + i] * scale;
        } else {
            for (std::int64_t k0 = 0; k0 < e; k0 += kChunk)
                packRows(a + k0, m, ldq, std::min(kChunk, e - k0), packed + m * k0);
            scaleRow(packed, m * e, scale);
        }
        for (std::int64_t t0 = 0; t0 < s; t0 += kKeyTile) {
            const std::int64_t n = std::min(kKeyTile, s - t0);
            // The tile's scores: the group's query rows by each of its
            // panels of keys.
            for (std::int64_t p = t0 / kPanel; p * kPanel < t0 + n; ++p)
                for (std::int64_t k0 = 0; k0 < e; k0 += kChunk) {
                    Chunk chunk{};
                    chunk.kc = std::min(kChunk, e - k0);
                    chunk.first = k0 == 0;
                    chunk.width = std::min(kPanel, s - p * kPanel);
                    chunk.b = keyPanels + (p * e + k0) * kPanel;
                    float* c = tile + (p * kPanel - t0);
                    if (wide) wideRows(packed + k0, m, e, chunk, c, kKeyTile);
                    else narrowRows<true>(packed + m * k0, m, ldq, chunk, c, kKeyTile);
                }
            // Each row's largest score, then the tile's exponentials, each
            // row's output so far scaled where its largest grew: the rows'
            // largest found first, so that one row's exponentials need not
            // wait for its own.
            for (std::int64_t r = 0; r < m; ++r) {
                if (odd[r]) continue;
                const std::int64_t at = (g0 + r) * (mask ? mask->ld : 0) + t0;
                const float* add = mask && mask->add ? mask->add + at : nullptr;
                const bool* keep = mask && mask->keep ? mask->keep + at : nullptr;
                const float most = tileLargest(tile + r * kKeyTile, n, add, keep);
                if (std::isnan(most) || most == std::numeric_limits<float>::infinity()) odd[r] = 1;
                else largest[static_cast<std::size_t>(r)] = most;
            }
            for (std::int64_t r = 0; r < m; ++r) {
                if (odd[r]) continue;
                RowRun& row = run[static_cast<std::size_t>(r)];
                float* scores = tile + r * kKeyTile;
                const float most = std::max(row.largest, largest[static_cast<std::size_t>(r)]);
                if (most == -std::numeric_limits<float>::infinity()) {
                    // Masked so far: nothing weighs yet.
                    std::fill(scores, scores + n, 0.0f);
                    continue;
                }
                const float factor = most == row.largest ? 1.0f : exponential(row.largest - most);
                row.sum = row.sum * factor + tileExponentials(scores, n, most);
                row.largest = most;
                if (factor != 1.0f && t0 > 0) scaleRow(o + r * ldo, ev, factor);
            }
            // Their weights of the tile's values, added to the rows' outputs.
            for (std::int64_t p = 0; p * kPanel < ev; ++p) {
                Chunk chunk{};
                chunk.kc = n;
                chunk.first = t0 == 0;
                chunk.width = std::min(kPanel, ev - p * kPanel);
                if (valuePanels) {
                    chunk.b = valuePanels + (p * s + t0) * kPanel;
                } else {
                    // The values' rows read where they lie, a half of 16
                    // columns after the other: a head's rows of whole
                    // panels, one after another.
                    chunk.b = values.rows + t0 * values.ld + p * kPanel;
                    chunk.stride = values.ld;
                }
                if (wide) wideRows(tile, m, kKeyTile, chunk, o + p * kPanel, ldo);
                else narrowRows<false>(tile, m, kKeyTile, chunk, o + p * kPanel, ldo);
            }
        }
        for (std::int64_t r = 0; r < m; ++r) {
            const RowRun& row = run[static_cast<std::size_t>(r)];
            if (!odd[r] && row.largest == -std::numeric_limits<float>::infinity()) odd[r] = 1;
            if (!odd[r]) scaleRow(o + r * ldo, ev, 1.0f / row.sum);
        }
    }
}

}  // namespace vd::ml::mil
