#pragma once

// A pool of aligned multi-arrays keyed by shape and data type. Its
// operations run one at a time.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ml/MultiArray.hpp"

namespace vd::speech {

class MLArrayCache {
public:
    struct CacheKey {
        std::vector<std::int64_t> shape;
        vd::ml::DataType dataType;
        bool operator==(const CacheKey&) const = default;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const noexcept;
    };

    explicit MLArrayCache(std::size_t maxCacheSize = 100) : maxCacheSize_(maxCacheSize) {}

    // The most recently returned array of the shape and type, as its last
    // user left it; otherwise a new zeroed aligned array (the pool is not
    // touched). Throws ANEMemoryError.
    vd::ml::MultiArray getArray(const std::vector<std::int64_t>& shape, vd::ml::DataType dataType);

    // Offers an array back. It is kept while its list is shorter than
    // maxCacheSize divided by the number of keys held now (maxCacheSize for
    // zero or one key), and dropped otherwise.
    void returnArray(const vd::ml::MultiArray& array);

    // For each (shape, type), replaces its list with min(5, maxCacheSize /
    // number of pairs) new zeroed arrays; a pair whose allocation fails is
    // skipped.
    void prewarm(const std::vector<std::pair<std::vector<std::int64_t>, vd::ml::DataType>>& shapes);

    // Drops every pooled array and every key (the per-key limit starts over
    // from maxCacheSize). Arrays handed out earlier stay their holders'.
    void clear();

private:
    std::mutex lock_;
    std::unordered_map<CacheKey, std::vector<vd::ml::MultiArray>, CacheKeyHash> cache_;
    std::size_t maxCacheSize_;
};

// The one process-wide cache.
MLArrayCache& sharedMLArrayCache();

}  // namespace vd::speech
