/*
 * Fills, copies and reads out whole arrays. Filling and copying use a raw memory path where they
 * can; it needs row-major strides, since it treats the data as one gap-free block. Everything else
 * loops over linear indices with MultiArray's get and set, which honour the strides and convert
 * through double.
 */
#include "platform/ml/MultiArrayOps.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/ml/DataType.hpp"

namespace vd::ml {

std::string shapeDescription(const std::vector<std::int64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

void fill(MultiArray& array, double value) {
    const std::int64_t count = array.count();
    if (count <= 0) return;
    if (array.isContiguous()) {
        void* data = array.data();
        const auto n = static_cast<std::size_t>(count);
        // All-zero bytes mean zero in each of the four types, so one memset serves them. Negative
        // zero compares equal to 0.0 but has its sign bit set, so signbit keeps it off this path.
        if (value == 0.0 && !std::signbit(value)) {
            std::memset(data, 0, n * elementSize(array.dataType()));
            return;
        }
        switch (array.dataType()) {
            case DataType::int32:
                std::fill_n(static_cast<std::int32_t*>(data), n, static_cast<std::int32_t>(value));
                return;
            case DataType::float64: std::fill_n(static_cast<double*>(data), n, value); return;
            case DataType::float32: std::fill_n(static_cast<float*>(data), n, static_cast<float>(value)); return;
            case DataType::float16:
                std::fill_n(static_cast<std::uint16_t*>(data), n, floatToHalf(static_cast<float>(value)));
                return;
        }
    }
    // Strided arrays end up here; the padding between their elements is not written.
    for (std::int64_t i = 0; i < count; ++i) array.set(i, value);
}

void copyElements(MultiArray& destination, const MultiArray& source) {
    const std::int64_t count = destination.count();
    if (source.count() < count) throw std::invalid_argument("copyElements: the source holds fewer elements");
    if (source.dataType() == destination.dataType() && source.shape() == destination.shape() &&
        source.strides() == destination.strides() && destination.isContiguous()) {
        // memmove, not memcpy, because two handles may share the same memory.
        std::memmove(destination.data(), source.data(),
                     static_cast<std::size_t>(count) * elementSize(destination.dataType()));
        return;
    }
    // Only the destination's count is walked: a destination of 6 elements takes elements 0 to 5 of
    // a source of 10, whatever the two shapes are.
    for (std::int64_t i = 0; i < count; ++i) destination.set(i, source.get(i));
}

std::vector<float> toFloats(const MultiArray& array) {
    // A negative count cast to size_t would become a huge length, hence the clamp to 0.
    std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(array.count(), 0)));
    for (std::int64_t i = 0; i < array.count(); ++i)
        out[static_cast<std::size_t>(i)] = static_cast<float>(array.get(i));
    return out;
}

std::vector<std::int64_t> toIntegers(const MultiArray& array) {
    std::vector<std::int64_t> out(static_cast<std::size_t>(std::max<std::int64_t>(array.count(), 0)));
    for (std::int64_t i = 0; i < array.count(); ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(array.get(i));
    return out;
}

}  // namespace vd::ml
