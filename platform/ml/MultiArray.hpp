#pragma once

#include "platform/ml/DataType.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace vd::ml {

// A shaped, strided block of numbers of one data type.
//
// A MultiArray is a shared handle: copying it copies the reference, not the
// numbers, so every copy sees the same memory (like a reference-counted
// object). The memory is freed when the last handle goes away: memory the
// array allocated itself is released by it; memory supplied by a caller is
// passed to the caller's deallocator, when one was given, and otherwise left
// alone (a view owns nothing and its source must outlive it).
//
// Strides are counted in elements. Linear indices are row-major over the
// logical shape, so element i is the i-th element in row-major order
// whatever the strides are.
//
// The handle itself is safe to copy between threads; the numbers are not
// synchronised, just as with plain memory.
class MultiArray {
public:
    using Deallocator = std::function<void(void* data)>;

    // A new zero-filled, contiguous (row-major) array. The memory starts on
    // a 64-byte boundary. Throws std::invalid_argument for a negative
    // extent or a size that overflows.
    MultiArray(std::vector<std::int64_t> shape, DataType dataType);

    // A new zero-filled array laid out with the given strides (one per
    // dimension, each >= 0); enough memory is reserved for the largest
    // offset the strides reach.
    MultiArray(std::vector<std::int64_t> shape, DataType dataType, std::vector<std::int64_t> strides);

    // An array over caller memory. `data` must hold every element the
    // shape and strides reach. `deallocator`, when given, is called once
    // with `data` when the last handle goes away; without one the array
    // never frees the memory. Throws std::invalid_argument for a null
    // pointer with a non-empty shape, or for bad shapes or strides.
    static MultiArray wrap(void* data, std::vector<std::int64_t> shape, DataType dataType,
                           std::vector<std::int64_t> strides, Deallocator deallocator = {});

    // Row-major strides for a shape (the innermost stride is 1).
    static std::vector<std::int64_t> contiguousStrides(std::span<const std::int64_t> shape);

    const std::vector<std::int64_t>& shape() const noexcept;
    const std::vector<std::int64_t>& strides() const noexcept;
    DataType dataType() const noexcept;
    std::size_t rank() const noexcept { return shape().size(); }

    // Number of logical elements (the product of the extents; 1 for a
    // zero-dimensional array).
    std::int64_t count() const noexcept;

    // Number of element slots the layout spans in memory, padding included
    // (0 when the array has no elements).
    std::int64_t spanElements() const noexcept;

    // True when the strides are exactly the row-major strides of the shape.
    bool isContiguous() const noexcept;

    void* data() const noexcept;
    template <typename T>
    T* dataAs() const noexcept {
        return static_cast<T*>(data());
    }

    // Element offset (in elements from data()) of the element with the
    // given row-major linear index. Throws std::out_of_range.
    std::int64_t offsetOf(std::int64_t linearIndex) const;
    // Element offset of the element at a full index (one entry per
    // dimension). Throws std::out_of_range.
    std::int64_t offsetOf(std::span<const std::int64_t> index) const;

    // Element access as double, honouring the strides. Writing rounds to
    // the array's type: float16 rounds to nearest, int32 truncates towards
    // zero and saturates (NaN becomes 0). Throws std::out_of_range.
    double get(std::int64_t linearIndex) const;
    void set(std::int64_t linearIndex, double value);
    double get(std::span<const std::int64_t> index) const;
    void set(std::span<const std::int64_t> index, double value);
    double get(std::initializer_list<std::int64_t> index) const {
        return get(std::span<const std::int64_t>(index.begin(), index.size()));
    }
    void set(std::initializer_list<std::int64_t> index, double value) {
        set(std::span<const std::int64_t>(index.begin(), index.size()), value);
    }

    // True when both handles refer to the same array object.
    bool isSame(const MultiArray& other) const noexcept { return storage_ == other.storage_; }

private:
    struct Storage;
    explicit MultiArray(std::shared_ptr<Storage> storage);

    double readAt(std::int64_t offset) const noexcept;
    void writeAt(std::int64_t offset, double value) noexcept;

    std::shared_ptr<Storage> storage_;
};

}  // namespace vd::ml
