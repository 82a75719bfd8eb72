#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd::ml {

// Element types a multi-array can hold.
enum class DataType {
    float32,
    float16,
    int32,
    float64,
};

// Bytes per element: 2 for float16, 8 for float64, 4 for the others.
constexpr std::size_t elementSize(DataType type) noexcept {
    switch (type) {
        case DataType::float16: return 2;
        case DataType::float64: return 8;
        case DataType::float32:
        case DataType::int32: return 4;
    }
    return 4;
}

// The name used in model metadata and messages: "float32", "float16",
// "int32", "float64".
std::string_view toString(DataType type) noexcept;

// Parses a metadata name; "double" is accepted for float64 and "float" for
// float32. Unknown names give nothing.
std::optional<DataType> parseDataType(std::string_view name) noexcept;

// The numeric code that identifies a type in diagnostics: the kind in the
// high bits (0x10000 floating point, 0x20000 integer) or'ed with the bit
// width, e.g. 65568 for float32 and 131104 for int32.
constexpr std::int32_t dataTypeCode(DataType type) noexcept {
    switch (type) {
        case DataType::float32: return 0x10000 | 32;
        case DataType::float16: return 0x10000 | 16;
        case DataType::float64: return 0x10000 | 64;
        case DataType::int32: return 0x20000 | 32;
    }
    return 0;
}

// IEEE 754 binary16 <-> binary32. Rounds to nearest, ties to even;
// keeps signed zeros, infinities, subnormals and NaN (a NaN stays a NaN).
std::uint16_t floatToHalf(float value) noexcept;
float halfToFloat(std::uint16_t bits) noexcept;

// Whole-buffer conversions; the two buffers must not overlap. Both may use
// the processor's conversion, which gives the same values, except that a
// signalling NaN comes back quiet (still a NaN).
void floatToHalf(const float* source, std::uint16_t* destination, std::size_t count) noexcept;
void halfToFloat(const std::uint16_t* source, float* destination, std::size_t count) noexcept;

}  // namespace vd::ml
