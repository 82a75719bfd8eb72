/*
 * Holds a strided, typed, multi-dimensional array whose memory and layout live in one shared
 * storage block. An array either allocates its own zeroed memory or wraps the caller's, and both
 * paths validate shape and strides before any storage exists. Element access then has two stages:
 * an index is checked and turned into a slot offset, and the slot is read or written as a double,
 * converted to or from the stored type. Strides and offsets count elements, not bytes.
 */
#include "platform/ml/MultiArray.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace vd::ml {

namespace {

constexpr std::size_t kAlignment = 64;

// Signed overflow is undefined in C++, so the builtin detects it and the size is refused before it
// can reach an allocation.
std::int64_t checkedMul(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) throw std::invalid_argument("MultiArray: size overflows");
    return result;
}

std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) throw std::invalid_argument("MultiArray: size overflows");
    return result;
}

std::int64_t elementCount(const std::vector<std::int64_t>& shape) {
    // Starting at 1 gives a rank 0 array a single element; a zero extent makes the count 0.
    std::int64_t count = 1;
    for (std::int64_t extent : shape) {
        if (extent < 0) throw std::invalid_argument("MultiArray: negative extent " + std::to_string(extent));
        count = checkedMul(count, extent);
    }
    return count;
}

// Slots from the first to the last reachable element, inclusive.
std::int64_t layoutSpan(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides,
                        std::int64_t count) {
    // An empty array must leave here, since a zero extent would add -1 times its stride below. For
    // shape {2, 3} with strides {4, 1}, the last slot is 1*4 + 2*1 = 6, so the span is 7 although
    // the count is 6.
    if (count == 0) return 0;
    std::int64_t last = 0;
    for (std::size_t d = 0; d < shape.size(); ++d) last = checkedAdd(last, checkedMul(shape[d] - 1, strides[d]));
    return checkedAdd(last, 1);
}

void checkStrides(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    if (strides.size() != shape.size())
        throw std::invalid_argument("MultiArray: " + std::to_string(strides.size()) + " strides for " +
                                    std::to_string(shape.size()) + " dimensions");
    // Non-negative strides make `data` the lowest slot and the last index the highest, which the
    // span calculation relies on. Zero is allowed and makes all indices of that dimension share
    // slots.
    for (std::int64_t stride : strides)
        if (stride < 0) throw std::invalid_argument("MultiArray: negative stride " + std::to_string(stride));
}

}  // namespace

// Owns the memory through its deallocator, which runs once, when the last array sharing this block
// lets go. Copying is deleted because two blocks would release the same pointer. An empty
// deallocator leaves the memory to whoever supplied it.
struct MultiArray::Storage {
    void* data = nullptr;
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;
    DataType dataType = DataType::float32;
    std::int64_t count = 0;
    std::int64_t span = 0;
    Deallocator deallocator;

    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage() {
        if (deallocator) deallocator(data);
    }
};

MultiArray::MultiArray(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

// `shape` is copied rather than moved: argument evaluation order is unspecified, so a move could
// empty it before the strides are computed. Negative extents pass through the stride computation
// and are refused by the constructor called here.
MultiArray::MultiArray(std::vector<std::int64_t> shape, DataType dataType)
    : MultiArray(shape, dataType, contiguousStrides(shape)) {}

MultiArray::MultiArray(std::vector<std::int64_t> shape, DataType dataType, std::vector<std::int64_t> strides) {
    const std::int64_t count = elementCount(shape);
    checkStrides(shape, strides);
    const std::int64_t span = layoutSpan(shape, strides, count);
    std::int64_t bytes = checkedMul(span, static_cast<std::int64_t>(elementSize(dataType)));
    // Round up to the alignment; never allocate zero bytes so data() is
    // always a valid pointer.
    bytes = checkedAdd(bytes, kAlignment - 1) / static_cast<std::int64_t>(kAlignment) *
            static_cast<std::int64_t>(kAlignment);
    if (bytes == 0) bytes = kAlignment;
    // std::aligned_alloc expects a multiple of the alignment, hence the rounding above: 24 bytes
    // become (24 + 63) / 64 * 64 = 64.
    void* memory = std::aligned_alloc(kAlignment, static_cast<std::size_t>(bytes));
    if (memory == nullptr) throw std::bad_alloc();
    // Clears the whole block, including gaps between strided elements and the padding at the end.
    std::memset(memory, 0, static_cast<std::size_t>(bytes));

    auto storage = std::make_shared<Storage>();
    storage->data = memory;
    storage->deallocator = [](void* p) { std::free(p); };
    storage->shape = std::move(shape);
    storage->strides = std::move(strides);
    storage->dataType = dataType;
    storage->count = count;
    storage->span = span;
    storage_ = std::move(storage);
}

// DATA must cover the full span of slots, not just the element count; the size of the caller's
// memory cannot be checked here. When validation throws, the deallocator has not been run, so the
// caller still owns DATA.
MultiArray MultiArray::wrap(void* data, std::vector<std::int64_t> shape, DataType dataType,
                            std::vector<std::int64_t> strides, Deallocator deallocator) {
    const std::int64_t count = elementCount(shape);
    checkStrides(shape, strides);
    const std::int64_t span = layoutSpan(shape, strides, count);
    // The product is discarded; the call is made only to throw when the byte size would overflow.
    checkedMul(span, static_cast<std::int64_t>(elementSize(dataType)));
    if (data == nullptr && count > 0) throw std::invalid_argument("MultiArray: null data for a non-empty array");

    auto storage = std::make_shared<Storage>();
    storage->data = data;
    storage->shape = std::move(shape);
    storage->strides = std::move(strides);
    storage->dataType = dataType;
    storage->count = count;
    storage->span = span;
    storage->deallocator = std::move(deallocator);
    return MultiArray(std::move(storage));
}

// Row-major layout, last dimension fastest: {2, 3, 4} gives {12, 4, 1}. A zero extent counts as 1
// so the outer strides do not collapse to zero: {2, 0, 4} gives {4, 4, 1}.
std::vector<std::int64_t> MultiArray::contiguousStrides(std::span<const std::int64_t> shape) {
    std::vector<std::int64_t> strides(shape.size(), 1);
    std::int64_t stride = 1;
    // Testing before decrementing lets the unsigned index count down to 0 and skips the loop for
    // rank 0.
    for (std::size_t d = shape.size(); d-- > 0;) {
        strides[d] = stride;
        stride = checkedMul(stride, std::max<std::int64_t>(shape[d], 1));
    }
    return strides;
}

const std::vector<std::int64_t>& MultiArray::shape() const noexcept { return storage_->shape; }
const std::vector<std::int64_t>& MultiArray::strides() const noexcept { return storage_->strides; }
DataType MultiArray::dataType() const noexcept { return storage_->dataType; }
std::int64_t MultiArray::count() const noexcept { return storage_->count; }
std::int64_t MultiArray::spanElements() const noexcept { return storage_->span; }
// A const array still hands out a writable pointer, and writes through it are seen by every array
// sharing the storage.
void* MultiArray::data() const noexcept { return storage_->data; }

bool MultiArray::isContiguous() const noexcept {
    const auto& shape = storage_->shape;
    const auto& strides = storage_->strides;
    // Rebuilds the strides contiguousStrides would give and compares them. Shape {1, 3} with
    // strides {99, 1} is contiguous, while {2, 3} with {4, 1} is not, since the outer stride would
    // have to be 3.
    std::int64_t expected = 1;
    for (std::size_t d = shape.size(); d-- > 0;) {
        // A dimension of extent 1 never moves, so its stride does not matter.
        if (shape[d] != 1 && strides[d] != expected) return false;
        expected *= std::max<std::int64_t>(shape[d], 1);
    }
    return true;
}

std::int64_t MultiArray::offsetOf(std::int64_t linearIndex) const {
    // Passing this check also means no extent is zero, so the divisions below are well defined.
    if (linearIndex < 0 || linearIndex >= storage_->count)
        throw std::out_of_range("MultiArray: index " + std::to_string(linearIndex) + " outside " +
                                std::to_string(storage_->count) + " elements");
    const auto& shape = storage_->shape;
    const auto& strides = storage_->strides;
    std::int64_t offset = 0;
    std::int64_t rest = linearIndex;
    // Peels off one index per dimension, innermost first, whatever the strides are. With shape {2,
    // 3} and strides {4, 1}, index 4 gives 4 % 3 = 1, then 1 % 2 = 1, so the offset is 1*1 + 1*4 =
    // 5.
    for (std::size_t d = shape.size(); d-- > 0;) {
        offset += (rest % shape[d]) * strides[d];
        rest /= shape[d];
    }
    return offset;
}

std::int64_t MultiArray::offsetOf(std::span<const std::int64_t> index) const {
    const auto& shape = storage_->shape;
    const auto& strides = storage_->strides;
    if (index.size() != shape.size())
        throw std::out_of_range("MultiArray: index of rank " + std::to_string(index.size()) + " for an array of rank " +
                                std::to_string(shape.size()));
    std::int64_t offset = 0;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (index[d] < 0 || index[d] >= shape[d])
            throw std::out_of_range("MultiArray: index " + std::to_string(index[d]) + " outside extent " +
                                    std::to_string(shape[d]) + " of dimension " + std::to_string(d));
        // The sum stays below the span, whose arithmetic was overflow-checked at construction, so
        // plain operators suffice.
        offset += index[d] * strides[d];
    }
    return offset;
}

// OFFSET is not checked and must come from offsetOf. A double holds every value of the four
// element types exactly, so reading loses nothing.
double MultiArray::readAt(std::int64_t offset) const noexcept {
    const void* base = storage_->data;
    switch (storage_->dataType) {
        case DataType::float32: return static_cast<const float*>(base)[offset];
        case DataType::float16: return halfToFloat(static_cast<const std::uint16_t*>(base)[offset]);
        case DataType::int32: return static_cast<const std::int32_t*>(base)[offset];
        case DataType::float64: return static_cast<const double*>(base)[offset];
    }
    return 0.0;
}

// Like readAt, trusts OFFSET. Writing may lose precision: float16 narrows through float first, and
// int32 drops the fraction, so 2.9 stores 2 and -2.9 stores -2.
void MultiArray::writeAt(std::int64_t offset, double value) noexcept {
    void* base = storage_->data;
    switch (storage_->dataType) {
        case DataType::float32: static_cast<float*>(base)[offset] = static_cast<float>(value); return;
        case DataType::float16:
            static_cast<std::uint16_t*>(base)[offset] = floatToHalf(static_cast<float>(value));
            return;
        case DataType::int32: {
            std::int32_t stored = 0;
            // Casting NaN or an out-of-range double to int32 is undefined, so NaN becomes 0 and
            // large values are clamped: 3e9 stores 2147483647.
            if (std::isnan(value)) stored = 0;
            else if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
                stored = std::numeric_limits<std::int32_t>::max();
            else if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
                stored = std::numeric_limits<std::int32_t>::min();
            else stored = static_cast<std::int32_t>(value);
            static_cast<std::int32_t*>(base)[offset] = stored;
            return;
        }
        case DataType::float64: static_cast<double*>(base)[offset] = value; return;
    }
}

// The offset is computed first, so a bad index throws std::out_of_range before memory is touched.
double MultiArray::get(std::int64_t linearIndex) const { return readAt(offsetOf(linearIndex)); }
void MultiArray::set(std::int64_t linearIndex, double value) { writeAt(offsetOf(linearIndex), value); }
double MultiArray::get(std::span<const std::int64_t> index) const { return readAt(offsetOf(index)); }
void MultiArray::set(std::span<const std::int64_t> index, double value) { writeAt(offsetOf(index), value); }

}  // namespace vd::ml
