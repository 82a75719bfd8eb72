#include "speech/Shared/MLArrayCache.hpp"

#include <algorithm>
#include <functional>

#include "speech/Shared/ANEMemoryUtils.hpp"

namespace vd::speech {

std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& key) const noexcept {
    std::size_t h = std::hash<std::size_t>{}(key.shape.size());
    for (auto extent : key.shape) h = h * 1'000'003u ^ std::hash<std::int64_t>{}(extent);
    return h * 1'000'003u ^ std::hash<int>{}(static_cast<int>(key.dataType));
}

vd::ml::MultiArray MLArrayCache::getArray(const std::vector<std::int64_t>& shape, vd::ml::DataType dataType) {
    std::lock_guard guard(lock_);
    if (auto found = cache_.find(CacheKey{shape, dataType}); found != cache_.end() && !found->second.empty()) {
        auto array = std::move(found->second.back());
        found->second.pop_back();
        return array;
    }
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(const vd::ml::MultiArray& array) {
    std::lock_guard guard(lock_);
    CacheKey key{array.shape(), array.dataType()};
    const std::size_t keys = cache_.size();
    const std::size_t limit = keys <= 1 ? maxCacheSize_ : maxCacheSize_ / keys;
    auto found = cache_.find(key);
    const std::size_t current = found == cache_.end() ? 0 : found->second.size();
    if (current >= limit) return;  // dropped
    if (found == cache_.end()) {
        cache_.emplace(std::move(key), std::vector<vd::ml::MultiArray>{array});
    } else {
        found->second.push_back(array);
    }
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<std::int64_t>, vd::ml::DataType>>& shapes) {
    if (shapes.empty()) return;
    const std::size_t per = std::min<std::size_t>(5, maxCacheSize_ / shapes.size());
    std::lock_guard guard(lock_);
    for (const auto& [shape, dataType] : shapes) {
        std::vector<vd::ml::MultiArray> arrays;
        try {
            for (std::size_t i = 0; i < per; ++i)
                arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
        } catch (...) {
            continue;  // this shape stays as it was
        }
        cache_[CacheKey{shape, dataType}] = std::move(arrays);
    }
}

void MLArrayCache::clear() {
    std::lock_guard guard(lock_);
    cache_.clear();
}

MLArrayCache& sharedMLArrayCache() {
    static MLArrayCache* cache = new MLArrayCache(100);
    return *cache;
}

}  // namespace vd::speech
