// Keyword spotting and custom vocabularies through their fronts, over tiny
// CTC models served by a fake model hub.

#include <gtest/gtest.h>

#include "speech/CustomVocabulary.hpp"
#include "speech/KeywordSpotting.hpp"
#include "speech/Models.hpp"
#include "tests/speech/ASR/CustomVocabulary/Rescorer/RescorerTestSupport.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TinyCtcModels.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::FakeModelHub;

// The last path component also names the folder under modelsDirectory() where the prepared files
// are expected below.
constexpr const char* kRepo = "CorvelInference/parakeet-ctc-110m-coreml";

// Seven tokens and the blank (id 7) of the tiny models; "Kube" spells as
// ▁k ube (1, 3) and "Cube" as ▁c ube (2, 3).
void serve(FakeModelHub& hub, const std::string& vocabulary) {
    hub.putAll(kRepo, vd::test::tinyCtcModelFiles());
    // The vocabulary is a parameter while the tokenizer stays fixed, so a test can serve an
    // unusable vocabulary and know that nothing else in the set has changed.
    hub.put(kRepo, "vocab.json", FakeModelHub::File{vocabulary, false});
    hub.put(kRepo, "tokenizer.json",
            FakeModelHub::File{vd::test::bpeTokenizerJson(
                                   {{"<unk>", 0}, {"▁k", 1}, {"▁c", 2}, {"ube", 3}, {"▁", 4}, {"k", 5}, {"c", 6}},
                                   {"▁ k", "▁ c", "u b", "ub e"}),
                               false});
}

TEST(KeywordSpottingFront, SpotsTheTermsOfAVocabularyFile) {
    FakeModelHub hub(kRepo);
    vd::test::HubEnvironment env(hub);
    serve(hub, vd::test::ctcVocabularyJson({"<unk>", "▁k", "▁c", "ube", "x", "y", "z"}));
    vd::test::TempDir dir;
    // Two of the three lines count as terms: the text after the colon becomes an alias, and the
    // line starting with # is skipped. Neither term gives a weight, yet the first one reads back
    // with 10.0.
    vd::test::writeFile(dir / "terms.txt", "Kube: kubernetes\nCube\n# not a term\n");
    const CustomVocabulary vocabulary = CustomVocabulary::readFile(dir / "terms.txt");
    ASSERT_EQ(vocabulary.terms().size(), 2u);
    EXPECT_EQ(vocabulary.terms()[0], (CustomVocabulary::Term{"Kube", 10.0f, {"kubernetes"}}));

    KeywordSpotter spotter;
    EXPECT_FALSE(spotter.isPrepared());
    // This has to run before prepare(): spotting without loaded models throws instead of returning
    // an empty list.
    EXPECT_THROW(spotter.spot(std::vector<float>(16000), vocabulary), std::exception);
    double last = 0;
    // The callback overwrites the same variable, so what is checked is that the last reported
    // fraction is exactly 1.0, not how progress got there.
    spotter.prepare([&](double fraction) { last = fraction; });
    EXPECT_TRUE(spotter.isPrepared());
    EXPECT_EQ(last, 1.0);
    EXPECT_TRUE(fs::exists(modelsDirectory() / "parakeet-ctc-110m-coreml" / "tokenizer.json"));

    // Frames: blanks, "▁c ube" at frames 10 and 11, blanks.
    std::vector<int> ids(30, 7);
    ids[10] = 2;
    ids[11] = 3;
    const auto found = spotter.spot(vd::test::ctcSpellingAudio(ids), vocabulary);
    // "Kube" shares the piece "ube" (3) with the audio but needs 1 in front of it where the audio
    // has 2, so one term alone is found.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].term, "Cube");
    EXPECT_NEAR(found[0].score, 0.0f, 1e-3f);
    // 38,400 samples over the 31 frames that cover them.
    const double frame = 38400.0 / 31.0 / 16000.0;
    // One frame lasts 38400 / 31 / 16000, about 0.0774 s. The term starts with frame 10, at about
    // 0.774 s, and ends where frame 11 ends, at 12 frames or about 0.929 s.
    EXPECT_NEAR(found[0].startTime, 10 * frame, 1e-9);
    EXPECT_NEAR(found[0].endTime, 12 * frame, 1e-9);

    // A copy shares the loaded set.
    const KeywordSpotter copy = spotter;
    EXPECT_TRUE(copy.isPrepared());
}

TEST(KeywordSpottingFront, AnEmptyCtcVocabularyIsRefused) {
    FakeModelHub hub(kRepo);
    vd::test::HubEnvironment env(hub);
    // An empty object is still valid JSON, so the refusal has to come from the missing tokens and
    // not from the parser.
    serve(hub, "{}");
    KeywordSpotter spotter;
    try {
        spotter.prepare();
        FAIL() << "prepared without a vocabulary";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("holds no tokens"), std::string::npos);
    }
    // A prepare() that throws must leave the spotter as unprepared as it was before.
    EXPECT_FALSE(spotter.isPrepared());
}

TEST(CustomVocabularyFront, ABoosterCorrectsTowardsTheVocabularyOnlyWhereTheAudioSaysSo) {
    FakeModelHub hub(kRepo);
    vd::test::HubEnvironment env(hub);
    vd::test::TempDir dir;
    test::writeDeployCtcFolder(dir / "ctc");
    // The folder is written to disk first and then copied into the hub under its relative paths.
    // The flag is false for JSON files, as in serve().
    for (const auto& [path, bytes] : vd::test::filesBelow(dir / "ctc")) {
        hub.put(kRepo, path, FakeModelHub::File{bytes, !path.ends_with(".json")});
    }
    VocabularyBooster booster(CustomVocabulary({{"Kubernetes", std::nullopt, {}}}));
    EXPECT_THROW(booster.rescore("x", {}, {}), std::exception);
    booster.prepare();
    EXPECT_TRUE(booster.isPrepared());
    std::vector<VocabularyBooster::TokenTiming> timings;
    for (const auto& t : test::deployTimings())
        timings.push_back({t.token, t.tokenId, t.startTime, t.endTime, t.confidence});

    // Text and timings are the same in both rescore calls and only the audio differs, so a
    // different outcome can come from nothing but the audio. Here two spoken words are replaced by
    // the single term.
    const auto said = booster.rescore("we deploy on cuber netes", timings, test::deployAudio(true));
    EXPECT_EQ(said.text, "we deploy on Kubernetes");
    EXPECT_TRUE(said.modified);
    ASSERT_EQ(said.replacements.size(), 1u);
    EXPECT_EQ(said.replacements[0].original, "cuber netes");
    EXPECT_EQ(said.replacements[0].replacement, "Kubernetes");
    EXPECT_EQ(said.termsHeard, std::vector<std::string>{"Kubernetes"});

    const auto heard = booster.rescore("we deploy on cuber netes", timings, test::deployAudio(false));
    EXPECT_EQ(heard.text, "we deploy on cuber netes");
    EXPECT_FALSE(heard.modified);
    EXPECT_TRUE(heard.replacements.empty());
}

TEST(CustomVocabularyFront, TermsInMemoryAndBadFiles) {
    const CustomVocabulary vocabulary({{"Zoë", std::nullopt, {"Zoe"}}});
    EXPECT_EQ(vocabulary.terms()[0].aliases, (std::vector<std::string>{"Zoe"}));
    EXPECT_EQ(vocabulary.minTermLength(), 3);
    vd::test::TempDir dir;
    // The entry has a weight but no term text, which makes the file unusable although its JSON is
    // well formed.
    vd::test::writeFile(dir / "bad.json", R"({"terms": [{"weight": 1}]})");
    try {
        CustomVocabulary::readFile(dir / "bad.json");
        FAIL() << "read";
    } catch (const std::runtime_error& e) {
        // The message has to contain the full path, so that a user with several vocabulary files
        // can tell which one was refused.
        EXPECT_NE(std::string(e.what()).find((dir / "bad.json").string()), std::string::npos);
    }
}

}  // namespace
}  // namespace vd::speech
