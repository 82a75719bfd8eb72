#include <gtest/gtest.h>

#include <limits>

#include "speech/TTS/Quenmar/Engine/QuenmarManager.hpp"
#include "speech/TTS/Quenmar/Pipeline/QuenmarSynthesizer.hpp"
#include "tests/speech/TTS/Quenmar/Engine/QuenmarTextHub.hpp"

namespace {

using namespace vd::speech;
using vd::speech::test::kFrontEndRepo;
using vd::speech::test::lexiconCache;
using vd::speech::test::quenmarFailure;
using vd::speech::test::QuenmarTextHub;

std::string repeated(const std::string& unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(QuenmarManagerTest, VoicesAreCheckedFirstAndNothingSpeaksBeforeInitialize) {
    QuenmarTextHub fixture;
    QuenmarManager v10(QuenmarVersion::v1_0, QuenmarVariant::int8, fixture.root());
    EXPECT_EQ(quenmarFailure([&] { v10.synthesizeFromPhonemes("ab", QuenmarDadez::bmFable); }),
              "Quenmar 1.0 has no dadez bm_fable; v1.2 has af_heart, bf_isabella, am_puck and bm_fable.");
    EXPECT_EQ(quenmarFailure([&] { v10.synthesizeFromPhonemes("ab", QuenmarDadez::afHeart); }),
              "Quenmar backend is not initialized; call initialize() first.");
    EXPECT_FALSE(v10.isAvailable());

    v10.initialize();
    EXPECT_TRUE(v10.isAvailable());
    // Version 1.0's models take no voice input; a run shows none was sent.
    EXPECT_EQ(v10.synthesizeFromPhonemes("ab", QuenmarDadez::afHeart).size(), 7u * 600u);
    EXPECT_EQ(quenmarFailure([&] { v10.synthesizeFromPhonemes("xyz", QuenmarDadez::afHeart); }),
              "Quenmar input processing failed: no speakable phonemes in input");
    EXPECT_EQ(quenmarFailure([&] { v10.synthesizeFromPhonemes("", QuenmarDadez::afHeart); }),
              "Quenmar input processing failed: no speakable phonemes in input");

    v10.cleanup();
    EXPECT_FALSE(v10.isAvailable());
    EXPECT_EQ(quenmarFailure([&] { v10.synthesizeFromPhonemes("ab", QuenmarDadez::afHeart); }),
              "Quenmar backend is not initialized; call initialize() first.");
}

TEST(QuenmarManagerTest, EachPieceTakesTheSeedPlusItsPlaceEvenWhenSkipped) {
    QuenmarTextHub fixture;
    QuenmarManager manager(QuenmarVersion::v1_2, QuenmarVariant::int8, fixture.root(), vd::ml::ComputeUnits::cpuOnly);
    manager.initialize();

    // Three pieces: 300 "a" and a full stop (which the vocabulary lacks),
    // 300 unknown symbols and a full stop (skipped), 300 "b".
    const std::string phonemes = repeated("a", 300) + ". " + repeated("x", 300) + ". " + repeated("b", 300);
    ASSERT_EQ(QuenmarManager::chunks(phonemes).size(), 3u);
    const std::uint64_t seed = std::numeric_limits<std::uint64_t>::max();
    const auto samples = manager.synthesizeFromPhonemes(phonemes, QuenmarDadez::amPuck, 1.0F, seed);

    // Piece 0: ids 0, 1 x 300, 0 give 1 + 2 x 300 + 1 frames; piece 2: ids
    // 0, 2 x 300, 0 give 1 + 3 x 300 + 1. Piece 2's noise is seeded with
    // seed + 2, wrapped past the largest value to 1.
    const std::size_t first = 602u * 600u;
    ASSERT_EQ(samples.size(), first + 902u * 600u);
    const auto noise0 = QuenmarSynthesizer::noise(first, seed);
    const auto noise2 = QuenmarSynthesizer::noise(902u * 600u, 1);
    EXPECT_NEAR(samples[700] - noise0[700], 1.0F + 2000.0F, 1e-3);  // am_puck is voice 2
    EXPECT_NEAR(samples[first + 700] - noise2[700], 2.0F + 2000.0F, 1e-3);

    // The same request gives the same samples.
    EXPECT_EQ(manager.synthesizeFromPhonemes(phonemes, QuenmarDadez::amPuck, 1.0F, seed), samples);
}

TEST(QuenmarManagerTest, SentencesEndAtTerminatorsBeforeWhiteSpaceAndAtLineBreaks) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {}},
        {"  \t ", {}},
        {"Dr. Smith came. Then left!", {"Dr.", "Smith came.", "Then left!"}},
        {"Pi is 3.14 today", {"Pi is 3.14 today"}},
        {"one\ntwo", {"one", "two"}},
        {"one\r\n\n\n  two\u2028three", {"one", "two", "three"}},
        {"Wait\u2026 what? Yes", {"Wait\u2026", "what?", "Yes"}},
        {"\tpadded line \t\n", {"padded line"}},
        {"end.", {"end."}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(QuenmarManager::sentences(text), expected) << text;
}

TEST(QuenmarManagerTest, TextIsSpokenSentenceBySentenceInTheVoicesDialect) {
    QuenmarTextHub fixture;
    QuenmarManager manager(QuenmarVersion::v1_2, QuenmarVariant::int8, fixture.root(), vd::ml::ComputeUnits::cpuOnly);
    EXPECT_EQ(quenmarFailure([&] { manager.phonemes("ab", QuenmarDadez::afHeart); }),
              "Quenmar backend is not initialized; call initialize() first.");
    EXPECT_EQ(quenmarFailure([&] { manager.synthesize("ab", QuenmarDadez::afHeart); }),
              "Quenmar backend is not initialized; call initialize() first.");
    manager.initialize();
    const auto requestsAfterInitialize = fixture.hub.requestCount();

    // The neural model's tap and glottal stop are spoken as "T" and "t".
    const std::string american = manager.phonemes("ab zed", QuenmarDadez::afHeart);
    EXPECT_EQ(american, "ab aTtb");
    // British: its own lexicon, and the model's answer made British.
    EXPECT_EQ(manager.phonemes("ab zed", QuenmarDadez::bfIsabella), "bb attb");
    for (const auto dadez : {QuenmarDadez::afHeart, QuenmarDadez::bmFable}) {
        const auto spoken = manager.phonemes("Zed ab. Ba zed!", dadez);
        EXPECT_EQ(spoken.find("\u027E"), std::string::npos);
        EXPECT_EQ(spoken.find("\u0294"), std::string::npos);
    }

    // Two sentences, one piece each: piece i takes the seed plus i.
    const std::uint64_t seed = 41;
    const auto samples = manager.synthesize("ab zed.\n\nba ab", QuenmarDadez::afHeart, 1.0F, seed);
    auto expected = manager.synthesizeFromPhonemes(manager.phonemes("ab zed.", QuenmarDadez::afHeart),
                                                   QuenmarDadez::afHeart, 1.0F, seed);
    const auto second = manager.synthesizeFromPhonemes(manager.phonemes("ba ab", QuenmarDadez::afHeart),
                                                       QuenmarDadez::afHeart, 1.0F, seed + 1);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(samples, expected);
    EXPECT_EQ(samples.size() % 600, 0u);
    EXPECT_EQ(manager.synthesize("ab zed.\n\nba ab", QuenmarDadez::afHeart, 1.0F, seed), samples);
    EXPECT_NE(manager.synthesize("ab zed.\n\nba ab", QuenmarDadez::afHeart, 1.0F, seed + 7), samples);

    EXPECT_EQ(quenmarFailure([&] { manager.synthesize(" \n ", QuenmarDadez::afHeart); }),
              "Quenmar input processing failed: no speakable phonemes in input");
    // The lexicons were fetched once; speaking asked the hub for nothing
    // but the British lexicon.
    EXPECT_EQ(fixture.hub.requestCount(), requestsAfterInitialize + 1);

    // After a clean-up the front end stays ready but nothing speaks.
    manager.cleanup();
    EXPECT_EQ(quenmarFailure([&] { manager.synthesize("ab", QuenmarDadez::afHeart); }),
              "Quenmar backend is not initialized; call initialize() first.");
    manager.initialize();
    EXPECT_EQ(manager.synthesize("ab zed.\n\nba ab", QuenmarDadez::afHeart, 1.0F, seed), samples);
}

TEST(QuenmarManagerTest, AMissingOrBrokenLexiconLeavesTheNeuralModelToSpeak) {
    QuenmarTextHub fixture;
    fixture.hub.remove(kFrontEndRepo, "us_lexicon_cache.json");
    fixture.hub.put(kFrontEndRepo, "gb_lexicon_cache.json", "{ not json");
    QuenmarManager manager(QuenmarVersion::v1_2, QuenmarVariant::int8, fixture.root(), vd::ml::ComputeUnits::cpuOnly);
    manager.initialize();
    const auto& log = fixture.env.log();
    EXPECT_TRUE(
        log.containsPrefix("English lexicon cache unavailable (Unexpected response (status 404) while "
                           "downloading us_lexicon_cache.json) \u2014 falling back to BART G2P only"));

    // No lexicon: the word the model knows is spoken, the others are not,
    // and the phonemiser is built afresh each time (so a later lexicon is
    // picked up).
    EXPECT_EQ(manager.phonemes("zed", QuenmarDadez::afHeart), "aTtb");
    fixture.hub.put(kFrontEndRepo, "us_lexicon_cache.json", lexiconCache({{"ab", {"a", "b"}}}));
    EXPECT_EQ(manager.phonemes("ab zed", QuenmarDadez::afHeart), "ab aTtb");

    // A lexicon that will not load is warned about on every build.
    EXPECT_EQ(manager.phonemes("zed", QuenmarDadez::bmFable), "attb");
    EXPECT_EQ(manager.phonemes("zed", QuenmarDadez::bmFable), "attb");
    EXPECT_EQ(log.withPrefix("British English lexicon unavailable (").size(), 2u);
}

}  // namespace
