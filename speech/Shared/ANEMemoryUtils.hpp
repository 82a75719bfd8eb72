#pragma once

// Rules for Neural-Engine-friendly multi-arrays: buffers start on 64-byte
// boundaries and the innermost row is padded to a multiple of 16 elements.
// Also a stride-aware copy, views into existing arrays and a conversion
// from 32-bit to 16-bit floats. Stateless.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/ml/MultiArray.hpp"

namespace vd::speech {

class ANEMemoryError : public std::runtime_error {
public:
    enum class Code { allocationFailed, invalidShape, unsupportedDataType, invalidArrayBounds };
    explicit ANEMemoryError(Code code);
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

struct ANEMemoryUtils {
    static constexpr std::size_t aneAlignment = 64;  // bytes
    static constexpr std::int64_t aneTileSize = 16;  // elements

    using ANEMemoryError = vd::speech::ANEMemoryError;

    // A new array of the shape with optimal strides over memory aligned to
    // 64 bytes, sized to a multiple of 64 bytes (64 for an empty layout).
    // Throws ANEMemoryError::allocationFailed, or the multi-array's own
    // error when it refuses the layout.
    static vd::ml::MultiArray createAlignedArray(const std::vector<std::int64_t>& shape, vd::ml::DataType dataType,
                                                 bool zeroClear);

    // Row-major strides with the innermost extent padded to a multiple of
    // 16: [2, 5] gives [16, 1], [2, 3, 20] gives [96, 32, 1]; one dimension
    // is never padded.
    static std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape);

    // 2 for float16, 8 for float64, 4 otherwise.
    static std::size_t getElementSize(vd::ml::DataType dataType);

    // Element slots a layout occupies, padding included: stride[0] * shape[0].
    static std::int64_t span(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides);

    // Copies every element of `from` into `to`, whatever their strides. Both
    // must have the same shape and data type and an innermost stride of 1;
    // std::invalid_argument otherwise.
    static void strideAwareCopy(const vd::ml::MultiArray& from, vd::ml::MultiArray& to);

    // A view of `from`'s memory starting `offset` elements in, with the
    // shape and strides (optimal ones when absent). The view keeps its
    // source's memory alive. Throws ANEMemoryError::invalidShape when it
    // would reach past the source.
    static vd::ml::MultiArray createZeroCopyView(
        const vd::ml::MultiArray& from, std::int64_t offset, const std::vector<std::int64_t>& shape,
        const std::optional<std::vector<std::int64_t>>& strides = std::nullopt);

    // A new aligned float16 array holding the float32 source's elements.
    // Throws ANEMemoryError::unsupportedDataType for any other source type.
    static vd::ml::MultiArray convertToFloat16(const vd::ml::MultiArray& source);
};

}  // namespace vd::speech
