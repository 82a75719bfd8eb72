// Paraformer against a python3-torch reference written from the
// recogniser's rules, on random-weight models of the real architecture (the
// low-frame-rate front end, SAN-M encoder and decoder layers of width 512,
// the predictor, 8,404 pieces; two encoder and two decoder layers, so that
// it runs in seconds): the same model.pt files run by our model layer and by
// the reference give the same text token for token and the same timed
// segments, on spoken words, noise bursts between silences, a clip past
// the largest decoder input and one too short for a frame.

#include <gtest/gtest.h>

#include <random>

#include "platform/ml/Model.hpp"
#include "speech/ASR/Paraformer/ParaformerManager.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/SoxFiles.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

std::vector<float> noiseBursts(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
    std::vector<float> audio;
    bool loud = false;
    while (audio.size() < length) {
        const std::size_t run = 4000 + random() % 12000;
        for (std::size_t i = 0; i < run && audio.size() < length; ++i)
            audio.push_back(unit(random) * (loud ? 0.5f : 0.002f));
        loud = !loud;
    }
    return audio;
}

TEST(ParaformerParity, RandomWeightSetMatchesThePythonReference) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3 with torch and numpy is missing";
    // One thread on both sides, so that both run the same kernels.
    vd::ml::setIntraOpThreadCount(1);
    vd::test::TempDir dir;
    const fs::path script = vd::test::sourceRoot() / "tests/speech/ASR/Paraformer/reference/paraformer_torch.py";
    const nlohmann::json names{{"preprocessor", ModelNames::ParaformerZh::preprocessorFile},
                               {"encoder", ModelNames::ParaformerZh::encoderFile},
                               {"cifAlphas", ModelNames::ParaformerZh::cifAlphasFile},
                               {"decoder", ModelNames::ParaformerZh::decoderFile},
                               {"vocabulary", ModelNames::ParaformerZh::vocabularyFile},
                               {"encoderLayers", 2},
                               {"decoderLayers", 2}};
    vd::test::exportTorchFolders(script, dir.path(), names);

    std::vector<std::vector<float>> clips;
    clips.push_back(
        AudioConverter().resampleAudioFile(vd::test::espeakWrite("one, two, three, four", dir.path() / "words.wav")));
    clips.push_back(noiseBursts(5 * 16000, 1));
    // 33 s: past the decoder's 512 frames, and more tokens than its slots.
    clips.push_back(noiseBursts(33 * 16000, 2));
    clips.push_back(std::vector<float>(300, 0.1f));
    nlohmann::json files = nlohmann::json::array();
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const fs::path file = dir.path() / ("clip" + std::to_string(i) + ".npy");
        vd::test::writeNpy(file, clips[i], {static_cast<std::int64_t>(clips[i].size())});
        files.push_back(file.string());
    }
    const nlohmann::json expected =
        vd::test::runTorchReference(script, "transcribe", dir.path(), names, {{"audio", files}, {"threads", 1}});

    ParaformerManager manager(ParaformerModels::load(dir.path()));
    vd::test::SpeechLogCapture logs;
    std::size_t segmentCount = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE("clip " + std::to_string(i));
        const auto& theirs = expected["clips"][i];
        EXPECT_EQ(manager.transcribe(clips[i]), theirs["text"].get<std::string>());
        const auto segments = manager.transcribeWithTimestamps(clips[i]);
        ASSERT_EQ(segments.size(), theirs["segments"].size());
        for (std::size_t k = 0; k < segments.size(); ++k) {
            EXPECT_EQ(segments[k].text, theirs["segments"][k][2].get<std::string>()) << k;
            EXPECT_NEAR(segments[k].startTime, theirs["segments"][k][0].get<double>(), 1e-9) << k;
            EXPECT_NEAR(segments[k].endTime, theirs["segments"][k][1].get<double>(), 1e-9) << k;
        }
        segmentCount += segments.size();
    }
    // The clips exercise what they were made for: pieces on every clip
    // with frames, the cut and the full token slots on the long one.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_GT(expected["clips"][i]["ids"].size(), 5u) << i;
    EXPECT_EQ(expected["clips"][2]["frames"].get<int>(), 512);
    EXPECT_EQ(expected["clips"][2]["ids"].size(), 128u);
    EXPECT_EQ(expected["clips"][3]["text"].get<std::string>(), "");
    EXPECT_EQ(logs.count("audio too long (550 frames); truncating to 512"), 2u);
    EXPECT_GT(segmentCount, 40u);
}

}  // namespace
}  // namespace vd::speech
