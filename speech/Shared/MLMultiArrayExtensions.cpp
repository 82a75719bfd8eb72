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

namespace {

// Element (0, a, b) of a rank-3 SOURCE for a = 0 … COUNT-1 along AXIS (1:
// a walks the middle axis at fixed b = AT; 2: it walks the last axis at
// fixed middle index AT), into DESTINATION's first COUNT elements.
void copyLine(vd::ml::MultiArray& destination, const vd::ml::MultiArray& source, std::int64_t at, int axis,
              std::int64_t count) {
    using vd::ml::DataType;
    const auto& strides = source.strides();
    const std::int64_t first = axis == 1 ? at * strides[2] : at * strides[1];
    const std::int64_t step = axis == 1 ? strides[1] : strides[2];
    if (destination.dataType() == DataType::float32 && destination.isContiguous()) {
        float* dst = destination.dataAs<float>();
        if (source.dataType() == DataType::float32) {
            const float* src = source.dataAs<const float>() + first;
            for (std::int64_t i = 0; i < count; ++i) dst[i] = src[i * step];
            return;
        }
        if (source.dataType() == DataType::float16) {
            const auto* src = source.dataAs<const std::uint16_t>() + first;
            for (std::int64_t i = 0; i < count; ++i) dst[i] = vd::ml::halfToFloat(src[i * step]);
            return;
        }
    }
    for (std::int64_t i = 0; i < count; ++i) {
        destination.set(i, axis == 1 ? source.get({0, i, at}) : source.get({0, at, i}));
    }
}

// The extent copied out of SOURCE for frame T along AXIS's partner, after
// the checks every frame copy makes.
std::int64_t checkedLine(const vd::ml::MultiArray& source, std::int64_t t, int frameAxis) {
    const auto& shape = source.shape();
    if (shape.size() != 3 || shape[0] < 1 || t < 0 || t >= shape[frameAxis]) {
        throw std::out_of_range("no frame " + std::to_string(t) + " in an array of shape " +
                                vd::ml::shapeDescription(shape));
    }
    return shape[frameAxis == 2 ? 1 : 2];
}

void requireRoom(const vd::ml::MultiArray& destination, std::int64_t count, const vd::ml::MultiArray& source) {
    if (destination.count() < count) {
        throw std::out_of_range("a step buffer of shape " + vd::ml::shapeDescription(destination.shape()) +
                                " cannot take a frame of " + vd::ml::shapeDescription(source.shape()));
    }
}

}  // namespace

vd::ml::MultiArray frameStep(const vd::ml::MultiArray& source, std::int64_t t) {
    const std::int64_t depth = checkedLine(source, t, 2);
    vd::ml::MultiArray out({1, depth, 1}, vd::ml::DataType::float32);
    copyLine(out, source, t, 1, depth);
    return out;
}

void fillFrameStep(vd::ml::MultiArray& destination, const vd::ml::MultiArray& source, std::int64_t t) {
    const std::int64_t depth = checkedLine(source, t, 2);
    requireRoom(destination, depth, source);
    copyLine(destination, source, t, 1, depth);
}

vd::ml::MultiArray frameRow(const vd::ml::MultiArray& source, std::int64_t t) {
    const std::int64_t width = checkedLine(source, t, 1);
    vd::ml::MultiArray out({1, 1, width}, vd::ml::DataType::float32);
    copyLine(out, source, t, 2, width);
    return out;
}

void fillFrameRow(vd::ml::MultiArray& destination, const vd::ml::MultiArray& source, std::int64_t t) {
    const std::int64_t width = checkedLine(source, t, 1);
    requireRoom(destination, width, source);
    copyLine(destination, source, t, 2, width);
}

vd::ml::MultiArray filledInt32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    vd::ml::MultiArray array(std::move(shape), vd::ml::DataType::int32);
    vd::ml::fill(array, value);
    return array;
}

vd::ml::MultiArray int32Scalar(std::int64_t value) {
    vd::ml::MultiArray array({1}, vd::ml::DataType::int32);
    array.dataAs<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

}  // namespace vd::speech
