// Compressed weights widened to float32, or decoded as a product reads
// them: the integer fields of any width a weight is stored in, scaled by
// blocks or indexing a palette, and rounded to float16 where the weight
// declares it.

#include "platform/ml/kernels/Products.hpp"

#include "platform/ml/kernels/KernelParts.hpp"

#include <ATen/ATen.h>

#include <immintrin.h>

#include <cstring>
#include <vector>

namespace vd::ml::mil {

namespace {

// Groups of eight go through the F16C instructions, and the last COUNT % 8 values through
// c10::Half, so no load or store passes the end of VALUES. Both round to the nearest half, ties to
// even: 2049 lies midway between the halves 2048 and 2050 and becomes 2048, and 65520 or more
// becomes infinity.
__attribute__((target("avx2,fma,f16c"))) void roundThroughHalfVector(float* values, std::int64_t count) {
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(values + i,
                         _mm256_cvtph_ps(_mm256_cvtps_ph(_mm256_loadu_ps(values + i), _MM_FROUND_TO_NEAREST_INT)));
    for (; i < count; ++i) values[i] = static_cast<float>(c10::Half(values[i]));
}

// Works in place. The vector form is compiled for AVX2, FMA and F16C whatever the rest of the file
// is built for, so it may run only once the check on the vector path has passed.
void roundThroughHalf(float* values, std::int64_t count) {
    if (vectorPathIncludes(VectorPath::avx2)) {
        roundThroughHalfVector(values, count);
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) values[i] = static_cast<float>(c10::Half(values[i]));
}

// The integer fields J0 .. J0 + COUNT of a packed row starting at bit BIT.
template <int Bits, bool Signed>
void fieldsOf(const std::uint8_t* data, std::int64_t bytes, std::uint64_t bit, std::int64_t count, std::int32_t* out) {
    // Eight-bit fields lie on byte boundaries: the starting bit is a multiple of the width, so the
    // division drops nothing.
    if constexpr (Bits == 8) {
        const std::uint8_t* p = data + bit / 8;
        for (std::int64_t i = 0; i < count; ++i)
            out[i] = Signed ? static_cast<std::int8_t>(p[i]) : static_cast<std::int32_t>(p[i]);
    } else if constexpr (Bits == 4) {
        for (std::int64_t i = 0; i < count; ++i, bit += 4) {
            // The low half of a byte comes first: 0xA3 yields 3, then 10, or -6 when signed (10 -
            // 16).
            const std::uint32_t v = (data[bit / 8] >> (bit % 8)) & 0xfu;
            out[i] = Signed && (v & 0x8u) ? static_cast<std::int32_t>(v) - 16 : static_cast<std::int32_t>(v);
        }
    } else {
        // A field narrower than a byte may straddle two of them, so it is cut from a 16-bit
        // window, low byte first. A 6-bit field starting at bit 6 takes the top two bits of one
        // byte as its low bits and the bottom four of the next as its high bits.
        const std::uint32_t mask = (1u << Bits) - 1u, sign = 1u << (Bits - 1);
        for (std::int64_t i = 0; i < count; ++i, bit += Bits) {
            const std::uint64_t byte = bit / 8;
            std::uint32_t word = data[byte];
            // The last field may end in the last stored byte. There is no neighbour to read then,
            // and the zeros left in its place lie above the field's own bits.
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
    // Width and sign fold into one key, twice the width plus one when signed: 9 is signed 4-bit, 8
    // unsigned 4-bit. Signed fields of 1, 2, 3 or 6 bits have no case and take the loop at the
    // end.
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
        // The same two-byte window as in fieldsOf, with the width known only at run time. A field
        // has to end within 16 bits of the start of its first byte, which widths up to nine do
        // from any starting bit.
        std::uint32_t word = data[byte];
        if (static_cast<std::int64_t>(byte) + 1 < bytes) word |= static_cast<std::uint32_t>(data[byte + 1]) << 8;
        const std::uint32_t mask = (1u << w.bits) - 1u;
        std::uint32_t v = (word >> (bit % 8)) & mask;
        // Two's complement by hand: a signed 3-bit field holding 5 has its top bit set and becomes
        // 5 - 8 = -3.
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

}  // namespace

bool decodesInLanes(const CompressedWeight& w) {
    if (!vectorPathIncludes(VectorPath::avx2)) return false;
    const std::int64_t blockColumns = w.columns / w.gridColumns;
    // 96 columns in 4 blocks make 24 each and pass; 100 in 5 make 20 and do not. The rule keeps
    // one scale or table valid for a whole group of eight, leaves no tail in a block, and starts
    // each group of 4-bit fields on a byte boundary, on which decode8 relies.
    if (blockColumns % 8 != 0) return false;
    if (w.kind == CompressedWeight::Kind::scaled) return w.bits == 8 || w.bits == 4;
    // The tables are two vectors of eight entries, so a palette must have exactly 16.
    return w.bits == 4 && w.palettes == 16;
}

namespace {

// How one block's elements become values.
struct BlockDecoder {
    // Just the members a form needs are set: a palette leaves scale and offset unset, 8-bit fields
    // leave low and high unset. The Bits given to decode8 must therefore match the weight the
    // decoder was built from.
    __m256 scale, offset;  // 8-bit fields
    __m256 low, high;      // 4-bit fields: the values of fields 0-7 and 8-15
};

__attribute__((target("avx2,fma,f16c"))) inline __m256 roundedToHalf(__m256 v) {
    return _mm256_cvtph_ps(_mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
}

// CELL counts the blocks of the grid row by row, and picks the block's palette or its scale and
// offset.
__attribute__((target("avx2,fma,f16c"))) inline BlockDecoder blockDecoder(const CompressedWeight& w,
                                                                          std::int64_t cell) {
    BlockDecoder d;
    if (w.kind == CompressedWeight::Kind::palette) {
        const float* entries = w.palette.data() + cell * 16;
        d.low = _mm256_loadu_ps(entries);
        d.high = _mm256_loadu_ps(entries + 8);
        // Rounding the 16 entries here rounds whatever is looked up later, so 4-bit elements need
        // no rounding of their own.
        if (w.roundToHalf) {
            d.low = roundedToHalf(d.low);
            d.high = roundedToHalf(d.high);
        }
        return d;
    }
    d.scale = _mm256_set1_ps(w.scale[static_cast<std::size_t>(cell)]);
    // A weight without offsets stores none, which counts as zero.
    d.offset = _mm256_set1_ps(w.offset.empty() ? 0.0f : w.offset[static_cast<std::size_t>(cell)]);
    if (w.bits == 4) {
        // Field values 0-7, then 8-15 (-8 to -1 when signed).
        const __m256 first = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256 second =
            w.isSigned ? _mm256_setr_ps(-8, -7, -6, -5, -4, -3, -2, -1) : _mm256_setr_ps(8, 9, 10, 11, 12, 13, 14, 15);
        // With scale 0.5 and offset 2, the signed field 11 stands for -5: lane 3 of the second
        // table holds 0.5 * (-5 - 2) = -3.5.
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
        // One byte per element, so E is the byte offset too, and exactly eight bytes are read.
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + e));
        const __m256i q = Signed ? _mm256_cvtepi8_epi32(bytes) : _mm256_cvtepu8_epi32(bytes);
        // Subtract, then multiply, in the order widenRows uses for single elements, so that both
        // paths give the same floats.
        const __m256 v = _mm256_mul_ps(d.scale, _mm256_sub_ps(_mm256_cvtepi32_ps(q), d.offset));
        return Round ? roundedToHalf(v) : v;
    } else {
        // Eight fields fill four bytes. Shifting copies of the word by 0, 4, ... 28 puts field N
        // in lane N, low half of each byte first, as fieldsOf reads them.
        std::uint32_t word;
        std::memcpy(&word, data + e / 2, sizeof word);
        const __m256i fields = _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(word)),
                                                                  _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28)),
                                                _mm256_set1_epi32(0xf));
        // The lookup uses just the low three bits of an index: field 11 fetches lane 3 from both
        // tables, and the blend then keeps the one from HIGH.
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
        // The division comes first, to give the row of the grid. With 4 rows to a block and 3
        // blocks across, weight row 5 is in grid row 1, whose cells start at 3.
        const std::int64_t cellRow = row / blockRows * w.gridColumns;
        // OUT holds the asked-for rows alone: row FIRST lands at its start, while the reads count
        // from the weight's row 0.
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
    // Each group is decoded once and used for all the input rows. Alternate groups go to separate
    // sums, so that one multiply-add need not wait for the one before it. How a row's terms are
    // split does not depend on ROWS, so its result is the same alone or beside others.
    for (; i + 16 <= end; i += 16) {
        const __m256 a = decode8<Bits, Signed, Round>(data, base + i, d);
        const __m256 b = decode8<Bits, Signed, Round>(data, base + i + 8, d);
        for (int r = 0; r < rows; ++r) {
            acc[0][r] = _mm256_fmadd_ps(_mm256_loadu_ps(x + r * ldx + i), a, acc[0][r]);
            acc[1][r] = _mm256_fmadd_ps(_mm256_loadu_ps(x + r * ldx + i + 8), b, acc[1][r]);
        }
    }
    // Blocks are multiples of eight, so at most one group is left: a block of 24 columns runs the
    // loop once and ends here with columns 16 to 23.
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
        // The sums run on through all the blocks of a weight row and are reduced once, at its end.
        // All four are cleared, though only the first ROWS are used.
        __m256 acc[2][4];
        for (auto& half : acc)
            for (auto& a : half) a = _mm256_setzero_ps();
        const std::int64_t cellRow = j / blockRows * w.gridColumns, base = j * k;
        for (std::int64_t b = 0; b < w.gridColumns; ++b)
            accumulateBlock<Bits, Signed, Round>(data, base, blockDecoder(w, cellRow + b), x, k, rows, b * blockColumns,
                                                 (b + 1) * blockColumns, acc);
        // Stored, not added, and at column J itself rather than J - N0, so calls over separate
        // ranges of weight rows can fill one Y.
        for (int r = 0; r < rows; ++r) y[r * ldy + j] = sum8(_mm256_add_ps(acc[0][r], acc[1][r]));
    }
}

// The vector forms for W's field width, sign and rounding.
template <template <int, bool, bool> class Form, typename... Args>
void byForm(const CompressedWeight& w, Args&&... args) {
    // Turns the weight's run-time properties into template arguments, so the inner loops have no
    // branches on them. Whatever is not 8-bit is taken for 4-bit, which holds only for weights
    // decodesInLanes accepts.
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

// A function template cannot be passed as a template argument, so this struct and the next carry
// the two loops to byForm.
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

// Checks nothing itself: the caller must have had a yes from decodesInLanes, for the processor as
// much as for the weight's form.
void decodingRowsProduct(const CompressedWeight& weight, const float* x, int rows, std::int64_t n0, std::int64_t n1,
                         float* y, std::int64_t ldy) {
    byForm<CompressedRows>(weight, x, rows, n0, n1, y, ldy);
}

void CompressedWeight::widenRows(std::int64_t first, std::int64_t count, float* out) const {
    if (decodesInLanes(*this)) {
        byForm<DecodeRows>(*this, first, count, out);
        return;
    }
    const std::int64_t blockRows = rows / gridRows, blockColumns = columns / gridColumns;
    // Each thread keeps its own scratch row, so ranges widened side by side do not share it, and
    // later calls reuse its memory.
    thread_local std::vector<std::int32_t> q;
    q.resize(static_cast<std::size_t>(columns));
    for (std::int64_t r = 0; r < count; ++r) {
        const std::int64_t row = first + r;
        // Rows are packed with no padding between them: with 10 columns of 3 bits, row 1 starts at
        // bit 30, inside a byte.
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
                // Each block has its own run of PALETTES entries, and the field is the index into
                // it, so it must be below PALETTES.
                const float* entries = palette.data() + cell * palettes;
                for (std::int64_t i = 0; i < blockColumns; ++i) ob[i] = entries[qb[i]];
            }
        }
        // Rounding comes last, on the finished values, as the vector path does for 8-bit fields.
        if (roundToHalf) roundThroughHalf(o, columns);
    }
}

at::Tensor CompressedWeight::widened() const {
    auto out = at::empty(shape, at::kFloat);
    float* o = out.data_ptr<float>();
    // The tensor starts uninitialised, so the ranges must cover every row between them. Each
    // writes from its own first row on, since widenRows places its output from the start of the
    // pointer it is given.
    splitWork(rows, 16,
              [&](std::int64_t begin, std::int64_t end) { widenRows(begin, end - begin, o + begin * columns); });
    return out;
}

}  // namespace vd::ml::mil
