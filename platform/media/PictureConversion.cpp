#include "platform/media/PictureConversion.hpp"

#include "platform/ml/VectorPath.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace vd::media {

namespace {

// BT.601 in the limited range, in 15-bit fixed point: luma 16–235, chroma
// 16–240 about 128. Each chroma row sums to nothing, so grey has none.
constexpr int kYR = 8414, kYG = 16519, kYB = 3208;
constexpr int kUR = -4857, kUG = -9535, kUB = 14392;
constexpr int kVR = 14392, kVG = -12052, kVB = -2340;
constexpr int kYBias = (16 << 15) + (1 << 14);
// A chroma value gathers 16 pixel weights (a pair across, 1+3+3+1 down).
constexpr int kChromaShift = 15 + 4;
constexpr int kChromaBias = (128 << kChromaShift) + (1 << (kChromaShift - 1));

std::uint8_t clampByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// One source row: its luma, and for each pair of pixels across the pair's
// chroma sums (not yet weighted down the rows) into U and V. From pixel
// FROM (even) to the end of the row.
void rowScalar(const std::uint8_t* bgra, int from, int width, std::uint8_t* y, std::int32_t* u, std::int32_t* v) {
    for (int x = from; x < width; x += 2) {
        const std::uint8_t* p = bgra + 4 * x;
        y[x] = clampByte((kYB * p[0] + kYG * p[1] + kYR * p[2] + kYBias) >> 15);
        y[x + 1] = clampByte((kYB * p[4] + kYG * p[5] + kYR * p[6] + kYBias) >> 15);
        const int b = p[0] + p[4], g = p[1] + p[5], r = p[2] + p[6];
        u[x / 2] = kUB * b + kUG * g + kUR * r;
        v[x / 2] = kVB * b + kVG * g + kVR * r;
    }
}

// Chroma of one output row from the four rows' sums, 1-3-3-1; from column
// FROM to COUNT.
void downScalar(const std::int32_t* a, const std::int32_t* b, const std::int32_t* c, const std::int32_t* d, int from,
                int count, std::uint8_t* out) {
    for (int k = from; k < count; ++k)
        out[k] = clampByte((a[k] + d[k] + 3 * (b[k] + c[k]) + kChromaBias) >> kChromaShift);
}

#if defined(__SSE2__)

// The sums of each pair of 32-bit lanes, in lanes 0 and 2.
__m128i pairSums(__m128i products) { return _mm_add_epi32(products, _mm_srli_epi64(products, 32)); }

// Lanes 0 and 2 of A, then of B.
__m128i evenLanes(__m128i a, __m128i b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

// rowScalar eight pixels at a time from pixel FROM (a multiple of eight);
// returns where it stopped.
int rowVector(const std::uint8_t* bgra, int from, int width, std::uint8_t* y, std::int32_t* u, std::int32_t* v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i toY = _mm_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0);
    const __m128i toU = _mm_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
    const __m128i toV = _mm_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
    const __m128i yBias = _mm_set1_epi32(kYBias);
    int x = from;
    for (; x + 8 <= width; x += 8) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + 4 * x));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + 4 * x + 16));
        // Two pixels each, as 16-bit B G R A B G R A.
        const __m128i p01 = _mm_unpacklo_epi8(first, zero);
        const __m128i p23 = _mm_unpackhi_epi8(first, zero);
        const __m128i p45 = _mm_unpacklo_epi8(second, zero);
        const __m128i p67 = _mm_unpackhi_epi8(second, zero);

        const __m128i y03 = evenLanes(pairSums(_mm_madd_epi16(p01, toY)), pairSums(_mm_madd_epi16(p23, toY)));
        const __m128i y47 = evenLanes(pairSums(_mm_madd_epi16(p45, toY)), pairSums(_mm_madd_epi16(p67, toY)));
        const __m128i luma = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(y03, yBias), 15),
                                             _mm_srai_epi32(_mm_add_epi32(y47, yBias), 15));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y + x), _mm_packus_epi16(luma, luma));

        // Each pair's sums, two pairs a register: Bs Gs Rs As Bs Gs Rs As.
        const __m128i s0123 =
            _mm_unpacklo_epi64(_mm_add_epi16(p01, _mm_srli_si128(p01, 8)), _mm_add_epi16(p23, _mm_srli_si128(p23, 8)));
        const __m128i s4567 =
            _mm_unpacklo_epi64(_mm_add_epi16(p45, _mm_srli_si128(p45, 8)), _mm_add_epi16(p67, _mm_srli_si128(p67, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2),
                         evenLanes(pairSums(_mm_madd_epi16(s0123, toU)), pairSums(_mm_madd_epi16(s4567, toU))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2),
                         evenLanes(pairSums(_mm_madd_epi16(s0123, toV)), pairSums(_mm_madd_epi16(s4567, toV))));
    }
    return x;
}

// downScalar eight columns at a time from column FROM (a multiple of
// eight); returns where it stopped.
int downVector(const std::int32_t* a, const std::int32_t* b, const std::int32_t* c, const std::int32_t* d, int from,
               int count, std::uint8_t* out) {
    const __m128i bias = _mm_set1_epi32(kChromaBias);
    const auto four = [&](int k) {
        const auto at = [k](const std::int32_t* row) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
        };
        const __m128i inner = _mm_add_epi32(at(b), at(c));
        const __m128i sum =
            _mm_add_epi32(_mm_add_epi32(at(a), at(d)), _mm_add_epi32(inner, _mm_add_epi32(inner, inner)));
        return _mm_srai_epi32(_mm_add_epi32(sum, bias), kChromaShift);
    };
    int k = from;
    for (; k + 8 <= count; k += 8) {
        const __m128i words = _mm_packs_epi32(four(k), four(k + 4));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words, words));
    }
    return k;
}

#define VD_AVX2 __attribute__((target("avx2")))

// The AVX2 forms of the same steps, on twice the pixels: each 128-bit half
// of a register does what the SSE2 loop does, and the halves' results are
// put back in order before they are stored.

VD_AVX2 __m256i pairSums8(__m256i products) { return _mm256_add_epi32(products, _mm256_srli_epi64(products, 32)); }

VD_AVX2 __m256i evenLanes8(__m256i a, __m256i b) {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Sixteen bytes packed from the 32-bit values of A (columns 0-3 | 4-7 by
// half) and B (8-11 | 12-15), in column order.
VD_AVX2 __m128i packedInOrder(__m256i a, __m256i b) {
    const __m256i words = _mm256_packs_epi32(a, b);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

// The luma of pixels 0-3 | 4-7 from LO (0-1 | 4-5) and HI (2-3 | 6-7).
VD_AVX2 __m256i lumaOf(__m256i lo, __m256i hi, __m256i toY, __m256i yBias) {
    const __m256i sums = evenLanes8(pairSums8(_mm256_madd_epi16(lo, toY)), pairSums8(_mm256_madd_epi16(hi, toY)));
    return _mm256_srai_epi32(_mm256_add_epi32(sums, yBias), 15);
}

// Each pair's sums of LO and HI, two pairs a half.
VD_AVX2 __m256i pairsOf(__m256i lo, __m256i hi) {
    return _mm256_unpacklo_epi64(_mm256_add_epi16(lo, _mm256_srli_si256(lo, 8)),
                                 _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8)));
}

// Eight pairs' chroma sums with the weights TO, in pair order.
VD_AVX2 __m256i chromaOf(__m256i first, __m256i second, __m256i to, __m256i pairOrder) {
    return _mm256_permutevar8x32_epi32(
        evenLanes8(pairSums8(_mm256_madd_epi16(first, to)), pairSums8(_mm256_madd_epi16(second, to))), pairOrder);
}

// Eight columns of chroma from the four rows' sums, 1-3-3-1, from column K.
VD_AVX2 __m256i weightedDown(const std::int32_t* a, const std::int32_t* b, const std::int32_t* c,
                             const std::int32_t* d, int k, __m256i bias) {
    const auto at = [k](const std::int32_t* row) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k));
    };
    const __m256i inner = _mm256_add_epi32(at(b), at(c));
    const __m256i sum =
        _mm256_add_epi32(_mm256_add_epi32(at(a), at(d)), _mm256_add_epi32(inner, _mm256_add_epi32(inner, inner)));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, bias), kChromaShift);
}

// rowVector sixteen pixels at a time; returns where it stopped.
VD_AVX2 int rowVectorWide(const std::uint8_t* bgra, int width, std::uint8_t* y, std::int32_t* u, std::int32_t* v) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i toY = _mm256_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR, 0);
    const __m256i toU = _mm256_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
    const __m256i toV = _mm256_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
    const __m256i yBias = _mm256_set1_epi32(kYBias);
    // Chroma sums come out as pairs 0, 1, 4, 5 | 2, 3, 6, 7.
    const __m256i pairOrder = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra + 4 * x));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra + 4 * x + 32));
        // Pixels 0-1 | 4-5, 2-3 | 6-7, 8-9 | 12-13, 10-11 | 14-15.
        const __m256i pA = _mm256_unpacklo_epi8(first, zero);
        const __m256i pB = _mm256_unpackhi_epi8(first, zero);
        const __m256i pC = _mm256_unpacklo_epi8(second, zero);
        const __m256i pD = _mm256_unpackhi_epi8(second, zero);

        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x),
                         packedInOrder(lumaOf(pA, pB, toY, yBias), lumaOf(pC, pD, toY, yBias)));
        const __m256i sFirst = pairsOf(pA, pB), sSecond = pairsOf(pC, pD);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + x / 2), chromaOf(sFirst, sSecond, toU, pairOrder));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + x / 2), chromaOf(sFirst, sSecond, toV, pairOrder));
    }
    return x;
}

// downVector sixteen columns at a time; returns where it stopped.
VD_AVX2 int downVectorWide(const std::int32_t* a, const std::int32_t* b, const std::int32_t* c, const std::int32_t* d,
                           int count, std::uint8_t* out) {
    const __m256i bias = _mm256_set1_epi32(kChromaBias);
    int k = 0;
    for (; k + 16 <= count; k += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                         packedInOrder(weightedDown(a, b, c, d, k, bias), weightedDown(a, b, c, d, k + 8, bias)));
    }
    return k;
}

#undef VD_AVX2

// Read where the model layer reads the processor, so the two never
// disagree on what it runs.
bool hasAvx2() {
    static const bool has = vd::ml::processorRuns(vd::ml::VectorPath::avx2);
    return has;
}

int rowVectors(const std::uint8_t* bgra, int width, std::uint8_t* y, std::int32_t* u, std::int32_t* v) {
    return rowVector(bgra, hasAvx2() ? rowVectorWide(bgra, width, y, u, v) : 0, width, y, u, v);
}

int downVectors(const std::int32_t* a, const std::int32_t* b, const std::int32_t* c, const std::int32_t* d, int count,
                std::uint8_t* out) {
    return downVector(a, b, c, d, hasAvx2() ? downVectorWide(a, b, c, d, count, out) : 0, count, out);
}

#else

int rowVectors(const std::uint8_t*, int, std::uint8_t*, std::int32_t*, std::int32_t*) { return 0; }
int downVectors(const std::int32_t*, const std::int32_t*, const std::int32_t*, const std::int32_t*, int,
                std::uint8_t*) {
    return 0;
}

#endif

}  // namespace

void bgraToYuv420(const BgraImage& image, const Yuv420Planes& out) {
    const int width = image.width, height = image.height, half = image.width / 2;
    // The pair sums of the last four source rows read, by row number.
    std::vector<std::int32_t> sums(static_cast<std::size_t>(8) * half);
    std::array<int, 4> rowIn{-1, -1, -1, -1};
    const auto sumsOf = [&](int row, int plane) {
        return sums.data() + (static_cast<std::size_t>(row & 3) * 2 + plane) * half;
    };
    const auto read = [&](int row) {
        if (rowIn[row & 3] == row) return;
        rowIn[row & 3] = row;
        const std::uint8_t* source = image.data + static_cast<std::ptrdiff_t>(row) * image.stride;
        std::uint8_t* luma = out.y + static_cast<std::ptrdiff_t>(row) * out.yStride;
        std::int32_t* u = sumsOf(row, 0);
        std::int32_t* v = sumsOf(row, 1);
        rowScalar(source, rowVectors(source, width, luma, u, v), width, luma, u, v);
    };
    for (int line = 0; line < height / 2; ++line) {
        // The rows about this chroma line, the picture's edge repeated.
        const int rows[4] = {std::max(2 * line - 1, 0), 2 * line, 2 * line + 1, std::min(2 * line + 2, height - 1)};
        for (const int row : rows) read(row);
        for (int plane = 0; plane < 2; ++plane) {
            const std::int32_t *a = sumsOf(rows[0], plane), *b = sumsOf(rows[1], plane), *c = sumsOf(rows[2], plane),
                               *d = sumsOf(rows[3], plane);
            std::uint8_t* target = plane == 0 ? out.u + static_cast<std::ptrdiff_t>(line) * out.uStride
                                              : out.v + static_cast<std::ptrdiff_t>(line) * out.vStride;
            downScalar(a, b, c, d, downVectors(a, b, c, d, half, target), half, target);
        }
    }
}

}  // namespace vd::media
