#pragma once

// Zero-filled state arrays of a cache-aware streaming encoder (channel
// cache, time cache, cache length), and reading the updated caches back
// out of an encoder's output. Stateless.

#include "platform/ml/DataType.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/MultiArray.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vd::speech {

class EncoderCacheManager {
public:
    struct CacheConfig {
        std::vector<std::int64_t> channelShape;
        std::vector<std::int64_t> timeShape;
        std::vector<std::int64_t> lenShape;

        CacheConfig(std::vector<std::int64_t> channelShape, std::vector<std::int64_t> timeShape,
                    std::vector<std::int64_t> lenShape)
            : channelShape(std::move(channelShape)), timeShape(std::move(timeShape)), lenShape(std::move(lenShape)) {}
    };

    struct Caches {
        vd::ml::MultiArray channel;
        vd::ml::MultiArray time;
        vd::ml::MultiArray len;
    };

    struct ExtractedCaches {
        std::optional<vd::ml::MultiArray> channel;
        std::optional<vd::ml::MultiArray> time;
        std::optional<vd::ml::MultiArray> len;
    };

    static vd::ml::MultiArray createZeroArray(const std::vector<std::int64_t>& shape, vd::ml::DataType dataType);
    // Channel and time caches float32, the length int32; all zero.
    static Caches createInitialCaches(const CacheConfig& config);
    // Each cache is the named output's array, or nothing when that output is
    // missing or no array. Never throws.
    static ExtractedCaches extractCachesFromOutput(const vd::ml::FeatureProvider& output, const std::string& channelKey,
                                                   const std::string& timeKey, const std::string& lenKey) noexcept;
};

}  // namespace vd::speech
