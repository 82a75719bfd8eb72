// The keyword booster over the tiny CTC spotter folders, whose audio spells
// the ids each frame shows: spotted terms replace the most similar stretch
// of words, or are inserted at their time when nothing is close enough.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech/ASR/Canary/CanaryKeywordBooster.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyCtcModels.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

constexpr int kBlank = 7;  // the last of the tiny models' 8 ids

CtcModels tinyModels() {
    const fs::path folder = vd::test::makeTempFolder("canary-booster-");
    vd::test::writeTinyCtcModels(folder);
    vd::test::writeFile(folder / "vocab.json", vd::test::ctcVocabularyJson({"<unk>", "▁a", "b", "▁c", "d", "▁e", "f"}));
    return CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
}

CanaryKeywordBooster booster(bool insertOnMiss = false, float minSimilarity = 0.5f) {
    static const CtcModels models = tinyModels();
    return CanaryKeywordBooster{
        CtcKeywordSpotter(models, kBlank), nullptr, -1.0f, minSimilarity, 0.97f, insertOnMiss, -1.0f};
}

CustomVocabularyTerm term(const std::string& text, std::vector<int> ids) {
    return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, std::move(ids));
}

// Frames (1,280 samples each) spelling ALPHA's ids [1, 2] at frame AT, and
// "Bravo Charlie"'s [3, 4] at frame 6 when BRAVO, in 10 frames.
std::vector<float> audio(int at, bool bravo = false) {
    std::vector<int> ids(10, kBlank);
    ids[static_cast<std::size_t>(at)] = 1;
    ids[static_cast<std::size_t>(at) + 1] = 2;
    if (bravo) {
        ids[6] = 3;
        ids[7] = 4;
    }
    return vd::test::ctcSpellingAudio(ids);
}

const CustomVocabularyContext kVocabulary{{term("Alpha", {1, 2}), term("Bravo Charlie", {3, 4}), term("Echo", {5, 6})}};

TEST(CanaryKeywordBoosterTest, ReplacesTheMostSimilarStretch) {
    const struct {
        std::string transcript;
        std::vector<float> samples;
        std::string text;
        std::vector<std::string> detected;
        std::vector<std::string> applied;
    } cases[] = {
        // Two words before one: "brave charly" becomes the two-word term.
        {"we met alfa and brave charly",
         audio(2, true),
         "we met Alpha and Bravo Charlie",
         {"Alpha", "Bravo Charlie"},
         {"Bravo Charlie", "Alpha"}},
        // Already there (inside a longer word too): listed, not written; the
        // text is rebuilt from its words.
        {"  the  alphabet soup ", audio(2), "the alphabet soup", {"Alpha"}, {}},
        // Nothing spotted: the transcript exactly as passed.
        {"  echo  ", audio(2) /* Echo's ids are not spelled */, "  echo  ", {}, {}},
        // No stretch close enough and no insertion: unchanged words.
        {"zzz yyy", audio(2), "zzz yyy", {"Alpha"}, {}},
        {"", audio(2), "", {"Alpha"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transcript);
        const CustomVocabularyContext vocabulary =
            c.text == "  echo  " ? CustomVocabularyContext{{term("Echo", {5, 6})}} : kVocabulary;
        const auto result = booster().boost(c.transcript, c.samples, vocabulary);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.detected, c.detected);
        EXPECT_EQ(result.applied, c.applied);
    }
}

TEST(CanaryKeywordBoosterTest, InsertsAtTheTermsTimeWhenNothingIsClose) {
    const CustomVocabularyContext vocabulary{{term("Alpha", {1, 2}), term("ALPHA", {1, 2})}};
    const auto first = booster(true, 0.9f).boost("one two three four five", audio(0), vocabulary);
    EXPECT_EQ(first.text, "Alpha one two three four five");
    // Terms equal when lower-cased count once; the first of equal scores stays.
    EXPECT_EQ(first.detected, std::vector<std::string>{"Alpha"});
    EXPECT_EQ(first.applied, std::vector<std::string>{"Alpha"});
    const auto last = booster(true, 0.9f).boost("one two three four five", audio(8), vocabulary);
    EXPECT_EQ(last.text, "one two three four Alpha five");
    // A stretch as similar as 0.97 or more (here 1: "al,pha" normalised) is
    // left, and the term inserted; "alpha!" is only 0.83 like "alpha".
    EXPECT_EQ(booster(true, 0.1f).boost("x al,pha", audio(0), {{term("Alpha", {1, 2})}}).text, "Alpha x al,pha");
    EXPECT_EQ(booster(true, 0.1f).boost("x alpha", audio(0), {{term("Alpha!", {1, 2})}}).text, "x Alpha!");
    // An empty transcript gets nothing.
    EXPECT_EQ(booster(true, 0.9f).boost("", audio(0), vocabulary).applied, std::vector<std::string>{});
}

TEST(CanaryKeywordBoosterTest, ScoresBelowTheFloorNeverQualify) {
    auto strict = booster(true, 0.9f);
    strict.minScore = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(strict.boost(" a  b ", audio(0), kVocabulary).text, " a  b ");
    strict.minScore = 1.0f;  // above every log-probability
    EXPECT_TRUE(strict.boost("a b", audio(0), kVocabulary).detected.empty());
    auto noInsert = booster(true, 0.9f);
    noInsert.insertScoreFloor = 1.0f;
    EXPECT_EQ(noInsert.boost("a b", audio(0), kVocabulary).text, "a b");
}

TEST(CanaryKeywordBoosterTest, TermsWithoutIdsAreEncodedFromTheirText) {
    vd::test::TempDir dir;
    vd::test::writeFile(dir / "tokenizer.json",
                        vd::test::bpeTokenizerJson({{"<unk>", 0}, {"▁a", 1}, {"b", 2}, {"▁", 10}, {"a", 11}}, {"▁ a"}));
    auto withTokenizer = booster();
    withTokenizer.tokenizer = CtcTokenizer::load(dir.path());
    CustomVocabularyContext vocabulary{{CustomVocabularyTerm("ab")}};
    vocabulary.minTermLength = 1;
    EXPECT_EQ(withTokenizer.tokenized(vocabulary).terms[0].ctcTokenIds(), (std::vector<int>{1, 2}));
    const auto result = withTokenizer.boost("x ad", audio(0), vocabulary);
    EXPECT_EQ(result.text, "x ab");
    // Ids a term carries are used as they are.
    vocabulary.terms[0] = term("ab", {3, 4});
    EXPECT_TRUE(withTokenizer.boost("x ad", audio(0), vocabulary).detected.empty());
}

TEST(CanaryKeywordBoosterTest, NormalizeDropsPunctuationOnly) {
    EXPECT_EQ(CanaryKeywordBooster::normalize("Hello, World!"), "hello world");
    EXPECT_EQ(CanaryKeywordBooster::normalize("C++ costs €5 — «ÉTÉ»"), "c++ costs €5  été");
}

}  // namespace
}  // namespace vd::speech
