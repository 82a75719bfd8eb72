/*
 * Builds the all-zero caches a stream starts from and, after an encoder call, picks the updated
 * ones out of its output by name. A caller makes the first set with createInitialCaches, then
 * passes each step's extracted arrays to the next call.
 */
#include "speech/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"

#include "speech/Shared/MLMultiArrayExtensions.hpp"

namespace vd::speech {

vd::ml::MultiArray EncoderCacheManager::createZeroArray(const std::vector<std::int64_t>& shape,
                                                        vd::ml::DataType dataType) {
    vd::ml::MultiArray array(shape, dataType);
    vd::ml::fill(array, 0);
    return array;
}

EncoderCacheManager::Caches EncoderCacheManager::createInitialCaches(const CacheConfig& config) {
    auto channel = createZeroArray(config.channelShape, vd::ml::DataType::float32);
    auto time = createZeroArray(config.timeShape, vd::ml::DataType::float32);
    auto len = createZeroArray(config.lenShape, vd::ml::DataType::int32);
    return Caches{std::move(channel), std::move(time), std::move(len)};
}

EncoderCacheManager::ExtractedCaches EncoderCacheManager::extractCachesFromOutput(const vd::ml::FeatureProvider& output,
                                                                                  const std::string& channelKey,
                                                                                  const std::string& timeKey,
                                                                                  const std::string& lenKey) noexcept {
    // Each key is read on its own, so one missing output leaves the other two usable, and the
    // caller has to test all three.
    const auto read = [&](const std::string& key) -> std::optional<vd::ml::MultiArray> {
        // An exception leaving this lambda would end the program, because the enclosing function
        // is noexcept; a failed read therefore becomes an empty optional.
        try {
            const auto value = output.featureValue(key);
            if (!value) return std::nullopt;
            return value->multiArrayValue();
        } catch (...) {
            return std::nullopt;
        }
    };
    return ExtractedCaches{read(channelKey), read(timeKey), read(lenKey)};
}

}  // namespace vd::speech
