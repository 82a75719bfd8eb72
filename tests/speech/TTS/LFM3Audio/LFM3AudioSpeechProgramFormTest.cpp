// LFM3 speech output over the random-weight depth models of the published
// contract that the parity test exports with python3-torch and the tiny
// codec, written again as Core ML programs of the same weights: a fixed
// seed draws the same codes for every frame and gives the same audio in
// both forms.

#include "platform/ml/DataType.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioManager.hpp"
#include "speech/TTS/LFM3Audio/LFM3AudioSpeech.hpp"
#include "tests/speech/ASR/LFM3Audio/TinyParts.hpp"
#include "tests/speech/TTS/LFM3Audio/MatrixBackbone.hpp"
#include "tests/speech/TTS/LFM3Audio/TinySpeech.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/RecordingModel.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

struct Spoken {
    std::vector<std::vector<int>> frames;
    std::vector<float> samples;
};

Spoken speak(const fs::path& set, const fs::path& backbone) {
    auto models = LFM3AudioSpeechModels::load(set, std::nullopt, LFM3AudioComputeUnits::defaults());
    const auto runtime = LFM3AudioSpeechRuntime::make(std::move(models));
    LFM3AudioManager::Parts parts;
    parts.tokenizer = std::make_unique<LFM3AudioTokenizer>(test::writeByteTokenizer(set / "tokenizer.json"));
    parts.languageModel = std::make_unique<vd::test::lfm3::MatrixBackbone>(backbone);
    std::map<int, std::shared_ptr<vd::ml::Model>> encoders;
    for (const int n : {12, 96, 375}) encoders[n] = std::make_shared<test::QuietEncoder>(n);
    parts.encoder = std::make_unique<LFM3AudioCoreMLEncoder>(encoders);
    parts.includesSpeech = true;
    parts.speech = runtime;
    LFM3AudioManager manager(std::move(parts));
    Spoken out;
    out.samples = manager.synthesize("Parity.", LFM3AudioDadez::female, "English", 12345, 10).samples;
    for (const auto& frame : runtime->history.recent()) out.frames.emplace_back(frame.begin(), frame.end());
    return out;
}

// The depth decoder's FUNCTION in the set SET.
std::shared_ptr<vd::ml::Model> depthDecoder(const fs::path& set, const std::string& function) {
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = vd::ml::ComputeUnits::cpuOnly;
    configuration.functionName = function;
    return vd::ml::loadModel(set / "coreml/DepthDecoder-fp16.mlmodelc", configuration);
}

TEST(LFM3AudioSpeechProgramForm, BothFormsDrawTheSameCodesAndAudio) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3-torch is not installed";
    vd::test::TempDir dir;
    const fs::path torch = dir / "torch";
    vd::test::exportTorchFolders(vd::test::sourceRoot() / "tests/speech/TTS/LFM3Audio/lfm3_speech_parity.py", torch,
                                 nlohmann::json::object());
    test::writeTinyCodec(torch / "coreml/CodecDecoder-fp16.mlmodelc", {1, 4, 25}, true);
    test::tinyCodecHead(torch / "assets/codec_head.f32.bin");
    ASSERT_GE(vd::ml::test::writeProgramTwinSet(torch, dir / "program"), 2);
    const auto reference = speak(torch, torch);
    const auto program = speak(dir / "program", torch);
    ASSERT_GE(reference.frames.size(), 3u);
    EXPECT_EQ(program.frames, reference.frames);
    ASSERT_EQ(program.samples.size(), reference.samples.size());
    double peak = 0;
    for (const auto v : reference.samples) peak = std::max(peak, std::abs(static_cast<double>(v)));
    EXPECT_LT(vd::test::maxAbsDifference(program.samples, reference.samples), 1e-5 * std::max(1.0, peak));

    // The draws hide small errors of the logits (a Gumbel arg-max among
    // two thousand entries rarely turns on them): the depth decoder's two
    // functions agree on their own too.
    vd::ml::MultiArray hidden({1, 2048}, vd::ml::DataType::float16);
    for (std::int64_t i = 0; i < hidden.count(); ++i) hidden.set(i, std::sin(0.37 * static_cast<double>(i)));
    vd::ml::MultiArray slots({12, 1024}, vd::ml::DataType::float16);
    for (std::int64_t i = 0; i < slots.count(); ++i) slots.set(i, 0.8 * std::sin(0.011 * static_cast<double>(i)));
    // Half floats: within a few of their last places.
    for (const auto& [function, input] : {std::pair{"depth_in", vd::ml::DictionaryFeatureProvider{{"h", hidden}}},
                                          std::pair{"depth_pass", vd::ml::DictionaryFeatureProvider{{"slots", slots}}}})
        EXPECT_TRUE(vd::test::predictionsAgree(depthDecoder(torch, function), depthDecoder(dir / "program", function),
                                               input, 2e-3, function));
}

}  // namespace
}  // namespace vd::speech
