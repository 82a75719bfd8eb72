#pragma once

#include "platform/ml/MultiArray.hpp"

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

namespace vd::ml {

enum class FeatureType {
    multiArray,
    int64,
    double_,
    string,
};

// One named input or output of a model: a multi-array or a scalar.
// Holding a multi-array holds its handle (no copy of the numbers).
class FeatureValue {
public:
    FeatureValue(MultiArray array) : value_(std::move(array)) {}
    FeatureValue(std::int64_t value) : value_(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, std::int64_t>) FeatureValue(T value)
        : value_(static_cast<std::int64_t>(value)) {}
    FeatureValue(double value) : value_(value) {}
    FeatureValue(std::string value) : value_(std::move(value)) {}
    FeatureValue(const char* value) : value_(std::string(value)) {}

    FeatureType type() const noexcept { return static_cast<FeatureType>(value_.index()); }
    bool isMultiArray() const noexcept { return type() == FeatureType::multiArray; }

    // Each accessor gives nothing when the value is of another type.
    std::optional<MultiArray> multiArrayValue() const;
    std::optional<std::int64_t> int64Value() const;
    std::optional<double> doubleValue() const;
    std::optional<std::string> stringValue() const;

private:
    std::variant<MultiArray, std::int64_t, double, std::string> value_;
};

// Anything that hands named features to a model, or receives them from one.
class FeatureProvider {
public:
    virtual ~FeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    virtual std::optional<FeatureValue> featureValue(const std::string& name) const = 0;
};

// A provider backed by a map from name to value.
class DictionaryFeatureProvider : public FeatureProvider {
public:
    DictionaryFeatureProvider() = default;
    explicit DictionaryFeatureProvider(std::map<std::string, FeatureValue> features);
    // A later entry of the same name replaces an earlier one.
    DictionaryFeatureProvider(std::initializer_list<std::pair<const std::string, FeatureValue>> features);

    std::set<std::string> featureNames() const override;
    std::optional<FeatureValue> featureValue(const std::string& name) const override;

    // The multi-array of a feature, or nothing when it is absent or not an
    // array.
    std::optional<MultiArray> multiArray(const std::string& name) const;

    bool contains(const std::string& name) const { return features_.contains(name); }
    std::size_t size() const noexcept { return features_.size(); }
    void set(const std::string& name, FeatureValue value);
    void erase(const std::string& name) { features_.erase(name); }
    const std::map<std::string, FeatureValue>& features() const noexcept { return features_; }

private:
    std::map<std::string, FeatureValue> features_;
};

}  // namespace vd::ml
