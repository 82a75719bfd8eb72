#pragma once

// Reusable, named, aligned input buffers for one model runner, a fast float
// copy into a multi-array and views into an array.

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MultiArray.hpp"
#include "speech/Shared/ANEMemoryUtils.hpp"

namespace vd::speech {

class ANEMemoryOptimizer {
public:
    static constexpr std::size_t aneAlignment = ANEMemoryUtils::aneAlignment;
    static constexpr std::int64_t aneTileSize = ANEMemoryUtils::aneTileSize;

    ANEMemoryOptimizer() = default;

    // A zeroed aligned array; any failure other than an ANEMemoryError
    // becomes ANEMemoryError::allocationFailed.
    vd::ml::MultiArray createAlignedArray(const std::vector<std::int64_t>& shape, vd::ml::DataType dataType);

    // The array stored under the key when its shape and type match (with
    // whatever its last user left in it); otherwise a new zeroed one, which
    // replaces the entry.
    vd::ml::MultiArray getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                       vd::ml::DataType dataType);
    // Stores a new zeroed array under the key.
    void initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                vd::ml::DataType dataType);
    void clearBufferPool();

    // Copies the values into the float32 array's elements offset,
    // offset + 1, ... (row-major, honouring the array's strides), as many as
    // fit; with `pad` the elements after them are set to 0. Arrays of other
    // types are left alone. Throws std::invalid_argument for an offset
    // outside 0 ... the element count.
    void optimizedCopy(std::span<const float> source, vd::ml::MultiArray& destination, std::int64_t offset = 0,
                       bool pad = false);

    // A view of `from` at `offset` elements with the shape and optimal
    // strides; it keeps the source's memory alive. Throws
    // ANEMemoryError::invalidArrayBounds when it would reach past the source.
    vd::ml::MultiArray createZeroCopyView(const vd::ml::MultiArray& from, const std::vector<std::int64_t>& shape,
                                          std::int64_t offset);

private:
    std::map<std::string, vd::ml::MultiArray> bufferPool_;
    std::mutex bufferLock_;
};

}  // namespace vd::speech
