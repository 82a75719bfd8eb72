#pragma once

// A model that runs another (states included) and records its calls: how
// many there were and the shape of every input of each, and on request the
// numbers of its outputs, which keptOutputsAgree compares with another
// recording's. A hook may run before each call, to hold it (a test of what
// waits for a running call) or to fail it.
//
// Header-only: the test executables that use it link the model layer and
// GoogleTest.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/Model.hpp"

#include <gtest/gtest.h>

namespace vd::test {

class RecordingModel : public vd::ml::Model {
public:
    using Shapes = std::map<std::string, std::vector<std::int64_t>>;
    // A call's outputs: each multi-array's numbers, by name.
    using Outputs = std::map<std::string, std::vector<double>>;

    explicit RecordingModel(std::shared_ptr<vd::ml::Model> inner) : inner_(std::move(inner)) {}

    const vd::ml::ModelDescription& description() const override { return inner_->description(); }
    const vd::ml::ModelConfiguration& configuration() const override { return inner_->configuration(); }

    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& options = {}) override {
        before(inputs);
        return kept(inner_->predict(inputs, options));
    }
    std::shared_ptr<vd::ml::ModelState> makeState() override { return inner_->makeState(); }
    std::shared_ptr<vd::ml::ModelState> makeState(std::int64_t flexibleExtent) override {
        return inner_->makeState(flexibleExtent);
    }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs, vd::ml::ModelState& state,
                                              const vd::ml::PredictionOptions& options = {}) override {
        before(inputs);
        return kept(inner_->predict(inputs, state, options));
    }

    // Keeps a copy of the numbers of every multi-array output of every
    // later call, or only of those NAMES names.
    void keepOutputs(std::set<std::string> names = {}) {
        std::lock_guard guard(lock_);
        keeping_ = true;
        kept_ = std::move(names);
    }
    std::vector<Outputs> keptOutputs() const {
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
    bool keeping_ = false;
    std::set<std::string> kept_;
    std::vector<Outputs> keptOutputs_;

    void before(const vd::ml::FeatureProvider& inputs) {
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
    }

    vd::ml::DictionaryFeatureProvider kept(vd::ml::DictionaryFeatureProvider outputs) {
        std::lock_guard guard(lock_);
        if (!keeping_) return outputs;
        Outputs numbers;
        for (const auto& name : outputs.featureNames()) {
            if (!kept_.empty() && !kept_.contains(name)) continue;
            if (const auto array = outputs.multiArray(name)) {
                auto& values = numbers[name];
                values.resize(static_cast<std::size_t>(array->count()));
                for (std::int64_t i = 0; i < array->count(); ++i) values[static_cast<std::size_t>(i)] = array->get(i);
            }
        }
        keptOutputs_.push_back(std::move(numbers));
        return outputs;
    }
};

// Whether the outputs PROGRAM kept agree with those REFERENCE kept: as many
// calls, the same outputs in each, every number within TOLERANCE x (1 +
// |the reference's|). The first that differs is named (WHAT, the call, the
// output, the element).
inline ::testing::AssertionResult keptOutputsAgree(const RecordingModel& reference, const RecordingModel& program,
                                                   double tolerance, const std::string& what = "outputs") {
    const auto theirs = reference.keptOutputs(), ours = program.keptOutputs();
    if (theirs.empty()) return ::testing::AssertionFailure() << what << ": the reference kept no call";
    if (ours.size() != theirs.size())
        return ::testing::AssertionFailure() << what << ": " << ours.size() << " calls against " << theirs.size();
    for (std::size_t call = 0; call < theirs.size(); ++call) {
        for (const auto& [name, values] : theirs[call]) {
            const auto found = ours[call].find(name);
            if (found == ours[call].end())
                return ::testing::AssertionFailure() << what << ", call " << call << ": no output " << name;
            if (found->second.size() != values.size())
                return ::testing::AssertionFailure() << what << ", call " << call << ", output " << name << ": "
                                                     << found->second.size() << " numbers against " << values.size();
            for (std::size_t i = 0; i < values.size(); ++i) {
                const double got = found->second[i], want = values[i];
                // The same infinity, or both not a number, agree.
                if (got == want || (std::isnan(got) && std::isnan(want))) continue;
                if (!(std::fabs(got - want) <= tolerance * (1 + std::fabs(want))))
                    return ::testing::AssertionFailure() << what << ", call " << call << ", output " << name
                                                         << ", element " << i << ": " << got << " against " << want;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Whether PROGRAM gives what REFERENCE gives for INPUTS: every multi-array
// output, number by number, as keptOutputsAgree compares them.
inline ::testing::AssertionResult predictionsAgree(std::shared_ptr<vd::ml::Model> reference,
                                                   std::shared_ptr<vd::ml::Model> program,
                                                   const vd::ml::FeatureProvider& inputs, double tolerance,
                                                   const std::string& what = "outputs") {
    RecordingModel theirs(std::move(reference)), ours(std::move(program));
    theirs.keepOutputs();
    ours.keepOutputs();
    theirs.predict(inputs);
    ours.predict(inputs);
    return keptOutputsAgree(theirs, ours, tolerance, what);
}

}  // namespace vd::test
