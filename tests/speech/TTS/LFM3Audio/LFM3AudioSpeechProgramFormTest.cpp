// LFM3 speech output over the random-weight depth models of the published
// contract that the parity test exports with python3-torch and the tiny
// codec, written again as Core ML programs of the same weights: a fixed
// seed draws the same codes for every frame and gives the same audio in
// both forms.

#include "platform/ml/DataType.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioManager.hpp"
#include "speech/TTS/LFM3Audio/LFM3AudioSpeech.hpp"
#include "tests/speech/ASR/LFM3Audio/TinyParts.hpp"
#include "tests/speech/TTS/LFM3Audio/TinySpeech.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

// The parity script's stand-in backbone: the prompt gives h0, each fed
// embedding row x the next hidden state tanh(W x); a token asked for is the
// end token.
class StandInBackbone : public LFM3AudioLanguageModel {
public:
    explicit StandInBackbone(const fs::path& folder)
        : weight_(vd::test::readNpy(folder / "backbone.npy").values),
          h0_(vd::test::readNpy(folder / "h0.npy").values) {}
    void reset() override {}
    void prepare(std::int64_t) override {}
    LFM3AudioFeedResult feed(const LFM3AudioRows& rows, const LFM3AudioWant& want) override {
        LFM3AudioFeedResult result;
        if (std::holds_alternative<LFM3AudioWant::Token>(want.value)) {
            result.token = 125014;
            return result;
        }
        result.hidden.resize(2048);
        if (const auto* e = std::get_if<LFM3AudioRows::Embeddings>(&rows.value)) {
            std::vector<double> x(2048);
            for (std::size_t j = 0; j < 2048; ++j) x[j] = vd::ml::halfToFloat(e->values[j]);
            for (std::size_t i = 0; i < 2048; ++i) {
                double sum = 0;
                for (std::size_t j = 0; j < 2048; ++j) sum += weight_[i * 2048 + j] * x[j];
                result.hidden[i] = vd::ml::floatToHalf(static_cast<float>(std::tanh(sum)));
            }
        } else {
            for (std::size_t i = 0; i < 2048; ++i) result.hidden[i] = vd::ml::floatToHalf(static_cast<float>(h0_[i]));
        }
        return result;
    }

private:
    std::vector<double> weight_;
    std::vector<double> h0_;
};

struct Spoken {
    std::vector<std::vector<int>> frames;
    std::vector<float> samples;
};

Spoken speak(const fs::path& set, const fs::path& backbone) {
    auto models = LFM3AudioSpeechModels::load(set, std::nullopt, LFM3AudioComputeUnits::defaults());
    const auto runtime = LFM3AudioSpeechRuntime::make(std::move(models));
    LFM3AudioManager::Parts parts;
    parts.tokenizer = std::make_unique<LFM3AudioTokenizer>(test::writeByteTokenizer(set / "tokenizer.json"));
    parts.languageModel = std::make_unique<StandInBackbone>(backbone);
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
}

}  // namespace
}  // namespace vd::speech
