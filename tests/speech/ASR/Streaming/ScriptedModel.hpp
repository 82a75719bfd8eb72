/*
 * Provides a scripted model and small array helpers for decoder tests. Each prediction is counted,
 * its inputs are recorded, and only then does the supplied function produce the outputs, so a test
 * can steer the answers and afterwards inspect what was fed in.
 */
#pragma once

// A model stand-in whose prediction is a test-supplied function; it counts
// and records its calls.

#include "platform/ml/Model.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vd::speech::test {

class ScriptedModel : public vd::ml::Model {
public:
    using Predict = std::function<vd::ml::DictionaryFeatureProvider(const vd::ml::FeatureProvider&)>;

    explicit ScriptedModel(Predict predict, vd::ml::ModelConfiguration configuration = {})
        : predict_(std::move(predict)), configuration_(configuration) {}

    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& = {}) override {
        // Counted before the function runs, so the function sees its own call number starting at
        // 1, and a call that throws is still counted and recorded.
        ++calls;
        // Builds a separate provider by name, so the record stays usable after the caller's own
        // provider is gone; names without a value are left out.
        std::map<std::string, vd::ml::FeatureValue> copy;
        for (const auto& name : inputs.featureNames()) {
            if (auto value = inputs.featureValue(name)) copy.emplace(name, *value);
        }
        inputsSeen.emplace_back(std::move(copy));
        return predict_(inputs);
    }

    int calls = 0;
    std::vector<vd::ml::DictionaryFeatureProvider> inputsSeen;

private:
    Predict predict_;
    // Stays default-constructed: the script's real input and output names are not described here.
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

// The feature must exist and hold an array, since both results are dereferenced unchecked.
inline vd::ml::MultiArray arrayOf(const vd::ml::FeatureProvider& provider, const std::string& name) {
    return *provider.featureValue(name)->multiArrayValue();
}

// Fills every element through the flat index, whatever the shape.
inline vd::ml::MultiArray int32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    vd::ml::MultiArray array(std::move(shape), vd::ml::DataType::int32);
    for (std::int64_t i = 0; i < array.count(); ++i) array.set(i, value);
    return array;
}

inline vd::ml::MultiArray floatArray(std::vector<std::int64_t> shape, float value) {
    vd::ml::MultiArray array(std::move(shape), vd::ml::DataType::float32);
    for (std::int64_t i = 0; i < array.count(); ++i) array.set(i, value);
    return array;
}

}  // namespace vd::speech::test
