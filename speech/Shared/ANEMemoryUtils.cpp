/*
 * Allocates, copies, views and converts multi-arrays whose rows may carry padding.
 * calculateOptimalStrides sets the layout, and span turns a layout into a slot count that drives
 * both the allocation size and the bounds check of a view. Copying and conversion walk two layouts
 * in step through forEachRow, so source and destination may pad their rows differently. Ownership
 * of new memory passes to the returned array through the deleter given to wrap. No state is kept
 * between calls.
 */
#include "speech/Shared/ANEMemoryUtils.hpp"

#include <cstdlib>
#include <cstring>

#include "platform/ml/DataType.hpp"

namespace vd::speech {
namespace {

const char* describe(ANEMemoryError::Code code) {
    switch (code) {
        case ANEMemoryError::Code::allocationFailed: return "Failed to allocate ANE-aligned memory.";
        case ANEMemoryError::Code::invalidShape: return "Invalid shape for ANE-aligned array.";
        case ANEMemoryError::Code::unsupportedDataType:
            return "Unsupported MLMultiArray data type for ANE memory operation.";
        case ANEMemoryError::Code::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
    }
    return "ANE memory error.";
}

// Calls `row` with the element offsets of the first element of every
// innermost row of a shape, in row-major order, on both sides.
template <typename F>
void forEachRow(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& a,
                const std::vector<std::int64_t>& b, F&& row) {
    // The shape needs at least one dimension, since the subtraction would wrap around for an empty
    // one; both callers return earlier in that case.
    const std::size_t outer = shape.size() - 1;
    // The loop below calls `row` before it tests an extent, so a shape without rows has to leave
    // here.
    for (std::size_t k = 0; k < outer; ++k) {
        if (shape[k] <= 0) return;
    }
    std::vector<std::int64_t> index(outer, 0);
    while (true) {
        std::int64_t offsetA = 0, offsetB = 0;
        for (std::size_t k = 0; k < outer; ++k) {
            offsetA += index[k] * a[k];
            offsetB += index[k] * b[k];
        }
        row(offsetA, offsetB);
        // Advance the last outer index first, carrying into the previous ones.
        std::size_t k = outer;
        // Works like an odometer: for shape [2, 3, 20] with strides [96, 32, 1] the offsets are 0,
        // 32, 64, 96, 128 and 160. The walk ends when the first index itself wraps.
        while (k > 0) {
            --k;
            if (++index[k] < shape[k]) break;
            index[k] = 0;
            if (k == 0) return;
        }
        // A one-dimensional shape has no outer index to advance; its single row at offset 0 has
        // been handled.
        if (outer == 0) return;
    }
}

}  // namespace

ANEMemoryError::ANEMemoryError(Code code) : std::runtime_error(describe(code)), code_(code) {}

std::size_t ANEMemoryUtils::getElementSize(vd::ml::DataType dataType) { return vd::ml::elementSize(dataType); }

std::vector<std::int64_t> ANEMemoryUtils::calculateOptimalStrides(const std::vector<std::int64_t>& shape) {
    const std::size_t n = shape.size();
    std::vector<std::int64_t> strides(n, 1);
    if (n < 2) return strides;
    const std::int64_t inner = shape[n - 1];
    // Rounds the row up to whole tiles: 20 becomes (20 + 15) / 16 * 16 = 32, while 16 stays 16.
    strides[n - 2] = (inner + aneTileSize - 1) / aneTileSize * aneTileSize;
    // The test comes before the decrement, so the unsigned index starts at n - 3 and stops after
    // 0. For [2, 3, 20] the outer stride is 32 * 3 = 96.
    for (std::size_t k = n - 2; k-- > 0;) strides[k] = strides[k + 1] * shape[k + 1];
    return strides;
}

std::int64_t ANEMemoryUtils::span(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    // The outermost stride already covers everything inside it, so one product is enough: [2, 3,
    // 20] with stride 96 takes 192 slots for its 120 elements. A shape without dimensions counts
    // as 0 slots, which createAlignedArray has to allow for.
    if (shape.empty() || strides.empty()) return 0;
    return strides[0] * shape[0];
}

vd::ml::MultiArray ANEMemoryUtils::createAlignedArray(const std::vector<std::int64_t>& shape, vd::ml::DataType dataType,
                                                      bool zeroClear) {
    for (auto extent : shape) {
        if (extent < 0) throw ANEMemoryError(ANEMemoryError::Code::invalidShape);
    }
    const auto strides = calculateOptimalStrides(shape);
    const std::int64_t elements = span(shape, strides);
    const std::size_t size = getElementSize(dataType);
    // Dividing the limit, rather than multiplying the count, keeps the test itself from
    // overflowing. The cap is 2^48 bytes, or 2^46 elements of four bytes.
    if (elements < 0 || static_cast<std::uint64_t>(elements) > (std::uint64_t{1} << 48) / size) {
        throw ANEMemoryError(ANEMemoryError::Code::allocationFailed);
    }
    std::size_t bytes = static_cast<std::size_t>(elements) * size;
    // A float16 array of shape [5] needs 10 bytes and gets 64. Zero bytes also become 64, which
    // gives the single value of a dimensionless array a place to live.
    bytes = bytes == 0 ? aneAlignment : (bytes + aneAlignment - 1) / aneAlignment * aneAlignment;
    void* memory = nullptr;
    if (posix_memalign(&memory, aneAlignment, bytes) != 0 || memory == nullptr) {
        throw ANEMemoryError(ANEMemoryError::Code::allocationFailed);
    }
    // Clears the row padding and the rounding at the end too. Without it the contents are
    // indeterminate until the caller writes them.
    if (zeroClear) std::memset(memory, 0, bytes);
    // Once wrapped, the memory is released by the deleter. If wrap throws, it is released here
    // instead, which relies on wrap not having run the deleter itself.
    try {
        return vd::ml::MultiArray::wrap(memory, shape, dataType, strides, [](void* data) { std::free(data); });
    } catch (...) {
        std::free(memory);
        throw;
    }
}

void ANEMemoryUtils::strideAwareCopy(const vd::ml::MultiArray& from, vd::ml::MultiArray& to) {
    const auto& shape = from.shape();
    if (shape != to.shape() || from.dataType() != to.dataType()) {
        throw std::invalid_argument("strideAwareCopy: the arrays differ in shape or data type");
    }
    if (shape.empty()) return;
    const auto& source = from.strides();
    const auto& destination = to.strides();
    // An innermost stride of 1 makes each row contiguous, which is what lets a row move as one
    // block of bytes.
    if (source.size() < shape.size() || destination.size() < shape.size() || source[shape.size() - 1] != 1 ||
        destination[shape.size() - 1] != 1) {
        throw std::invalid_argument("strideAwareCopy: the innermost stride must be 1");
    }
    const std::size_t size = getElementSize(from.dataType());
    const auto* in = static_cast<const std::uint8_t*>(from.data());
    auto* out = static_cast<std::uint8_t*>(to.data());
    // With equal strides each element has the same position on both sides, so a single block move
    // does; it carries the source's padding along.
    if (source == destination) {
        const std::int64_t elements = span(shape, source);
        if (elements > 0) std::memmove(out, in, static_cast<std::size_t>(elements) * size);
        return;
    }
    // Only the real elements of a row are moved, so here the destination's padding keeps what it
    // held.
    const std::size_t rowBytes = static_cast<std::size_t>(std::max<std::int64_t>(shape.back(), 0)) * size;
    if (rowBytes == 0) return;
    forEachRow(shape, source, destination, [&](std::int64_t a, std::int64_t b) {
        std::memmove(out + static_cast<std::size_t>(b) * size, in + static_cast<std::size_t>(a) * size, rowBytes);
    });
}

vd::ml::MultiArray ANEMemoryUtils::createZeroCopyView(const vd::ml::MultiArray& from, std::int64_t offset,
                                                      const std::vector<std::int64_t>& shape,
                                                      const std::optional<std::vector<std::int64_t>>& strides) {
    const auto layout = strides ? *strides : calculateOptimalStrides(shape);
    if (layout.size() != shape.size() || offset < 0) throw ANEMemoryError(ANEMemoryError::Code::invalidShape);
    const std::int64_t needed = span(shape, layout);
    const std::int64_t available = span(from.shape(), from.strides());
    const auto size = static_cast<std::int64_t>(getElementSize(from.dataType()));
    // Padding counts towards the view's size. Over a [2, 5] source of 32 slots, a [5] view fits up
    // to offset 27, but a [1, 5] view needs 16 slots and fits only up to offset 16.
    if (offset * size + needed * size > available * size) throw ANEMemoryError(ANEMemoryError::Code::invalidShape);
    auto* start = static_cast<std::uint8_t*>(from.data()) + offset * size;
    // The view frees nothing; holding the source keeps its memory alive.
    return vd::ml::MultiArray::wrap(start, shape, from.dataType(), layout, [source = from](void*) {});
}

vd::ml::MultiArray ANEMemoryUtils::convertToFloat16(const vd::ml::MultiArray& source) {
    if (source.dataType() != vd::ml::DataType::float32) throw ANEMemoryError(ANEMemoryError::Code::unsupportedDataType);
    // Clearing is skipped because the elements are written below; the padding of the result stays
    // indeterminate.
    auto result = createAlignedArray(source.shape(), vd::ml::DataType::float16, false);
    const auto& shape = source.shape();
    const auto* in = static_cast<const float*>(source.data());
    auto* out = static_cast<std::uint16_t*>(result.data());
    // There is no row to walk for a dimensionless array, so its one value is converted directly
    // into the minimum allocation.
    if (shape.empty()) {
        *out = vd::ml::floatToHalf(*in);
        return result;
    }
    // Row by row, so that a padded destination still holds each element in
    // its own place.
    const auto rowLength = static_cast<std::size_t>(std::max<std::int64_t>(shape.back(), 0));
    if (rowLength == 0) return result;
    // A row with gaps between its elements cannot be read as a plain float run, so this goes
    // through the arrays' own indexed access.
    if (source.strides().back() != 1) {
        for (std::int64_t i = 0; i < source.count(); ++i) result.set(i, source.get(i));
        return result;
    }
    forEachRow(shape, source.strides(), result.strides(),
               [&](std::int64_t a, std::int64_t b) { vd::ml::floatToHalf(in + a, out + b, rowLength); });
    return result;
}

}  // namespace vd::speech
