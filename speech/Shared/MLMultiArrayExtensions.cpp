#include "speech/Shared/MLMultiArrayExtensions.hpp"

#include <stdexcept>
#include <string>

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

vd::ml::MultiArray frameStep(const vd::ml::MultiArray& source, std::int64_t t) {
    using vd::ml::DataType;
    const auto& shape = source.shape();
    if (shape.size() != 3 || shape[0] < 1 || t < 0 || t >= shape[2]) {
        throw std::out_of_range("no frame " + std::to_string(t) + " in an array of shape " +
                                vd::ml::shapeDescription(shape));
    }
    const std::int64_t depth = shape[1];
    vd::ml::MultiArray out({1, depth, 1}, DataType::float32);
    float* dst = out.dataAs<float>();
    const auto& strides = source.strides();
    if (source.dataType() == DataType::float32) {
        const float* src = source.dataAs<const float>();
        for (std::int64_t i = 0; i < depth; ++i) dst[i] = src[i * strides[1] + t * strides[2]];
    } else {
        for (std::int64_t i = 0; i < depth; ++i) dst[i] = static_cast<float>(source.get({0, i, t}));
    }
    return out;
}

vd::ml::MultiArray filledInt32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    vd::ml::MultiArray array(std::move(shape), vd::ml::DataType::int32);
    vd::ml::fill(array, value);
    return array;
}

}  // namespace vd::speech
