#pragma once

// A model answering through a function, for tests that script a model's
// outputs. A stateful prediction runs the same function; its state, when
// the test gives a maker, holds named buffers (the float16 caches a decode
// model keeps) that the code under test reaches through
// vd::ml::stateBuffer.
//
// Header-only: the test executables that use it link the model layer.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelStateBuffers.hpp"

namespace vd::test {

class FunctionModel : public vd::ml::Model {
public:
    using Function = std::function<vd::ml::DictionaryFeatureProvider(const vd::ml::FeatureProvider&)>;

    class State : public vd::ml::BufferedModelState {
    public:
        std::vector<std::string> bufferNames() const override {
            std::vector<std::string> names;
            for (const auto& [name, buffer] : buffers) names.push_back(name);
            return names;
        }
        vd::ml::MultiArray buffer(const std::string& name) override {
            const auto it = buffers.find(name);
            if (it == buffers.end())
                throw vd::ml::ModelError(vd::ml::ModelErrorCode::missingInput, "no buffer " + name);
            return it->second;
        }
        std::map<std::string, vd::ml::MultiArray> buffers;
    };

    explicit FunctionModel(Function function, std::function<std::shared_ptr<State>()> makeState = {})
        : function_(std::move(function)), makeState_(std::move(makeState)) {}

    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& = {}) override {
        ++calls;
        return function_(inputs);
    }
    std::shared_ptr<vd::ml::ModelState> makeState() override {
        if (!makeState_) return vd::ml::Model::makeState();
        lastState = makeState_();
        return lastState;
    }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs, vd::ml::ModelState&,
                                              const vd::ml::PredictionOptions& options = {}) override {
        return predict(inputs, options);
    }

    int calls = 0;
    std::shared_ptr<State> lastState;

private:
    Function function_;
    std::function<std::shared_ptr<State>()> makeState_;
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

// INPUTS' array NAME.
inline vd::ml::MultiArray input(const vd::ml::FeatureProvider& inputs, const std::string& name) {
    return *inputs.featureValue(name)->multiArrayValue();
}

// A float32 array of SHAPE holding VALUES (zeros after them).
inline vd::ml::MultiArray floats(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    vd::ml::MultiArray array(std::move(shape), vd::ml::DataType::float32);
    std::copy(values.begin(), values.end(), array.dataAs<float>());
    return array;
}

// A one-element int32 array holding VALUE (a length, a position).
inline vd::ml::MultiArray int32One(std::int64_t value) {
    vd::ml::MultiArray array({1}, vd::ml::DataType::int32);
    array.dataAs<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

}  // namespace vd::test
