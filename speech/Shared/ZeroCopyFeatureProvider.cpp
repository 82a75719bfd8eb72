/*
 * Presents a map of named values as a model's input. Both classes answer queries through the same
 * two helpers, so they behave alike. The chain functions take one output of a provider and offer
 * it under another name, so that one model's result can feed the next.
 */
#include "speech/Shared/ZeroCopyFeatureProvider.hpp"

#include <algorithm>

namespace vd::speech {
namespace {

std::set<std::string> keys(const std::map<std::string, vd::ml::FeatureValue>& features) {
    std::set<std::string> out;
    for (const auto& entry : features) out.insert(entry.first);
    return out;
}

// An unknown name gives nothing, which is how chain learns of a missing output when its source is
// one of these providers.
std::optional<vd::ml::FeatureValue> lookup(const std::map<std::string, vd::ml::FeatureValue>& features,
                                           const std::string& name) {
    auto found = features.find(name);
    if (found == features.end()) return std::nullopt;
    return found->second;
}

}  // namespace

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const { return keys(features_); }

std::optional<vd::ml::FeatureValue> ZeroCopyFeatureProvider::featureValue(const std::string& name) const {
    return lookup(features_, name);
}

std::optional<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const vd::ml::FeatureProvider& from,
                                                                      const std::string& outputName,
                                                                      const std::string& to) {
    auto value = from.featureValue(outputName);
    if (!value) return std::nullopt;
    return ZeroCopyFeatureProvider({{to, std::move(*value)}});
}

std::set<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const { return keys(features_); }

std::optional<vd::ml::FeatureValue> ZeroCopyDiarizerFeatureProvider::featureValue(const std::string& name) const {
    return lookup(features_, name);
}

std::optional<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const vd::ml::FeatureProvider& from, const std::string& outputName, const std::string& to,
    std::map<std::string, vd::ml::FeatureValue> additionalFeatures) {
    auto value = from.featureValue(outputName);
    if (!value) return std::nullopt;
    // The chained value wins: if additionalFeatures already has an entry called `to`, it is
    // replaced, where a plain insert would keep the old one.
    additionalFeatures.insert_or_assign(to, std::move(*value));
    return ZeroCopyDiarizerFeatureProvider(std::move(additionalFeatures));
}

std::vector<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<vd::ml::MultiArray>& waveforms, const std::vector<vd::ml::MultiArray>& masks) {
    std::vector<ZeroCopyDiarizerFeatureProvider> out;
    // Three waveforms and two masks give two providers, and the third waveform is left out. If
    // either list is empty, so is the result.
    const std::size_t n = std::min(waveforms.size(), masks.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Waveform and mask are paired by position, so both lists must be in the same order.
        out.emplace_back(std::map<std::string, vd::ml::FeatureValue>{{"waveform", waveforms[i]}, {"mask", masks[i]}});
    }
    return out;
}

}  // namespace vd::speech
