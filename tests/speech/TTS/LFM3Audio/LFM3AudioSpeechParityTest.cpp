#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/DataType.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioManager.hpp"
#include "speech/TTS/LFM3Audio/LFM3AudioSpeech.hpp"
#include "tests/speech/ASR/LFM3Audio/TinyParts.hpp"
#include "tests/speech/TTS/LFM3Audio/MatrixBackbone.hpp"
#include "tests/speech/TTS/LFM3Audio/TinySpeech.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

// Random-weight depth models of the published contract and full-size
// random tables, loaded as a model set is; the codes of every frame and the
// audio beside a python3-torch run of the Parts' equations.
TEST(LFM3AudioSpeechParity, CodesAndAudioMatchTheTorchReferenceForAFixedSeed) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3-torch is not installed";
    vd::test::TempDir dir;
    const auto script = vd::test::sourceRoot() / "tests/speech/TTS/LFM3Audio/lfm3_speech_parity.py";
    vd::test::exportTorchFolders(script, dir.path(), nlohmann::json::object());
    test::writeTinyCodec(dir / "coreml/CodecDecoder-fp16.mlmodelc", {1, 4, 25}, true);
    test::tinyCodecHead(dir / "assets/codec_head.f32.bin");

    auto models = LFM3AudioSpeechModels::load(dir.path(), std::nullopt, LFM3AudioComputeUnits::defaults());
    // The runtime is shared with the manager rather than moved into it, because the loop below
    // reads the drawn codes from its history after each call.
    const auto runtime = LFM3AudioSpeechRuntime::make(std::move(models));
    LFM3AudioManager::Parts parts;
    parts.tokenizer = std::make_unique<LFM3AudioTokenizer>(test::writeByteTokenizer(dir / "tokenizer.json"));
    parts.languageModel = std::make_unique<vd::test::lfm3::MatrixBackbone>(dir.path());
    std::map<int, std::shared_ptr<vd::ml::Model>> encoders;
    for (const int n : {12, 96, 375}) encoders[n] = std::make_shared<test::QuietEncoder>(n);
    parts.encoder = std::make_unique<LFM3AudioCoreMLEncoder>(encoders);
    parts.includesSpeech = true;
    parts.speech = runtime;
    LFM3AudioManager manager(std::move(parts));

    const std::vector<std::uint64_t> seeds = {12345, 7};
    const auto answers = vd::test::runTorchReference(
        script, "reference", dir.path(), nlohmann::json::object(),
        {{"seeds", seeds}, {"maxFrames", 10}, {"head", (dir / "assets/codec_head.f32.bin").string()}});
    for (std::size_t s = 0; s < seeds.size(); ++s) {
        SCOPED_TRACE(seeds[s]);
        const auto result = manager.synthesize("Parity.", LFM3AudioDadez::female, "English", seeds[s], 10);
        const auto& answer = answers.at(s);
        const auto expected = answer.at("frames").get<std::vector<std::vector<int>>>();
        std::vector<std::vector<int>> ours;
        // Both seeds run on the same manager and runtime, so the second comparison holds only if
        // the history carries that call's frames alone.
        for (const auto& frame : runtime->history.recent()) ours.emplace_back(frame.begin(), frame.end());
        EXPECT_EQ(ours, expected);
        // Guards against an empty agreement: two runs that ended at once would match without
        // testing anything.
        EXPECT_GE(expected.size(), 3u);
        EXPECT_EQ(result.frames, static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(result.finished, answer.at("ended").get<bool>());
        const auto samples = answer.at("samples").get<std::vector<float>>();
        ASSERT_EQ(result.samples.size(), samples.size());
        double peak = 0;
        for (const auto v : samples) peak = std::max(peak, std::abs(static_cast<double>(v)));
        // The bound grows with the loudest reference sample but never drops below 1e-5: a peak of
        // 0.3 allows 1e-5, a peak of 4 allows 4e-5.
        EXPECT_LT(vd::test::maxAbsDifference(result.samples, samples), 1e-5 * std::max(1.0, peak));
    }
}

}  // namespace
}  // namespace vd::speech
