// SenseDadez against a python3-torch reference written from the
// recogniser's rules, on a random-weight model of the real architecture
// (the low-frame-rate front end, four query rows before the frames, SAN-M
// layers of width 512; two layers and 4,000 pieces, so that it runs in
// seconds) whose encoder declares the frame counts 100 and 200: the same
// model.pt files run by our model layer and by the reference give the same
// text, tags and language, and the same candidate scores within 1e-6, on
// spoken words, noise bursts past the largest frame count and a clip too
// short for a frame, with the default and with other language and
// text-normalisation ids.

#include <gtest/gtest.h>

#include <random>

#include "platform/ml/Model.hpp"
#include "speech/ASR/SenseDadez/SenseDadezManager.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/SoxFiles.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

void expectScores(const std::vector<SenseDadezTagScore>& ours, const nlohmann::json& theirs) {
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t k = 0; k < ours.size(); ++k) {
        EXPECT_EQ(ours[k].tag, theirs[k][0].get<std::string>()) << k;
        EXPECT_NEAR(ours[k].probability, theirs[k][1].get<double>(), 1e-6) << k;
    }
}

TEST(SenseDadezParity, RandomWeightSetMatchesThePythonReference) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3 with torch and numpy is missing";
    // One thread on both sides, so that both run the same kernels.
    vd::ml::setIntraOpThreadCount(1);
    vd::test::TempDir dir;
    const fs::path script = vd::test::sourceRoot() / "tests/speech/ASR/SenseDadez/reference/sensedadez_torch.py";
    const nlohmann::json names{{"preprocessor", ModelNames::SenseDadez::preprocessorFile},
                               {"encoder", ModelNames::SenseDadez::encoderFile},
                               {"vocabulary", ModelNames::SenseDadez::vocabularyFile},
                               {"layers", 2},
                               {"vocabularySize", 4000},
                               {"frameCounts", {100, 200}}};
    vd::test::exportTorchFolders(script, dir.path(), names);

    std::mt19937 random(144);
    std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
    std::vector<std::vector<float>> clips;
    clips.push_back(AudioConverter().resampleAudioFile(
        vd::test::espeakWrite("the quick brown fox, jumps over", dir.path() / "words.wav")));
    // 13 s of noise bursts: 217 frames, past the largest count of 200.
    std::vector<float> bursts(13 * 16000);
    for (std::size_t i = 0; i < bursts.size(); ++i) bursts[i] = unit(random) * ((i / 12000) % 2 ? 0.4f : 0.002f);
    clips.push_back(std::move(bursts));
    clips.push_back(std::vector<float>(200, 0.1f));
    nlohmann::json files = nlohmann::json::array();
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const fs::path file = dir.path() / ("clip" + std::to_string(i) + ".npy");
        vd::test::writeNpy(file, clips[i], {static_cast<std::int64_t>(clips[i].size())});
        files.push_back(file.string());
    }

    const std::vector<std::pair<std::int32_t, std::int32_t>> settings = {
        {SenseDadezConfig::defaultLanguage, SenseDadezConfig::defaultTextNorm}, {3, 14}};
    const nlohmann::json runs = vd::test::runTorchReference(
        script, "transcribe", dir.path(), names, {{"audio", files}, {"threads", 1}, {"settings", settings}})["runs"];
    ASSERT_EQ(runs.size(), settings.size());
    for (std::size_t run = 0; run < settings.size(); ++run) {
        const auto [language, textNorm] = settings[run];
        SCOPED_TRACE("language " + std::to_string(language) + ", text normalisation " + std::to_string(textNorm));
        const nlohmann::json& expected = runs[run];
        SenseDadezManager manager(SenseDadezModels::load(dir.path()), language, textNorm);
        ASSERT_EQ(manager.encoderFrameCounts(), (std::vector<int>{100, 200}));
        vd::test::SpeechLogCapture logs;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            SCOPED_TRACE("clip " + std::to_string(i));
            const auto& theirs = expected[i];
            const auto ours = manager.transcribeDetailed(clips[i]);
            EXPECT_EQ(ours.text, theirs["text"].get<std::string>());
            EXPECT_EQ(ours.tags, theirs["tags"].get<std::vector<std::string>>());
            if (theirs["language"].is_null()) {
                EXPECT_FALSE(ours.language);
            } else {
                EXPECT_EQ(ours.language, theirs["language"].get<std::string>());
            }
            expectScores(ours.scores.language, theirs["scores"]["language"]);
            expectScores(ours.scores.emotion, theirs["scores"]["emotion"]);
            expectScores(ours.scores.event, theirs["scores"]["event"]);
            // A clip with frames gets the four query tags and all the
            // candidates; one too short for a frame gets nothing.
            EXPECT_EQ(ours.tags.size() >= 4u, i < 2) << ours.tags.size();
            EXPECT_EQ(ours.scores.emotion.size(), i < 2 ? 9u : 0u);
        }
        EXPECT_FALSE(expected[0]["text"].get<std::string>().empty());
        EXPECT_EQ(expected[1]["frames"].get<int>(), 200);
        EXPECT_EQ(logs.count("Audio exceeds max length; truncating 217 \u2192 200 frames"), 1u);
    }
}

}  // namespace
}  // namespace vd::speech
