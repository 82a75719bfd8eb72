#pragma once

// A model that answers every prediction at once with the same outputs, for
// benchmarks that time the host work around models.

#include <utility>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"

namespace vd::test {

class InstantModel : public vd::ml::Model {
public:
    explicit InstantModel(vd::ml::DictionaryFeatureProvider outputs) : outputs_(std::move(outputs)) {}
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&,
                                              const vd::ml::PredictionOptions&) override {
        return outputs_;
    }

private:
    vd::ml::DictionaryFeatureProvider outputs_;
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

}  // namespace vd::test
