#pragma once

// Scripted stand-ins for the Parakeet models. The encoder writes each
// frame's index into row 0 of its output, the prediction network writes the
// token it was fed into element 0 of its projection, so the joint sees
// (frame, last token) and answers from a script.

#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vd::speech::test {

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::FeatureProvider;
using vd::ml::MultiArray;
using vd::ml::PredictionOptions;

// The vocabulary's word-start mark (U+2581) and the v3 models' blank id.
inline const std::string kMark = "\xE2\x96\x81";
inline constexpr int kBlank = 8192;

class FakeModel : public vd::ml::Model {
public:
    explicit FakeModel(std::vector<std::string> inputs = {}) {
        for (auto& n : inputs) description_.inputs.push_back({n, std::nullopt, std::nullopt});
    }
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    std::atomic<int> calls{0};
    // Whether calls and fed tokens are counted and kept; a benchmark turns
    // it off so that workers sharing one fake do not contend for its records.
    bool recording = true;

protected:
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

inline MultiArray input(const FeatureProvider& p, const std::string& name) {
    return *p.featureValue(name)->multiArrayValue();
}

// Preprocessor: mel [1, 1, frames] with frames = ceil(audio_length / 1280).
class FakePreprocessor : public FakeModel {
public:
    FakePreprocessor() : FakeModel({"audio_signal", "audio_length"}) {}
    DictionaryFeatureProvider predict(const FeatureProvider& in, const PredictionOptions&) override {
        ++calls;
        const auto length = static_cast<std::int64_t>(input(in, "audio_length").get(0));
        const std::int64_t frames = (length + 1279) / 1280;
        const MultiArray audio = input(in, "audio_signal");
        MultiArray mel({1, 1, 188}, DataType::float32);
        for (std::int64_t t = 0; t < 188 && t * 1280 < audio.count(); ++t) mel.set(t, audio.get(t * 1280));
        MultiArray melLength({1}, DataType::int32);
        melLength.set(0, static_cast<double>(frames));
        return DictionaryFeatureProvider{{"mel", mel}, {"mel_length", melLength}};
    }
};

// Encoder: [1, hidden, 188]; row 0 holds the mel marker, row 1 the frame.
class FakeEncoder : public FakeModel {
public:
    explicit FakeEncoder(int hidden = 1024) : FakeModel({"mel", "mel_length"}), hidden_(hidden) {}
    DictionaryFeatureProvider predict(const FeatureProvider& in, const PredictionOptions&) override {
        ++calls;
        MultiArray out({1, hidden_, 188}, DataType::float32);
        float* data = out.dataAs<float>();
        const MultiArray mel = input(in, "mel");
        for (int t = 0; t < 188; ++t) {
            data[t] = static_cast<float>(mel.get(t));
            data[188 + t] = static_cast<float>(t);
        }
        MultiArray length({1}, DataType::int32);
        length.set(0, input(in, "mel_length").get(0));
        return DictionaryFeatureProvider{{"encoder", out}, {"encoder_length", length}};
    }

private:
    int hidden_;
};

// Prediction network: projection [1, 640, 1] holding the fed token.
class FakeDecoder : public FakeModel {
public:
    DictionaryFeatureProvider predict(const FeatureProvider& in, const PredictionOptions&) override {
        const int token = static_cast<int>(input(in, "targets").get(0));
        if (recording) {
            ++calls;
            std::lock_guard lock(mutex);
            fed.push_back(token);
        }
        MultiArray projection({1, 640, 1}, DataType::float32);
        projection.set(0, token);
        return DictionaryFeatureProvider{
            {"decoder", projection}, {"h_out", input(in, "h_in")}, {"c_out", input(in, "c_in")}};
    }
    std::mutex mutex;
    std::vector<int> fed;
};

struct JointAnswer {
    int token;
    float probability = 0.9f;
    int durationBin = 1;
};

// Joint: answers script(frame, marker, lastFedToken), reading the frame from
// element 1 and the marker from element 0 of the encoder step.
class FakeJoint : public FakeModel {
public:
    using Script = std::function<JointAnswer(int frame, float marker, int lastToken)>;
    explicit FakeJoint(Script script, bool withDuration = true)
        : script_(std::move(script)), withDuration_(withDuration) {}
    DictionaryFeatureProvider predict(const FeatureProvider& in, const PredictionOptions&) override {
        const MultiArray step = input(in, "encoder_step");
        const float marker = static_cast<float>(step.get(0));
        const int frame = static_cast<int>(step.get(1));
        const int last = static_cast<int>(input(in, "decoder_step").get(0));
        if (recording) {
            ++calls;
            std::lock_guard lock(mutex);
            frames.push_back(frame);
        }
        const JointAnswer a = script_(frame, marker, last);
        MultiArray id({1, 1, 1}, DataType::int32);
        id.set(0, a.token);
        MultiArray prob({1, 1, 1}, DataType::float32);
        prob.set(0, a.probability);
        MultiArray duration({1, 1, 1}, DataType::int32);
        duration.set(0, a.durationBin);
        DictionaryFeatureProvider out{{"token_id", id}, {"token_prob", prob}};
        if (withDuration_) out.set("duration", duration);
        return out;
    }
    std::mutex mutex;
    std::vector<int> frames;

private:
    Script script_;
    bool withDuration_;
};

// A model set of the given version over the fakes; vocabulary "▁w<id>".
inline AsrModels fakeModels(AsrModelVersion version, FakeJoint::Script script, bool withDuration = true) {
    AsrModels models;
    models.preprocessor = std::make_shared<FakePreprocessor>();
    models.encoder = std::make_shared<FakeEncoder>(encoderHiddenSize(version));
    models.decoder = std::make_shared<FakeDecoder>();
    models.joint = std::make_shared<FakeJoint>(std::move(script), withDuration);
    models.version = version;
    for (int id = 0; id < 64; ++id) models.vocabulary[id] = "\xE2\x96\x81w" + std::to_string(id);
    return models;
}

// A joint that emits the marker written into the audio at a frame start.
inline FakeJoint::Script markerScriptFor(AsrModelVersion version) {
    const int blank = blankId(version);
    return [blank](int, float marker, int last) {
        const int token = static_cast<int>(marker + 0.5f);
        if (token > 0 && token != last) return JointAnswer{token, 0.95f, 1};
        return JointAnswer{blank, 0.9f, 1};
    };
}

inline JointAnswer markerScript(int frame, float marker, int last) {
    return markerScriptFor(AsrModelVersion::v3)(frame, marker, last);
}

inline std::vector<float> markedAudio(std::size_t samples, const std::vector<std::pair<int, int>>& frameTokens) {
    std::vector<float> audio(samples, 0.0f);
    for (auto [frame, token] : frameTokens) audio[static_cast<std::size_t>(frame) * 1280] = static_cast<float>(token);
    return audio;
}

}  // namespace vd::speech::test
