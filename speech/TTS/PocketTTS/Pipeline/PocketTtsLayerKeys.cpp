/*
 * Builds the list of output names for one step model, either by searching its declared outputs or
 * by composing fixed names. The search sorts outputs into lists by exact shape, orders each list
 * by a number taken from the names so that the lists line up by layer, and then checks the counts
 * against the expected number of layers. Cache and position names carry that number in different
 * places, so each list has its own key function. A mismatch is thrown as a DiscoveryError, so a
 * caller gets a full set of keys or none. No state is kept between calls.
 */
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"

namespace vd::speech {
namespace {

using Shape = std::vector<std::int64_t>;

// The layer of a combined cache output "new_cache_<N>_…": the exporter
// numbers key and value halves, two per layer.
std::optional<std::int64_t> cacheLayerIndex(std::string_view name) {
    constexpr std::string_view prefix = "new_cache_";
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    const auto underscore = rest.find('_');
    // An empty number, as in "new_cache__x", is refused here, so from_chars below has at least one
    // character to read.
    if (underscore == std::string_view::npos || underscore == 0) return std::nullopt;
    std::int64_t n = 0;
    const auto digits = rest.substr(0, underscore);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole field must be a number: "new_cache_3a_x" parses as 3 but stops before the a, so it
    // has no index and sortByKey puts it last.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Numbering from 1, subtracting one before halving keeps both halves of a layer together: 1
    // and 2 give layer 0, 3 and 4 give layer 1, 11 and 12 give layer 5.
    return (n - 1) / 2;
}

}  // namespace

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::shapeMismatch(const std::string& modelName,
                                                                                     std::int64_t expectedLayers,
                                                                                     std::int64_t actualCaches) {
    return {Code::shapeMismatch, "PocketTTS layer-key discovery on " + modelName + ": expected " +
                                     std::to_string(expectedLayers) + " cache outputs, found " +
                                     std::to_string(actualCaches)};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::positionMismatch(const std::string& modelName,
                                                                                        std::int64_t cacheCount,
                                                                                        std::int64_t positionCount) {
    return {Code::positionMismatch, "PocketTTS layer-key discovery on " + modelName + ": " +
                                        std::to_string(cacheCount) + " cache outputs but " +
                                        std::to_string(positionCount) + " position outputs"};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::missingFlowLMOutputs(
    const std::string& modelName, bool hasTransformer, bool hasEos) {
    // The flags say what was found, so "transformer=true, eos=false" means that the eos output is
    // the missing one.
    return {Code::missingFlowLMOutputs,
            "PocketTTS " + modelName + " missing flowlm outputs (transformer=" + (hasTransformer ? "true" : "false") +
                ", eos=" + (hasEos ? "true" : "false") + ")"};
}

std::optional<std::int64_t> PocketTtsLayerKeys::trailingNumber(std::string_view name) {
    // Works on code points rather than bytes, so that a multi-byte digit is tested as one
    // character and not as stray bytes.
    const std::u32string scalars = vd::text::codePoints(name);
    std::size_t start = scalars.size();
    while (start > 0 && vd::unicode::isNumeric(scalars[start - 1])) --start;
    if (start == scalars.size()) return std::nullopt;
    std::string digits;
    for (std::size_t i = start; i < scalars.size(); ++i) {
        // Only ASCII digits read as a decimal; other scripts' digits do not.
        if (scalars[i] < U'0' || scalars[i] > U'9') return std::nullopt;
        digits += static_cast<char>(scalars[i]);
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars reports a number beyond the 64-bit range as an error, so an over-long run counts
    // as no number. Leading zeros do no harm: "x_007" gives 7.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

void PocketTtsLayerKeys::sortByKey(std::vector<std::string>& names,
                                   std::optional<std::int64_t> (*key)(std::string_view name)) {
    static constexpr auto kAbsent = std::numeric_limits<std::int64_t>::max();
    std::stable_sort(names.begin(), names.end(), [key](const std::string& a, const std::string& b) {
        // Keys are compared as numbers, so "p2" comes before "p10", which plain string order would
        // reverse. Names with equal keys or with none fall through to the string comparison, which
        // makes the result independent of the order in which the model lists its outputs.
        const auto ka = key(a).value_or(kAbsent), kb = key(b).value_or(kAbsent);
        if (ka != kb) return ka < kb;
        return a < b;
    });
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const vd::ml::Model& model, ModelKind kind, std::int64_t expectedLayers,
                                                const std::string& modelName) {
    return discover(model.description(), kind, expectedLayers, modelName);
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const vd::ml::ModelDescription& description, ModelKind kind,
                                                std::int64_t expectedLayers, const std::string& modelName) {
    // Shapes must match in full. An output that differs in a single dimension lands in none of the
    // lists and shows up as a wrong count below.
    static const Shape cacheShape = {2, 1, 512, 16, 64}, positionShape = {1}, transformerShape = {1, 1, 1024},
                       eosShape = {1, 1, 1};
    PocketTtsLayerKeys keys;
    for (const auto& output : description.outputs) {
        if (!output.shape) continue;
        const Shape& shape = *output.shape;
        if (shape == cacheShape) {
            keys.cacheKeys.push_back(output.name);
        } else if (shape == positionShape) {
            keys.positionKeys.push_back(output.name);
        } else if (shape == transformerShape) {
            keys.transformerOut = output.name;
        } else if (shape == eosShape) {
            keys.eosLogit = output.name;
        }
    }
    sortByKey(keys.cacheKeys, cacheLayerIndex);
    sortByKey(keys.positionKeys, trailingNumber);
    const auto caches = static_cast<std::int64_t>(keys.cacheKeys.size());
    const auto positions = static_cast<std::int64_t>(keys.positionKeys.size());
    if (caches != expectedLayers) throw DiscoveryError::shapeMismatch(modelName, expectedLayers, caches);
    // The cache count has just been found equal to expectedLayers, so passing expectedLayers as
    // the cache count keeps the message true. Swapping the two checks would break that.
    if (positions != expectedLayers) throw DiscoveryError::positionMismatch(modelName, expectedLayers, positions);
    if (kind == ModelKind::flowLM) {
        if (!keys.transformerOut || !keys.eosLogit) {
            throw DiscoveryError::missingFlowLMOutputs(modelName, keys.transformerOut.has_value(),
                                                       keys.eosLogit.has_value());
        }
    } else {
        // An output of a cond model may happen to have one of these shapes; clearing both fields
        // keeps it out of the keys.
        keys.transformerOut.reset();
        keys.eosLogit.reset();
    }
    return keys;
}

// Looks at no model, so the caller must pass the right layer count. Two layers give the suffixes 0
// and 1 in each list; zero layers give empty lists.
PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(std::int64_t layers, ModelKind kind) {
    PocketTtsLayerKeys keys;
    // Set even when there are no layers. discover leaves this field unset, so its presence tells
    // the split layout from the combined one.
    keys.vCacheKeys.emplace();
    for (std::int64_t i = 0; i < layers; ++i) {
        keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
        keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
        keys.positionKeys.push_back("new_position" + std::to_string(i));
    }
    if (kind == ModelKind::flowLM) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

}  // namespace vd::speech
