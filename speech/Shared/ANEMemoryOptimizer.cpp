/*
 * Allocates aligned arrays, keeps some of them in a pool by key, and copies floats into or makes
 * views over existing arrays. Every access to the pool here takes bufferLock_, and allocation for
 * the pool happens while it is held. Copying and viewing do not touch the pool.
 */
#include "speech/Shared/ANEMemoryOptimizer.hpp"

#include <algorithm>
#include <cstring>

namespace vd::speech {

vd::ml::MultiArray ANEMemoryOptimizer::createAlignedArray(const std::vector<std::int64_t>& shape,
                                                          vd::ml::DataType dataType) {
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (const ANEMemoryError&) {
        // Keeps the specific code of an ANEMemoryError; without this clause the catch-all below
        // would turn it into allocationFailed.
        throw;
    } catch (...) {
        throw ANEMemoryError(ANEMemoryError::Code::allocationFailed);
    }
}

vd::ml::MultiArray ANEMemoryOptimizer::getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                       vd::ml::DataType dataType) {
    std::lock_guard guard(bufferLock_);
    // A hit needs the same key, shape and data type, and its contents are not cleared here. Asking
    // for key "a" as [1, 4] and then as [1, 8] allocates twice, the second array replacing the
    // first. If that allocation throws, the old entry stays.
    if (auto found = bufferPool_.find(key);
        found != bufferPool_.end() && found->second.shape() == shape && found->second.dataType() == dataType) {
        return found->second;
    }
    auto array = createAlignedArray(shape, dataType);
    bufferPool_.insert_or_assign(key, array);
    return array;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                vd::ml::DataType dataType) {
    std::lock_guard guard(bufferLock_);
    // Replaces the entry even when its shape and type already match, unlike getPooledBuffer().
    bufferPool_.insert_or_assign(key, createAlignedArray(shape, dataType));
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard guard(bufferLock_);
    bufferPool_.clear();
}

// Elements before the offset are never written, and a destination that is not float32 is left as
// it is without an error.
void ANEMemoryOptimizer::optimizedCopy(std::span<const float> source, vd::ml::MultiArray& destination,
                                       std::int64_t offset, bool pad) {
    if (destination.dataType() != vd::ml::DataType::float32) return;
    const std::int64_t count = destination.count();
    if (offset < 0 || offset > count) throw std::invalid_argument("optimizedCopy: offset beyond the array");
    // Source that does not fit is dropped. With 10 slots and offset 4, 8 samples give n = 6; 3
    // samples give n = 3, and padding zeroes slots 7 to 9. An offset equal to the count is allowed
    // and copies nothing.
    const std::int64_t n = std::min<std::int64_t>(count - offset, static_cast<std::int64_t>(source.size()));
    auto* data = static_cast<float*>(destination.data());
    if (destination.isContiguous()) {
        std::copy_n(source.data(), n, data + offset);
        if (pad) std::fill(data + offset + n, data + count, 0.0f);
        return;
    }
    // A padded or strided array: each element goes to its own slot, row by
    // row where the rows are contiguous.
    const auto& shape = destination.shape();
    const auto& strides = destination.strides();
    // At least 1, because it is the divisor in the run computation below.
    const std::int64_t rowLength = shape.empty() ? 1 : std::max<std::int64_t>(shape.back(), 1);
    const bool contiguousRows = shape.empty() || strides.back() == 1;
    auto write = [&](std::int64_t first, std::int64_t end, auto value) {
        std::int64_t i = first;
        while (i < end) {
            const std::int64_t slot = destination.offsetOf(i);
            // A run stops at the end of its row, since the next row may start after a gap. For
            // shape [2, 3] and elements 1 to 4, the first run covers 1 and 2, the second 3 and 4.
            const std::int64_t run = contiguousRows ? std::min(end - i, rowLength - i % rowLength) : 1;
            for (std::int64_t j = 0; j < run; ++j) data[slot + j] = value(i + j);
            i += run;
        }
    };
    write(offset, offset + n, [&](std::int64_t i) { return source[static_cast<std::size_t>(i - offset)]; });
    if (pad) write(offset + n, count, [](std::int64_t) { return 0.0f; });
}

// The offset counts elements, not bytes. The view's strides may spread it wider than its element
// count, so the check compares spans: with 100 available and 64 needed, offset 36 passes and 37
// throws.
vd::ml::MultiArray ANEMemoryOptimizer::createZeroCopyView(const vd::ml::MultiArray& from,
                                                          const std::vector<std::int64_t>& shape, std::int64_t offset) {
    const auto strides = ANEMemoryUtils::calculateOptimalStrides(shape);
    const std::int64_t needed = ANEMemoryUtils::span(shape, strides);
    const std::int64_t available = ANEMemoryUtils::span(from.shape(), from.strides());
    if (offset < 0 || available < offset + needed) throw ANEMemoryError(ANEMemoryError::Code::invalidArrayBounds);
    auto* start = static_cast<std::uint8_t*>(from.data()) +
                  static_cast<std::size_t>(offset) * ANEMemoryUtils::getElementSize(from.dataType());
    // The deleter frees nothing; it is there to carry a copy of the source array for as long as
    // the view holds the deleter.
    return vd::ml::MultiArray::wrap(start, shape, from.dataType(), strides, [source = from](void*) {});
}

}  // namespace vd::speech
