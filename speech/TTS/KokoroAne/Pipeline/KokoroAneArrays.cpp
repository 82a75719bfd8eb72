/*
 * Turns plain number lists and existing multi-arrays into freshly allocated row-major arrays, and
 * reads arrays back as 32-bit floats. The array builders check the element count first, then
 * allocate through makeArray, then fill the zeroed buffer in bulk or element by element. Bulk
 * copies are used only when a contiguity test shows that memory order equals linear index order.
 * The two public namespaces share the private helpers and differ in their contiguity tests and in
 * how they treat a non-contiguous source. No state is kept between calls.
 */
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/ml/DataType.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

namespace vd::speech {

using vd::ml::DataType;
using vd::ml::MultiArray;

namespace {

constexpr std::size_t alignment = 64;
// Slack after the data: some model kernels read a little past the last row.
constexpr std::size_t trailingBytes = 16384;

// Multiplies the dimensions with overflow checks. An empty shape gives 1 and a zero dimension
// gives 0, so both are accepted; a negative dimension throws.
std::int64_t shapeCount(const std::vector<std::int64_t>& shape) {
    std::int64_t n = 1;
    for (std::int64_t d : shape) {
        if (d < 0) throw KokoroAneError::inputProcessingFailed("negative dimension in array shape");
        // Tested before the multiplication, because signed overflow is undefined. With n = 4 and d
        // = INT64_MAX / 2 the quotient is 2, so 4 > 2 throws. The zero check keeps the division
        // defined.
        if (d != 0 && n > INT64_MAX / d)
            throw KokoroAneError::inputProcessingFailed("array shape holds too many elements");
        n *= d;
    }
    return n;
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// The match must be exact, as the bulk copies that follow take their length from the input and not
// from the destination.
void requireCount(const std::vector<std::int64_t>& shape, std::int64_t have) {
    const std::int64_t want = shapeCount(shape);
    if (have != want)
        throw KokoroAneError::inputProcessingFailed(std::to_string(have) + " values for array shape " +
                                                    shapeText(shape) + " of " + std::to_string(want) + " elements");
}

// Goes through get and set by linear index, so strides and element types are handled by the array
// itself. Values pass through a 32-bit float, which rounds integers beyond 2^24 that it cannot
// represent.
void genericCopy(const MultiArray& from, MultiArray& to, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) to.set(i, static_cast<float>(from.get(i)));
}

// Expects type to be float16 or float32: the fallback branch copies raw 32-bit floats and would
// fill any other element type with wrong bits.
MultiArray fromList(const std::vector<std::int64_t>& shape, DataType type, std::span<const float> values) {
    requireCount(shape, static_cast<std::int64_t>(values.size()));
    MultiArray out = KokoroAneArrays::makeArray(shape, type);
    if (values.empty()) return out;
    if (type == DataType::float16) vd::ml::floatToHalf(values.data(), out.dataAs<std::uint16_t>(), values.size());
    else std::memcpy(out.data(), values.data(), values.size() * sizeof(float));
    return out;
}

// Float copy between same-shaped layouts, bulk when both are row-major.
MultiArray fromArray(const std::vector<std::int64_t>& shape, DataType type, const MultiArray& source,
                     bool (*contiguous)(const MultiArray&)) {
    // Only the element counts are compared, so a {2, 64} source may fill a {1, 128} result in
    // linear index order.
    requireCount(shape, source.count());
    MultiArray out = KokoroAneArrays::makeArray(shape, type);
    const auto n = static_cast<std::size_t>(source.count());
    if (n == 0) return out;
    // A source with gaps or reordered strides cannot be copied as one block, since the block would
    // include padding or follow the wrong order.
    if (!contiguous(source) || !contiguous(out)) {
        genericCopy(source, out, source.count());
    } else if (source.dataType() == type) {
        std::memcpy(out.data(), source.data(), n * vd::ml::elementSize(type));
    } else if (source.dataType() == DataType::float32 && type == DataType::float16) {
        vd::ml::floatToHalf(source.dataAs<const float>(), out.dataAs<std::uint16_t>(), n);
    } else if (source.dataType() == DataType::float16 && type == DataType::float32) {
        vd::ml::halfToFloat(source.dataAs<const std::uint16_t>(), out.dataAs<float>(), n);
    } else {
        // Reached by contiguous sources of other element types, such as int32.
        genericCopy(source, out, source.count());
    }
    return out;
}

// The caller passes the verdict of its own contiguity test; true allows block reads from the start
// of the data, so it must hold for this array.
std::vector<float> readWith(const MultiArray& array, bool contiguous) {
    const auto n = static_cast<std::size_t>(array.count());
    std::vector<float> values(n);
    if (n == 0) return values;
    if (contiguous && array.dataType() == DataType::float32) {
        std::memcpy(values.data(), array.data(), n * sizeof(float));
    } else if (contiguous && array.dataType() == DataType::float16) {
        vd::ml::halfToFloat(array.dataAs<const std::uint16_t>(), values.data(), n);
    } else {
        for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<float>(array.get(static_cast<std::int64_t>(i)));
    }
    return values;
}

}  // namespace

MultiArray KokoroAneArrays::makeArray(const std::vector<std::int64_t>& shape, DataType dataType) {
    const auto count = static_cast<std::size_t>(shapeCount(shape));
    const std::size_t element = vd::ml::elementSize(dataType);
    // Rearranged as a division so that the size, slack and rounding below cannot wrap around
    // std::size_t.
    if (count > (SIZE_MAX - trailingBytes - alignment) / element)
        throw KokoroAneError::inputProcessingFailed("array shape " + shapeText(shape) + " is too large");
    std::size_t bytes = count * element + trailingBytes;
    // aligned_alloc needs a size that is a multiple of the alignment. Three 4-byte elements give
    // 12 + 16384 = 16396, rounded up to 16448, which is 257 * 64.
    bytes = (bytes + alignment - 1) / alignment * alignment;
    void* buffer = std::aligned_alloc(alignment, bytes);
    if (buffer == nullptr) throw std::bad_alloc();
    // Clears the slack as well as the data, so a read past the last row sees zeros instead of
    // stale heap content.
    std::memset(buffer, 0, bytes);
    try {
        // On success the returned array carries the deleter that frees the buffer. Until then the
        // buffer is a raw pointer, so the handler below releases it if building the strides or
        // wrapping throws.
        return MultiArray::wrap(buffer, shape, dataType, MultiArray::contiguousStrides(shape),
                                [](void* data) { std::free(data); });
    } catch (...) {
        std::free(buffer);
        throw;
    }
}

MultiArray KokoroAneArrays::int32Array(const std::vector<std::int64_t>& shape, std::span<const std::int32_t> values) {
    requireCount(shape, static_cast<std::int64_t>(values.size()));
    MultiArray out = makeArray(shape, DataType::int32);
    // An empty span may hold a null pointer, which memcpy must not receive even for zero bytes.
    if (!values.empty()) std::memcpy(out.data(), values.data(), values.size() * sizeof(std::int32_t));
    return out;
}

MultiArray KokoroAneArrays::float16Array(const std::vector<std::int64_t>& shape, std::span<const float> values) {
    return fromList(shape, DataType::float16, values);
}

MultiArray KokoroAneArrays::float32Array(const std::vector<std::int64_t>& shape, std::span<const float> values) {
    return fromList(shape, DataType::float32, values);
}

MultiArray KokoroAneArrays::float16Array(const std::vector<std::int64_t>& shape, const MultiArray& source) {
    return fromArray(shape, DataType::float16, source, &KokoroAneArrays::isContiguous);
}

MultiArray KokoroAneArrays::float32Array(const std::vector<std::int64_t>& shape, const MultiArray& source) {
    return fromArray(shape, DataType::float32, source, &KokoroAneArrays::isContiguous);
}

std::vector<float> KokoroAneArrays::readFloats(const MultiArray& array) { return readWith(array, isContiguous(array)); }

// Walks from the innermost dimension outwards, tracking the stride a packed layout would have.
// Shape {1, 4, 3} needs strides 1 and 3 for the last two dimensions, while the stride of the
// leading 1 is ignored because it is never stepped along.
bool KokoroAneArrays::isContiguous(const MultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (shape[i] > 1) {
            if (strides[i] != expected) return false;
            expected *= shape[i];
        }
    }
    return true;
}

MultiArray KokoroAneV3Arrays::int32Array(const std::vector<std::int64_t>& shape, std::span<const std::int32_t> values) {
    return KokoroAneArrays::int32Array(shape, values);
}

MultiArray KokoroAneV3Arrays::float16Array(const std::vector<std::int64_t>& shape, std::span<const float> values) {
    return fromList(shape, DataType::float16, values);
}

MultiArray KokoroAneV3Arrays::float32Array(const std::vector<std::int64_t>& shape, std::span<const float> values) {
    return fromList(shape, DataType::float32, values);
}

MultiArray KokoroAneV3Arrays::float16Array(const std::vector<std::int64_t>& shape, const MultiArray& source) {
    // The list is already in linear order, so fromList can fill the result in bulk. Past this line
    // the source has passed the contiguity test.
    if (!isContiguous(source)) return fromList(shape, DataType::float16, readFloats(source));
    return fromArray(shape, DataType::float16, source, &KokoroAneV3Arrays::isContiguous);
}

MultiArray KokoroAneV3Arrays::float32Array(const std::vector<std::int64_t>& shape, const MultiArray& source) {
    if (!isContiguous(source)) return fromList(shape, DataType::float32, readFloats(source));
    return fromArray(shape, DataType::float32, source, &KokoroAneV3Arrays::isContiguous);
}

std::vector<float> KokoroAneV3Arrays::readFloats(const MultiArray& array) {
    return readWith(array, isContiguous(array));
}

bool KokoroAneV3Arrays::isContiguous(const MultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    std::int64_t expected = 1;
    // Walks the dimensions both lists describe; the model layer always
    // gives one stride per dimension.
    for (std::size_t i = std::min(shape.size(), strides.size()); i-- > 0;) {
        // A zero dimension makes expected 0 and may fail the outer dimensions, but an empty array
        // yields the same empty result on either path.
        if (shape[i] > 1 && strides[i] != expected) return false;
        expected *= shape[i];
    }
    return true;
}

}  // namespace vd::speech
