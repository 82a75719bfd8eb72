/*
 * Typed reads of a model feature, and a provider that keeps features in a map ordered by name. A
 * value is a variant, and each accessor copies out its alternative or gives nothing. The provider
 * finds an entry by name first, and multiArray then passes it through the same typed read, so an
 * absent name and a value of another type look alike to its caller.
 */
#include "platform/ml/FeatureProvider.hpp"

namespace vd::ml {

std::optional<MultiArray> FeatureValue::multiArrayValue() const {
    if (const auto* array = std::get_if<MultiArray>(&value_)) return *array;
    return std::nullopt;
}

std::optional<std::int64_t> FeatureValue::int64Value() const {
    if (const auto* value = std::get_if<std::int64_t>(&value_)) return *value;
    return std::nullopt;
}

std::optional<double> FeatureValue::doubleValue() const {
    if (const auto* value = std::get_if<double>(&value_)) return *value;
    return std::nullopt;
}

std::optional<std::string> FeatureValue::stringValue() const {
    if (const auto* value = std::get_if<std::string>(&value_)) return *value;
    return std::nullopt;
}

DictionaryFeatureProvider::DictionaryFeatureProvider(std::map<std::string, FeatureValue> features)
    : features_(std::move(features)) {}

DictionaryFeatureProvider::DictionaryFeatureProvider(
    std::initializer_list<std::pair<const std::string, FeatureValue>> features) {
    // Assigning keeps the last of two entries with one name: {"a", 1}, {"a", 2} leaves 2. A plain
    // insert would keep the first.
    for (const auto& [name, value] : features) features_.insert_or_assign(name, value);
}

std::set<std::string> DictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& entry : features_) names.insert(entry.first);
    return names;
}

std::optional<FeatureValue> DictionaryFeatureProvider::featureValue(const std::string& name) const {
    const auto found = features_.find(name);
    if (found == features_.end()) return std::nullopt;
    return found->second;
}

std::optional<MultiArray> DictionaryFeatureProvider::multiArray(const std::string& name) const {
    const auto found = features_.find(name);
    if (found == features_.end()) return std::nullopt;
    return found->second.multiArrayValue();
}

void DictionaryFeatureProvider::set(const std::string& name, FeatureValue value) {
    // FeatureValue has no default constructor, so operator[] would not compile here.
    features_.insert_or_assign(name, std::move(value));
}

}  // namespace vd::ml
