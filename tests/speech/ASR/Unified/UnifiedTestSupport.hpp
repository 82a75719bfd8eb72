#pragma once

// Scripted unified model sets. The encoder writes each output frame's local
// index into row 0 and the window's ordinal (its call count) into row 1; the
// prediction network reports the token it was fed; the joint answers from a
// script of (window, frame) -> token, emitting the token once (it answers
// the blank when the token was just fed). The loader hands these models out
// by file name and records the configurations asked for; the encoder can be
// made to fail at a given window.

#include "speech/ASR/Parakeet/Unified/UnifiedModelLoading.hpp"
#include "tests/speech/ASR/Streaming/ScriptedModel.hpp"
#include "tests/support/TempHome.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace vd::speech::test {

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;

struct FakeUnifiedModels {
    std::int64_t blank = 1024;
    std::map<std::pair<int, int>, int> script;  // (window, local frame) -> token
    float prob = 0.5f;
    bool withProb = true;
    bool encoderOmitsLength = false;
    int encoderFailsAtWindow = -1;  // that window's encoder run throws
    int windows = 0;
    std::map<std::string, vd::ml::ModelConfiguration> configurations;
    std::vector<int> validFrames;

    std::shared_ptr<ScriptedModel> encoder = std::make_shared<ScriptedModel>([this](const vd::ml::FeatureProvider& in) {
        if (windows == encoderFailsAtWindow) throw std::runtime_error("the encoder failed");
        const auto mel = arrayOf(in, "mel");
        const std::int64_t frames = (mel.shape()[2] + 7) / 8;
        const auto length = static_cast<std::int64_t>(arrayOf(in, "mel_length").get(0)) / 8;
        MultiArray out({1, 3, frames}, DataType::float32);
        for (std::int64_t t = 0; t < frames; ++t) {
            out.set({0, 0, t}, static_cast<double>(t));
            out.set({0, 1, t}, windows);
        }
        ++windows;
        validFrames.push_back(static_cast<int>(length));
        DictionaryFeatureProvider result{{"encoder", out}};
        if (!encoderOmitsLength) result.set("encoder_length", int32Array({1}, static_cast<std::int32_t>(length)));
        return result;
    });
    std::shared_ptr<ScriptedModel> decoder = std::make_shared<ScriptedModel>([](const vd::ml::FeatureProvider& in) {
        const auto h = arrayOf(in, "h_in");
        return DictionaryFeatureProvider{
            {"decoder", floatArray({1, 1, 1}, static_cast<float>(arrayOf(in, "targets").get(0)))},
            {"h_out", floatArray(h.shape(), 0)},
            {"c_out", floatArray(h.shape(), 0)}};
    });
    std::shared_ptr<ScriptedModel> joint = std::make_shared<ScriptedModel>([this](const vd::ml::FeatureProvider& in) {
        const auto step = arrayOf(in, "encoder_step");
        const int frame = static_cast<int>(step.get(0));
        const int window = static_cast<int>(step.get(1));
        const int last = static_cast<int>(arrayOf(in, "decoder_step").get(0));
        int token = static_cast<int>(blank);
        if (const auto it = script.find({window, frame}); it != script.end() && it->second != last) token = it->second;
        DictionaryFeatureProvider result{{"token_id", int32Array({1}, token)}};
        if (withProb) result.set("token_prob", floatArray({1}, prob));
        return result;
    });

    // Installs the loader; removed again on destruction.
    void install() {
        unified::setModelLoaderForTesting(
            [this](const std::filesystem::path& folder, const vd::ml::ModelConfiguration& configuration) {
                const std::string name = folder.filename().string();
                configurations[name] = configuration;
                if (name.find("_encoder") != std::string::npos) return std::shared_ptr<vd::ml::Model>(encoder);
                if (name.find("_decoder") != std::string::npos) return std::shared_ptr<vd::ml::Model>(decoder);
                if (name.find("_joint") != std::string::npos) return std::shared_ptr<vd::ml::Model>(joint);
                throw std::runtime_error("no such model " + name);
            });
    }
    ~FakeUnifiedModels() { unified::setModelLoaderForTesting({}); }
};

// "▁hello" 0, "▁world" 1, "!" 2, "▁again" 3, "▁big" 4, "ger" 5.
inline void writeTestVocab(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "vocab.json")
        << R"({"0": "▁hello", "1": "▁world", "2": "!", "3": "▁again", "4": "▁big", "5": "ger"})";
}

}  // namespace vd::speech::test
