#include <gtest/gtest.h>

#include <limits>

#include "speech/TTS/Quenmar/Engine/QuenmarManager.hpp"
#include "speech/TTS/Quenmar/Pipeline/QuenmarSynthesizer.hpp"
#include "tests/speech/TTS/Quenmar/Assets/QuenmarHub.hpp"

namespace {

using namespace vd::speech;
using vd::speech::test::quenmarFailure;

std::string repeated(const std::string& unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(QuenmarManagerTest, VoicesAreCheckedFirstAndNothingSpeaksBeforeInitialize) {
    vd::speech::test::QuenmarHub fixture;
    QuenmarManager v10(QuenmarVersion::v1_0, QuenmarVariant::int8, fixture.root());
    EXPECT_EQ(quenmarFailure([&] { v10.synthesize("ab", QuenmarDadez::bmFable); }),
              "Quenmar 1.0 has no dadez bm_fable; v1.2 has af_heart, bf_isabella, am_puck and bm_fable.");
    EXPECT_EQ(quenmarFailure([&] { v10.synthesize("ab", QuenmarDadez::afHeart); }),
              "Quenmar backend is not initialized; call initialize() first.");
    EXPECT_FALSE(v10.isAvailable());

    v10.initialize();
    EXPECT_TRUE(v10.isAvailable());
    // Version 1.0's models take no voice input; a run shows none was sent.
    EXPECT_EQ(v10.synthesize("ab", QuenmarDadez::afHeart).size(), 7u * 600u);
    EXPECT_EQ(quenmarFailure([&] { v10.synthesize("xyz", QuenmarDadez::afHeart); }),
              "Quenmar input processing failed: no speakable phonemes in input");
    EXPECT_EQ(quenmarFailure([&] { v10.synthesize("", QuenmarDadez::afHeart); }),
              "Quenmar input processing failed: no speakable phonemes in input");

    v10.cleanup();
    EXPECT_FALSE(v10.isAvailable());
    EXPECT_EQ(quenmarFailure([&] { v10.synthesize("ab", QuenmarDadez::afHeart); }),
              "Quenmar backend is not initialized; call initialize() first.");
}

TEST(QuenmarManagerTest, EachPieceTakesTheSeedPlusItsPlaceEvenWhenSkipped) {
    vd::speech::test::QuenmarHub fixture;
    QuenmarManager manager(QuenmarVersion::v1_2, QuenmarVariant::int8, fixture.root(), vd::ml::ComputeUnits::cpuOnly);
    manager.initialize();

    // Three pieces: 300 "a" and a full stop (which the vocabulary lacks),
    // 300 unknown symbols and a full stop (skipped), 300 "b".
    const std::string phonemes = repeated("a", 300) + ". " + repeated("x", 300) + ". " + repeated("b", 300);
    ASSERT_EQ(QuenmarManager::chunks(phonemes).size(), 3u);
    const std::uint64_t seed = std::numeric_limits<std::uint64_t>::max();
    const auto samples = manager.synthesize(phonemes, QuenmarDadez::amPuck, 1.0F, seed);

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
    EXPECT_EQ(manager.synthesize(phonemes, QuenmarDadez::amPuck, 1.0F, seed), samples);
}

}  // namespace
