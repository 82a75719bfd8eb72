#pragma once

// Creating, filling and reading back the model arrays the decoding engine
// passes around.

#include "platform/ml/MultiArray.hpp"
#include "platform/ml/MultiArrayOps.hpp"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd::whisper {

class MultiArrayCreationError : public std::runtime_error {
public:
    enum class Code {
        // A half-precision array needs at least one dimension.
        pixelBufferFailed,
        // The initial value has no form in the array's element type.
        valueNotRepresentable,
    };
    MultiArrayCreationError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

// A half-precision value given by its bit pattern.
struct Half {
    std::uint16_t bits = 0;
    static Half fromFloat(float value);
    float toFloat() const;
};

// Negative infinity and −10000 in half precision.
inline constexpr Half kHalfNegativeInfinity{0xFC00};
inline constexpr Half kHalfMinusTenThousand{0xF0E2};

// A new array of SHAPE and TYPE with every element set to INITIAL_VALUE,
// converted to the element type. Throws MultiArrayCreationError when a
// half-precision shape is empty or the value does not fit the type (an
// integer array gets only whole numbers within its range; a half array only
// values within its finite range, or infinities and NaN).
vd::ml::MultiArray makeMultiArray(const std::vector<std::int64_t>& shape, vd::ml::DataType type, double initialValue);
vd::ml::MultiArray makeMultiArray(const std::vector<std::int64_t>& shape, vd::ml::DataType type, Half initialValue);

// A 32-bit integer array of shape [1, …, 1, n] (DIMS dimensions) holding
// VALUES. Throws std::invalid_argument for DIMS < 1 or a value beyond 32 bits.
vd::ml::MultiArray multiArrayFrom(const std::vector<std::int64_t>& values, int dims = 1);

// Sum of index[i] × strides[i] over the dimensions both cover.
std::int64_t linearOffset(std::span<const std::int64_t> index, std::span<const std::int64_t> strides);
std::int64_t linearOffset(const vd::ml::MultiArray& array, std::span<const std::int64_t> index);

// Writes VALUE at positions [begin, end) of the last dimension of a
// [1, 1, n] half-precision array. Throws std::invalid_argument (writing
// nothing) for another shape or type, std::out_of_range for a range
// outside 0 … n.
void fillLastDimension(vd::ml::MultiArray& array, std::int64_t begin, std::int64_t end, Half value);

// Writes VALUE at every full index in INDEXES. Every index is checked first;
// one outside the shape throws std::out_of_range and nothing is written.
void fill(vd::ml::MultiArray& array, const std::vector<std::vector<std::int64_t>>& indexes, double value);

}  // namespace vd::whisper
