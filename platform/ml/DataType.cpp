#include "platform/ml/DataType.hpp"

#include <bit>

#if defined(__x86_64__)
#include "platform/ml/VectorPath.hpp"

#include <immintrin.h>
#endif

namespace vd::ml {

std::string_view toString(DataType type) noexcept {
    switch (type) {
        case DataType::float32: return "float32";
        case DataType::float16: return "float16";
        case DataType::int32: return "int32";
        case DataType::float64: return "float64";
    }
    return "unknown";
}

std::optional<DataType> parseDataType(std::string_view name) noexcept {
    if (name == "float32" || name == "float") return DataType::float32;
    if (name == "float16") return DataType::float16;
    if (name == "int32") return DataType::int32;
    if (name == "float64" || name == "double") return DataType::float64;
    return std::nullopt;
}

std::uint16_t floatToHalf(float value) noexcept {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t exponent = (bits >> 23) & 0xffu;
    std::uint32_t mantissa = bits & 0x7fffffu;

    if (exponent == 0xffu) {
        if (mantissa == 0) return static_cast<std::uint16_t>(sign | 0x7c00u);
        // Keep the top payload bits and force the quiet bit so the result
        // can never collapse into an infinity.
        return static_cast<std::uint16_t>(sign | 0x7e00u | (mantissa >> 13));
    }

    // Unbiased exponent, rebiased for binary16 (bias 15 instead of 127).
    const int halfExponent = static_cast<int>(exponent) - 127 + 15;
    if (halfExponent >= 0x1f) return static_cast<std::uint16_t>(sign | 0x7c00u);  // overflow to infinity

    if (halfExponent <= 0) {
        // Subnormal half (or zero). Values below half the smallest
        // subnormal round to zero.
        if (halfExponent < -10) return sign;
        mantissa |= 0x800000u;  // the implicit leading one
        const int shift = 14 - halfExponent;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t remainder = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (remainder > halfway || (remainder == halfway && (half & 1u)))
            ++half;  // may carry into the smallest normal, which is correct
        return static_cast<std::uint16_t>(sign | half);
    }

    std::uint32_t half = (static_cast<std::uint32_t>(halfExponent) << 10) | (mantissa >> 13);
    const std::uint32_t remainder = mantissa & 0x1fffu;
    if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u)))
        ++half;  // a carry out of the mantissa bumps the exponent, up to infinity
    return static_cast<std::uint16_t>(sign | half);
}

float halfToFloat(std::uint16_t bits) noexcept {
    const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1fu;
    std::uint32_t mantissa = bits & 0x3ffu;

    std::uint32_t result;
    if (exponent == 0x1fu) {
        result = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        result = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        result = sign;
    } else {
        // Subnormal half: normalise it, every one is a normal float.
        int e = -1;
        do {
            ++e;
            mantissa <<= 1;
        } while ((mantissa & 0x400u) == 0);
        result = sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | ((mantissa & 0x3ffu) << 13);
    }
    return std::bit_cast<float>(result);
}

#if defined(__x86_64__)
namespace {

// The processor's own conversion, eight halves an instruction: logits run
// to millions of halves. The eight-lane path has it (F16C came with Ivy
// Bridge and Piledriver, before AVX2), and asking for that path also checks
// that the system keeps the wide registers. Both ways give the same bits.
bool hasHalfConversion() noexcept {
    static const bool has = vectorPathIncludes(VectorPath::avx2);
    return has;
}

__attribute__((target("avx,f16c"))) void halfToFloatF16c(const std::uint16_t* source, float* destination,
                                                         std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(halves));
    }
    for (; i < count; ++i) destination[i] = halfToFloat(source[i]);
}

// The narrowing, eight floats an instruction, rounding to nearest with ties
// to even as the single conversion does: caches of a hundred million values
// are narrowed into model states.
__attribute__((target("avx,f16c"))) void floatToHalfF16c(const float* source, std::uint16_t* destination,
                                                         std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i halves = _mm256_cvtps_ph(_mm256_loadu_ps(source + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), halves);
    }
    for (; i < count; ++i) destination[i] = floatToHalf(source[i]);
}

}  // namespace
#endif

void floatToHalf(const float* source, std::uint16_t* destination, std::size_t count) noexcept {
#if defined(__x86_64__)
    if (hasHalfConversion()) {
        floatToHalfF16c(source, destination, count);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) destination[i] = floatToHalf(source[i]);
}

void halfToFloat(const std::uint16_t* source, float* destination, std::size_t count) noexcept {
#if defined(__x86_64__)
    if (hasHalfConversion()) {
        halfToFloatF16c(source, destination, count);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) destination[i] = halfToFloat(source[i]);
}

}  // namespace vd::ml
