#include "speech/Shared/MLMultiArrayExtensions.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vd::speech {

std::string shapeDescription(const std::vector<std::int64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

void resetData(vd::ml::MultiArray& array, double value) {
    const std::int64_t count = array.count();
    if (count <= 0) return;
    if (array.isContiguous()) {
        void* data = array.data();
        const auto n = static_cast<std::size_t>(count);
        if (value == 0.0) {
            std::memset(data, 0, n * vd::ml::elementSize(array.dataType()));
            return;
        }
        switch (array.dataType()) {
            case vd::ml::DataType::int32:
                std::fill_n(static_cast<std::int32_t*>(data), n, static_cast<std::int32_t>(value));
                return;
            case vd::ml::DataType::float64: std::fill_n(static_cast<double*>(data), n, value); return;
            case vd::ml::DataType::float32:
                std::fill_n(static_cast<float*>(data), n, static_cast<float>(value));
                return;
            case vd::ml::DataType::float16: break;
        }
    }
    for (std::int64_t i = 0; i < count; ++i) array.set(i, value);
}

void copyData(vd::ml::MultiArray& destination, const vd::ml::MultiArray& source) {
    const std::int64_t count = destination.count();
    if (source.count() < count) throw std::invalid_argument("copyData: the source holds fewer elements");
    if (source.dataType() == destination.dataType() && source.shape() == destination.shape() &&
        source.strides() == destination.strides() && destination.isContiguous()) {
        std::memmove(destination.data(), source.data(),
                     static_cast<std::size_t>(count) * vd::ml::elementSize(destination.dataType()));
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) destination.set(i, source.get(i));
}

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
