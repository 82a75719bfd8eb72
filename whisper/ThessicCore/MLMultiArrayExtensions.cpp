/*
 * Creates, fills and indexes multi-dimensional arrays for the models. Creation checks the shape
 * and the initial value against the element type before anything is allocated, so a value that
 * would overflow or be truncated raises an error instead. The two makeMultiArray overloads hand
 * over to each other by type: half precision ends in the Half overload, the other types in the
 * double one. Element writes go through strides or computed offsets rather than assuming a packed
 * layout.
 */
#include "whisper/ThessicCore/MLMultiArrayExtensions.hpp"

#include "platform/ml/DataType.hpp"
#include "platform/ml/MultiArrayOps.hpp"

#include <algorithm>

#include <cmath>
#include <limits>

namespace vd::whisper {

using vd::ml::DataType;
using vd::ml::MultiArray;

Half Half::fromFloat(float value) { return Half{vd::ml::floatToHalf(value)}; }
float Half::toFloat() const { return vd::ml::halfToFloat(bits); }

namespace {

// Only a half-precision array is refused here for having no dimensions; other types pass with an
// empty shape.
void checkShape(const std::vector<std::int64_t>& shape, DataType type) {
    if (type == DataType::float16 && shape.empty())
        throw MultiArrayCreationError(MultiArrayCreationError::Code::pixelBufferFailed,
                                      "Failed to create IOSurface-backed pixel buffer for MLMultiArray");
}

[[noreturn]] void notRepresentable(double value, DataType type) {
    throw MultiArrayCreationError(MultiArrayCreationError::Code::valueNotRepresentable,
                                  "The value " + std::to_string(value) + " cannot be stored in a " +
                                      std::string(vd::ml::toString(type)) + " array");
}

}  // namespace

MultiArray makeMultiArray(const std::vector<std::int64_t>& shape, DataType type, double initialValue) {
    checkShape(shape, type);
    switch (type) {
        case DataType::float16: {
            // 65504 is the largest finite half. Infinity and NaN skip this test because the format
            // can hold them.
            if (std::isfinite(initialValue) && std::fabs(initialValue) > 65504.0) notRepresentable(initialValue, type);
            return makeMultiArray(shape, type, Half::fromFloat(static_cast<float>(initialValue)));
        }
        case DataType::int32:
            // The finite test comes first because NaN would pass both range comparisons. 3.0 is
            // accepted; 2.5 and 2147483648.0 are refused.
            if (!std::isfinite(initialValue) || std::trunc(initialValue) != initialValue ||
                initialValue < std::numeric_limits<std::int32_t>::min() ||
                initialValue > std::numeric_limits<std::int32_t>::max())
                notRepresentable(initialValue, type);
            break;
        case DataType::float32:
            // A finite 1e39 would not fit a float and is refused, while infinity is kept.
            if (std::isfinite(initialValue) && std::fabs(initialValue) > std::numeric_limits<float>::max())
                notRepresentable(initialValue, type);
            break;
        case DataType::float64: break;
    }
    MultiArray array(shape, type);
    // Negative zero compares equal to 0.0, so the sign bit is tested too; -0.0 goes on to the
    // fill.
    if (initialValue == 0.0 && !std::signbit(initialValue)) return array;  // already zero-filled
    vd::ml::fill(array, initialValue);
    return array;
}

MultiArray makeMultiArray(const std::vector<std::int64_t>& shape, DataType type, Half initialValue) {
    checkShape(shape, type);
    // The double overload calls back here only for float16, so this hand-over cannot loop. It also
    // applies that overload's checks: a Half of 1.5 is refused for int32.
    if (type != DataType::float16) return makeMultiArray(shape, type, static_cast<double>(initialValue.toFloat()));
    MultiArray array(shape, type);
    // Testing the bits rather than the number means negative zero (0x8000) is still written.
    if (initialValue.bits != 0) std::fill_n(array.dataAs<std::uint16_t>(), array.spanElements(), initialValue.bits);
    return array;
}

MultiArray multiArrayFrom(const std::vector<std::int64_t>& values, int dims) {
    if (dims < 1) throw std::invalid_argument("an integer array needs at least one dimension");
    // All dimensions but the last are 1: four values with DIMS 3 give the shape [1, 1, 4].
    std::vector<std::int64_t> shape(static_cast<std::size_t>(dims), 1);
    shape.back() = static_cast<std::int64_t>(values.size());
    MultiArray array(shape, DataType::int32);
    auto* data = array.dataAs<std::int32_t>();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Checked before the cast, which would otherwise silently change the value.
        if (values[i] < std::numeric_limits<std::int32_t>::min() ||
            values[i] > std::numeric_limits<std::int32_t>::max())
            throw std::invalid_argument("the value " + std::to_string(values[i]) + " does not fit in 32 bits");
        data[i] = static_cast<std::int32_t>(values[i]);
    }
    return array;
}

std::int64_t linearOffset(std::span<const std::int64_t> index, std::span<const std::int64_t> strides) {
    std::int64_t offset = 0;
    // The shorter list sets the length and extra entries are ignored. Index {0, 2, 3} with strides
    // {12, 4, 1} gives 0 + 8 + 3 = 11.
    const std::size_t n = std::min(index.size(), strides.size());
    for (std::size_t i = 0; i < n; ++i) offset += index[i] * strides[i];
    return offset;
}

std::int64_t linearOffset(const MultiArray& array, std::span<const std::int64_t> index) {
    return linearOffset(index, array.strides());
}

void fillLastDimension(MultiArray& array, std::int64_t begin, std::int64_t end, Half value) {
    const auto& shape = array.shape();
    if (array.dataType() != DataType::float16 || shape.size() != 3 || shape[0] != 1 || shape[1] != 1)
        throw std::invalid_argument("fillLastDimension needs a [1, 1, n] half-precision array");
    // END is exclusive. An empty or reversed range returns before the bounds test, so it does
    // nothing even if its ends lie outside the array.
    if (begin >= end) return;
    if (begin < 0 || end > shape[2]) throw std::out_of_range("fillLastDimension range outside the last dimension");
    auto* data = array.dataAs<std::uint16_t>();
    // Neighbours in the last dimension lie this many elements apart, so position i is at i *
    // stride.
    const std::int64_t stride = array.strides()[2];
    for (std::int64_t i = begin; i < end; ++i) data[i * stride] = value.bits;
}

void fill(MultiArray& array, const std::vector<std::vector<std::int64_t>>& indexes, double value) {
    std::vector<std::int64_t> offsets;
    offsets.reserve(indexes.size());
    // Every offset is worked out before the first write, so an exception from offsetOf leaves the
    // array unchanged.
    for (const auto& index : indexes) offsets.push_back(array.offsetOf(std::span<const std::int64_t>(index)));
    const auto bits = vd::ml::floatToHalf(static_cast<float>(value));
    for (const auto offset : offsets) {
        switch (array.dataType()) {
            case DataType::float16: array.dataAs<std::uint16_t>()[offset] = bits; break;
            case DataType::float32: array.dataAs<float>()[offset] = static_cast<float>(value); break;
            case DataType::float64: array.dataAs<double>()[offset] = value; break;
            case DataType::int32: array.dataAs<std::int32_t>()[offset] = static_cast<std::int32_t>(value); break;
        }
    }
}

}  // namespace vd::whisper
