#include "speech/Shared/MLMultiArrayExtensions.hpp"

namespace vd::speech {

void prefetchToNeuralEngine(const vd::ml::MultiArray& array) {
    const std::int64_t count = array.count();
    if (count < 1) return;
    volatile double sink = array.get(0) + array.get(count - 1);
    (void)sink;
}

vd::ml::DictionaryFeatureProvider compatPrediction(vd::ml::Model& model, const vd::ml::FeatureProvider& inputs,
                                                   const vd::ml::PredictionOptions& options) {
    return model.predict(inputs, options);
}

}  // namespace vd::speech
