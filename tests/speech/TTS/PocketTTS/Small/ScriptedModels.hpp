#pragma once

// Scripted stand-ins for a small pack's models, for the engine's and the
// session's rules: a state whose buffers the test lays out, functions that
// record their inputs and answer from a script, and a pack held in memory.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ml/ModelStateBuffers.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallEngine.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/PocketTtsTestSupport.hpp"
#include "tests/speech/TTS/PocketTTS/Small/SmallPack.hpp"

namespace vd::test::small {

using FakeState = vd::test::pocket::BufferedTestState;

// One call's inputs, by name.
using Inputs = std::map<std::string, vd::ml::MultiArray>;

class ScriptedModel : public vd::ml::Model {
public:
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    std::function<vd::ml::DictionaryFeatureProvider(const Inputs&)> answer;
    vd::ml::ModelDescription desc;
    vd::ml::ModelConfiguration config;

    std::vector<Inputs> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    const vd::ml::ModelDescription& description() const override { return desc; }
    const vd::ml::ModelConfiguration& configuration() const override { return config; }
    std::shared_ptr<vd::ml::ModelState> makeState() override { return state; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions&) override {
        return record(inputs);
    }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs, vd::ml::ModelState&,
                                              const vd::ml::PredictionOptions&) override {
        return record(inputs);
    }

private:
    vd::ml::DictionaryFeatureProvider record(const vd::ml::FeatureProvider& inputs) {
        Inputs seen;
        for (const auto& name : inputs.featureNames())
            if (const auto value = inputs.featureValue(name); value && value->multiArrayValue())
                seen.emplace(name, *value->multiArrayValue());
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(seen);
        }
        return answer ? answer(seen) : vd::ml::DictionaryFeatureProvider{};
    }
    mutable std::mutex mutex_;
    std::vector<Inputs> calls_;
};

// [SHAPE] float32 of VALUES (zeros past them).
vd::ml::MultiArray floatArray(std::vector<std::int64_t> shape, const std::vector<float>& values,
                              vd::ml::DataType type = vd::ml::DataType::float32);
// The first COUNT values of ARRAY.
std::vector<float> valuesOf(const vd::ml::MultiArray& array, std::int64_t count = -1);

// The pack of G in memory (no files): arch and state as the writer makes
// them, seeded constants, the trained tokenizer.
std::shared_ptr<vd::speech::PocketTtsSmallConstants> memoryPack(const Geometry& g);

// Scripted functions over one fake state laid out for G: float16 k/v
// buffers [1, kvCacheLen, kvHeads, headDim], "mimi_ring" [capacity, dim].
// "generate_decode" answers, by default, a latent of sequence + noise, an
// end-of-speech logit of -10, audio whose first sample is the position and
// whose second the phase, and "conv_out" = conv + 1; "generate" the same
// without codec; "mimi_decoder" the codec part.
struct ScriptedPack {
    explicit ScriptedPack(const Geometry& g, vd::speech::PocketTtsSmallMimiPrecision precision =
                                                 vd::speech::PocketTtsSmallMimiPrecision::fp16Fused);
    Geometry geometry;
    std::shared_ptr<vd::speech::PocketTtsSmallConstants> constants;
    std::shared_ptr<ScriptedModel> prefill = std::make_shared<ScriptedModel>();
    std::shared_ptr<ScriptedModel> generate = std::make_shared<ScriptedModel>();
    std::shared_ptr<ScriptedModel> mimi = std::make_shared<ScriptedModel>();
    vd::speech::PocketTtsSmallModels models;
    std::shared_ptr<FakeState> state;
    // Set to make the logit of each generate call (its position in).
    std::function<float(float position)> eosLogit;

    std::unique_ptr<vd::speech::PocketTtsSmallEngine> engine() const {
        return std::make_unique<vd::speech::PocketTtsSmallEngine>(models, constants);
    }
};

}  // namespace vd::test::small
