#pragma once

// A model that runs another and records its calls: how many there were and
// the shape of every input of each, and on request the numbers of one
// output of each. A hook may run before each call, to hold it (a test of
// what waits for a running call) or to fail it.
//
// Header-only: the test executables that use it link the model layer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/Model.hpp"

namespace vd::test {

class RecordingModel : public vd::ml::Model {
public:
    using Shapes = std::map<std::string, std::vector<std::int64_t>>;

    explicit RecordingModel(std::shared_ptr<vd::ml::Model> inner) : inner_(std::move(inner)) {}

    const vd::ml::ModelDescription& description() const override { return inner_->description(); }
    const vd::ml::ModelConfiguration& configuration() const override { return inner_->configuration(); }

    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& options = {}) override {
        std::function<void()> hook;
        {
            std::lock_guard guard(lock_);
            Shapes shapes;
            for (const auto& name : inputs.featureNames()) {
                if (const auto value = inputs.featureValue(name)) {
                    if (const auto array = value->multiArrayValue()) shapes[name] = array->shape();
                }
            }
            calls_.push_back(std::move(shapes));
            hook = beforeCall_;
        }
        if (hook) hook();
        auto outputs = inner_->predict(inputs, options);
        std::lock_guard guard(lock_);
        if (!kept_.empty()) {
            std::vector<double> numbers;
            if (const auto array = outputs.multiArray(kept_)) {
                numbers.resize(static_cast<std::size_t>(array->count()));
                for (std::int64_t i = 0; i < array->count(); ++i) numbers[static_cast<std::size_t>(i)] = array->get(i);
            }
            keptOutputs_.push_back(std::move(numbers));
        }
        return outputs;
    }

    // Keeps a copy of the numbers of the output NAME of every later call
    // (empty for a call without it).
    void keepOutput(std::string name) {
        std::lock_guard guard(lock_);
        kept_ = std::move(name);
    }
    std::vector<std::vector<double>> keptOutputs() const {
        std::lock_guard guard(lock_);
        return keptOutputs_;
    }

    // Runs before every later call, on the calling thread.
    void setBeforeCall(std::function<void()> hook) {
        std::lock_guard guard(lock_);
        beforeCall_ = std::move(hook);
    }
    std::size_t callCount() const {
        std::lock_guard guard(lock_);
        return calls_.size();
    }
    std::vector<Shapes> calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }

private:
    std::shared_ptr<vd::ml::Model> inner_;
    mutable std::mutex lock_;
    std::vector<Shapes> calls_;
    std::function<void()> beforeCall_;
    std::string kept_;
    std::vector<std::vector<double>> keptOutputs_;
};

}  // namespace vd::test
