#pragma once

// Which outputs of a PocketTTS step model carry each layer's updated cache
// and position counter, the transformer vector and the end-of-speech logit.
// The exported models give their cache outputs generated names, so they are
// found by their declared shapes and ordered by the numbers in their names;
// the accelerator variants have fixed names built from the layer count.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/Model.hpp"

namespace vd::speech {

struct PocketTtsLayerKeys {
    enum class ModelKind { cond, flowLM };

    class DiscoveryError : public std::runtime_error {
    public:
        enum class Code { shapeMismatch, positionMismatch, missingFlowLMOutputs };
        static DiscoveryError shapeMismatch(const std::string& modelName, std::int64_t expectedLayers,
                                            std::int64_t actualCaches);
        static DiscoveryError positionMismatch(const std::string& modelName, std::int64_t cacheCount,
                                               std::int64_t positionCount);
        static DiscoveryError missingFlowLMOutputs(const std::string& modelName, bool hasTransformer, bool hasEos);
        Code code() const noexcept { return code_; }

    private:
        DiscoveryError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
        Code code_;
    };

    std::vector<std::string> cacheKeys;                  // one per layer, in layer order
    std::optional<std::vector<std::string>> vCacheKeys;  // split key/value layout only
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;
    std::optional<std::string> eosLogit;

    bool operator==(const PocketTtsLayerKeys&) const = default;

    // The keys of MODEL found from its declared outputs: caches
    // [2, 1, 512, 16, 64], counters [1], transformer [1, 1, 1024] and
    // logit [1, 1, 1]. MODEL_NAME is used in messages only.
    static PocketTtsLayerKeys discover(const vd::ml::Model& model, ModelKind kind, std::int64_t expectedLayers,
                                       const std::string& modelName);
    static PocketTtsLayerKeys discover(const vd::ml::ModelDescription& description, ModelKind kind,
                                       std::int64_t expectedLayers, const std::string& modelName);
    // The fixed names of the accelerator variants: "new_k_cache<i>",
    // "new_v_cache<i>", "new_position<i>", and for the flow LM
    // "transformer_out" and "is_eos".
    static PocketTtsLayerKeys aneKeys(std::int64_t layers, ModelKind kind);
    // The decimal number at the end of NAME (its trailing run of numeric
    // characters); none when there is none or it does not read as a 64-bit
    // decimal.
    static std::optional<std::int64_t> trailingNumber(std::string_view name);
    // Orders NAMES by KEY (absent last), then by plain string order; stable.
    static void sortByKey(std::vector<std::string>& names, std::optional<std::int64_t> (*key)(std::string_view name));
};

}  // namespace vd::speech
